/*
 * Service host: the process-wide host state, the service runtime under the
 * service control manager, and the application contract (hook and worker).
 *
 * Results: operations return non-zero for success and zero for failure with
 * the Windows error code left in the thread's last-error value.
 */
#ifndef TSLY_HOST_H
#define TSLY_HOST_H

#include <windows.h>

/* Product constants. */
#define TSLY_PRODUCT      "Tessaly"
#define TSLY_VERSION      "1.2.b.19990915"
#define TSLY_NOTICE       "Copyright (C) 1999 Kestrane Software.  All rights reserved."
#define TSLY_SUPPORT      "Kestrane Software Technical Support\r\nsupport@kestrane.example\r\nhttp://www.kestrane.example/support"
#define TSLY_DOCS_URL     "http://www.kestrane.example/tessaly/docs"
#define TSLY_DOCS_LINE    "Documentation online at kestrane.example"
#define TSLY_IMAGE_NAME   "tsly.exe"
#define TSLY_SETUP_NAME   "setup.exe"

/* The resource compiler takes the constants above and nothing below. */
#ifndef RC_INVOKED

/* Operating system codes: one bit each, so that a set is a mask. */
#define OS_WIN95    0x001
#define OS_WIN98    0x002
#define OS_NT351    0x100
#define OS_NT4      0x200
#define OS_WIN2000  0x400
#define OS_SUPPORTED (OS_NT351 | OS_NT4 | OS_WIN2000)

typedef struct HOST_STATE {
    HINSTANCE Instance;
    char Caption[MAX_PATH];
    char WindowsDir[MAX_PATH];   /* trailing backslash, lower case */
    char SystemDir[MAX_PATH];    /* trailing backslash, lower case */
    char BinaryPath[MAX_PATH];   /* SystemDir + "tsly.exe", lower case */
    char ModuleDir[MAX_PATH];    /* trailing backslash, lower case */
    char ModuleName[MAX_PATH];   /* lower case */
    OSVERSIONINFOA OsVersion;
    DWORD OsCode;
    BOOL IsNT;
    BOOL IsWin9x;
    BOOL Quiet;
    BOOL Foreground;
    BOOL InstallSwitch;
    BOOL RemoveSwitch;
    BOOL VersionSwitch;
    BOOL UpgradeSwitch;
    BOOL SetupMode;
    BOOL Installed;
    BOOL AlreadyRunning;
} HOST_STATE;

extern HOST_STATE HostState;

/* ---- Host state (host/hoststate.cpp, host/hostos.cpp, host/switches.cpp, host/probe.cpp) ---- */

/* Steps 1 to 8 of the gathering: clears HostState and fills everything
 * but the switches, SetupMode, Installed and AlreadyRunning. */
void HostGather(HINSTANCE instance);

/* Classifies a version record: returns the OS_ code (0 if not recognised)
 * and sets *isNT and *isWin9x. Pure; for tests from a table. */
DWORD HostClassifyOs(const OSVERSIONINFOA *version, BOOL *isNT, BOOL *isWin9x);

/* Appends a backslash unless the text already ends in one (an empty text
 * gets one too), within a buffer of MAX_PATH characters. */
void HostAddBackslash(char *dir);

/* Lower-cases ASCII letters in place. */
void HostLowerAscii(char *text);

/* Walks argv[1..argc-1] and sets the switch flags of HostState. */
void HostParseSwitches(int argc, char **argv);

/* Splits the full path of the running executable: dir gets the part
 * before the last backslash (or, with none, the current directory), with a
 * trailing backslash; name the part after it (or the whole text). Both are
 * MAX_PATH buffers; neither is lower-cased here. */
void HostSplitModulePath(LPCSTR path, char *dir, char *name);

/* The names of the supported systems for the refusal message, ascending,
 * the last two joined by " or " (e.g. "NT 3.51, NT 4 or Windows 2000").
 * list is a MAX_PATH buffer. */
void HostRefusalList(char *list);

/* Sets HostState.SetupMode from ModuleName. */
void HostSetSetupMode(void);

/* Instance probe: creates the mutex "Tessaly"; sets AlreadyRunning and,
 * when this process created it, kssState.InstanceMutex. */
void ProbeRunning(void);

/* ---- Application contract, provided by the application (the group monitor) ---- */

#define HOOK_START      0
#define HOOK_INSTALLED  1
#define HOOK_REMOVED    2
#define HOOK_PAUSE      3
#define HOOK_CONTINUE   4
#define HOOK_STOP       5
#define HOOK_INIT       6

/* Non-zero for success, 0 for failure with the reason in the last error. */
int kssAppHook(int code);

