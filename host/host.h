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
    HANDLE MayRunEvent;            /* manual reset: clear while a pause holds the worker */
    volatile LONG Started;
    volatile LONG Suspended;       /* paused: HOOK_PAUSE given, the worker held at its safe point */
    volatile LONG PausePending;    /* a pause waits for the unit in progress to end */
    volatile LONG Stopping;        /* kssStop has begun: no new unit of work */
    volatile LONG WorkerBusy;      /* the worker is inside a unit of work */
    volatile LONG StoppedReported; /* SERVICE_STOPPED went out: no report follows it */
} KSS_STATE;

extern KSS_STATE kssState;

/* Pause, continue and stop never wait inside the control handler. A pause
 * reports SERVICE_PAUSE_PENDING and returns; the pause is reached when the
 * worker is between two units of work (at once if it is idle, else when
 * its unit ends, on the worker's thread): only then does HOOK_PAUSE run and
 * SERVICE_PAUSED go out. Stop and shutdown are taken in every state, a
 * pending pause included; a stopping service begins no new unit. The
 * worker makes no check and no report between HOOK_PAUSE and HOOK_CONTINUE.
 *
 * Two locks, taken in this order and made on first use: the clean-up lock
 * (kssStop, kssCleanup: one owner for each handle they close) and the
 * runtime lock (the flags above, HOOK_PAUSE, HOOK_CONTINUE and every report
 * but SERVICE_STOPPED, which goes out with neither lock held, since the
 * dispatcher may need a lock of its own for it while it runs the handler). */
#define KSS_LOCK_CLEANUP 0
#define KSS_LOCK_RUNTIME 1
void kssLockEnter(int lock);
void kssLockLeave(int lock);

void WINAPI kssServiceMain(DWORD argc, LPSTR *argv);
DWORD WINAPI kssCtrlHandler(DWORD control, DWORD eventType, LPVOID eventData, LPVOID context);
BOOL WINAPI kssConsoleHandler(DWORD event);
/* Non-zero when the worker runs; 0 with the reason in the last error. */
int  kssStart(void);
/* Asks for a pause and returns at once (see above); without a worker the
 * service is paused at once and no hook is called. */
void kssPause(void);
/* Ends a pause, or a pause still pending; HOOK_CONTINUE only if HOOK_PAUSE
 * was given and a worker is recorded. Reports nothing. */
void kssContinue(void);
/* Lets a held worker go without a unit, continues a paused one (with
 * HOOK_CONTINUE), gives HOOK_STOP once, sets HostStopEvent. */
void kssStop(void);
void kssCleanup(DWORD code);
/* One report to the service control manager through StatusHandle. Reports
 * are serialised; once SERVICE_STOPPED has been reported every later call
 * reports nothing and returns non-zero, and so does a call while there is
 * no status handle (the foreground run). */
BOOL ServiceStatusUpdate(DWORD state, DWORD controls, DWORD exitCode, DWORD checkPoint, DWORD waitHint);
/* Records state as CurrentState and reports it with AcceptedControls and
 * the check point and wait hint that belong to it. Same result. */
BOOL kssReport(DWORD state);

/* Called by the worker thread just before it ends: forgets and closes
 * kssState.WorkerThread, so that kssCleanup does not end the thread. */
void kssWorkerEnding(void);

/* The worker's safe points: it brackets each unit of work (handling one
 * wake) with these two calls. kssWorkerBegin returns non-zero when the unit
 * may run (at once in the usual case; a pause holds it until continued);
 * it returns 0 when the service is stopping, and the worker then begins no
 * unit, does not call kssWorkerEnd, and goes back to wait for its own stop.
 * kssWorkerEnd ends the unit, and reaches a pause that was asked for while
 * it ran. The worker never ends between the two. */
BOOL kssWorkerBegin(void);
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