/* The application's worker routine, started by kssStart. Before it ends it
 * calls kssWorkerEnding so that kssCleanup does not end it by force. */
DWORD WINAPI MonitorThread(LPVOID unused);

/* ---- Service runtime (host/kssstate.cpp, host/service.cpp, host/control.cpp) ---- */

#define KSS_SERVICE_NAME      TSLY_PRODUCT
#define KSS_ACCEPTED_CONTROLS (SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN)

typedef struct KSS_STATE {
    SERVICE_STATUS_HANDLE StatusHandle;
    DWORD CurrentState;
    HANDLE HostStopEvent;
    HANDLE LogoffEvent;
    HANDLE InstanceMutex;
    HANDLE WorkerThread;
    HANDLE WorkGate;        /* semaphore of one: held by the worker during a unit of work, or by a pause */
    volatile LONG Started;
    volatile LONG Suspended;
    volatile LONG GateHeld;        /* kssPause holds WorkGate */
    volatile LONG StoppedReported; /* SERVICE_STOPPED went out: no report follows it */
} KSS_STATE;

extern KSS_STATE kssState;

void WINAPI kssServiceMain(DWORD argc, LPSTR *argv);
DWORD WINAPI kssCtrlHandler(DWORD control, DWORD eventType, LPVOID eventData, LPVOID context);
BOOL WINAPI kssConsoleHandler(DWORD event);
int  kssStart(void);
void kssPause(void);
void kssContinue(void);
void kssStop(void);
void kssCleanup(DWORD code);
/* One report to the service control manager through StatusHandle. Reports
 * are serialised; once SERVICE_STOPPED has been reported every later call
 * reports nothing and returns non-zero. */
BOOL ServiceStatusUpdate(DWORD state, DWORD controls, DWORD exitCode, DWORD checkPoint, DWORD waitHint);

/* Called by the worker thread just before it ends: forgets and closes
 * kssState.WorkerThread, so that kssCleanup does not end the thread. */
void kssWorkerEnding(void);

/* Pause holds the worker at a safe point of its loop instead of suspending
 * it anywhere. The worker brackets each unit of work (handling one wake)
 * with these two calls: kssWorkerBegin returns when no pause is in force
 * (at once in the usual case); kssPause waits until the unit in progress
 * has ended, so the worker makes no check and no report while paused.
 * Every kssWorkerBegin is matched by one kssWorkerEnd, also when the unit
 * is left early; the worker never ends between the two. */
void kssWorkerBegin(void);
void kssWorkerEnd(void);

/* Connects to the service control manager; never returns. */
DECLSPEC_NORETURN void kssRunService(void);

/* ---- Run modes and the entry (host/runmode.cpp, host/entry.cpp, host/decide.cpp, host/probe.cpp) ---- */

/* The foreground run: starts the worker on this thread and keeps it running
 * while a message box is open; never returns. */
DECLSPEC_NORETURN void HostForegroundRun(void);

/* Install-state probe: sets HostState.Installed; a service manager that
 * cannot be opened is fatal. */
void ProbeInstalled(void);

/* Rules of the run decision, in the order they are tried. */
#define HOST_RULE_REMOVE      1   /* -r */
#define HOST_RULE_VERSION     2   /* -v: the version box */
#define HOST_RULE_SERVICE     3   /* started by the service control manager */
#define HOST_RULE_REBOOT      4   /* removed, but an instance still runs */
#define HOST_RULE_FOREGROUND  5   /* -f */
#define HOST_RULE_SETUP       6   /* setup actions, see HostDecideSetup */

/* Setup actions within HOST_RULE_SETUP, in the order they are tried. */
#define HOST_SETUP_DIALOG     'a' /* setup.exe without an action switch */
#define HOST_SETUP_UPGRADE    'b'
#define HOST_SETUP_REMOVE     'c'
#define HOST_SETUP_INSTALL    'd'
#define HOST_SETUP_UNKNOWN    'e' /* nothing to do: the fatal diagnostics */

/* Pure decisions from a host state; for tests from a table. */
int HostDecide(const HOST_STATE *state);
int HostDecideSetup(const HOST_STATE *state);

/* The entry: gathering, acceptance test, switches, probes, HOOK_INIT and
 * the run decision. Every path ends the process. */
DECLSPEC_NORETURN void HostEntry(HINSTANCE instance, LPCSTR commandTail, int argc, char **argv);

/* kssCleanup(0), then ends the process with exit code 0. */
DECLSPEC_NORETURN void HostExit(void);

#endif /* RC_INVOKED */

#endif
