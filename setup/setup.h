/*
 * Setup: installation, upgrade and removal of the service by the program
 * itself, placing files that may be in use, restarting the machine, and the
 * setup dialog. Everything here runs in the short-lived setup process, never
 * in the service.
 *
 * Results: the operations either succeed or end the process through
 * FatalMessage (its code is the exit code); those that return a value say
 * so below. Inputs come from HostState (ModuleDir, ModuleName, SystemDir,
 * BinaryPath, Quiet, Caption, Installed).
 */
#ifndef TSLY_SETUP_H
#define TSLY_SETUP_H

#include <windows.h>

#include "host/host.h"

/* The shipped folder: files placed beside tsly.exe in the system directory,
 * and the programs opened after a successful installation. */
#define SETUP_COMPANION_FILES  "tsly.cpl,tslycfg.exe"
#define SETUP_APPLET_LIST      "tsly.cpl"
#define SETUP_DESCRIPTION      TSLY_PRODUCT
#define SETUP_SERVICE_KEY      "System\\CurrentControlSet\\Services\\%s"

/* The setup dialog (res/setupdlg.rc) and its results. */
#define SETUP_DIALOG           1000
#define SETUP_ID_INSTALL       1001
#define SETUP_ID_UPGRADE       1002
#define SETUP_ID_REMOVE        1003
#define SETUP_ID_NAME          1004
#define SETUP_ID_TEXT          1005

/* Bounds of the waits that the system leaves open: the started service
 * reaching RUNNING, and on an upgrade the old service reaching STOPPED and
 * its entry disappearing. */
#define SETUP_START_WAIT_MS    30000
#define SETUP_STOP_WAIT_MS     30000
#define SETUP_GONE_WAIT_MS     10000
#define SETUP_REMOVE_PAUSE_MS  500

/* What the last SetupInstall did with the start of the service: 0 when it
 * runs (or no start was due), else the reason it does not run (the failed
 * request's error, the service's own exit code, or ERROR_SERVICE_REQUEST_TIMEOUT). */
typedef struct SETUP_STATE {
    DWORD StartError;
    int DialogButton;   /* SETUP_ID_INSTALL or SETUP_ID_UPGRADE, set when the dialog opens */
} SETUP_STATE;

extern SETUP_STATE SetupState;

/* ---- File versions and placement (setup/version.cpp, setup/replace.cpp) ---- */

/* The 64-bit file version of the file at path (dwFileVersionMS in the upper
 * half), or 0 for a file without a version resource or no file at all. */
ULONGLONG SetupFileVersion(LPCSTR path);

/* Non-zero when version a is greater than b, compared as signed 64-bit
 * numbers (as setup has always compared them). */
BOOL SetupVersionNewer(ULONGLONG a, ULONGLONG b);

/* The staging name of a target path into staged (MAX_PATH): the character
 * after the last "." becomes "#" (or "~" if it is "#"); a path without "."
 * gets ".new". FALSE with ERROR_BUFFER_OVERFLOW when it would not fit. */
BOOL SetupStagingPath(LPCSTR target, LPSTR staged);

/* Places ModuleDir+name in SystemDir (setup.exe as tsly.exe) when it is
 * newer than the file there. Returns 0 when nothing waits for a restart, 1
 * when a staged copy replaces the target at the next restart. Failures are
 * fatal. */
int SetupReplaceFile(LPCSTR name);

/* ---- Installation (setup/install.cpp, setup/start.cpp) ---- */

/* HOOK_INSTALLED, the files, the service entry, its description, the event
 * source, and the start unless a file waits for the restart. Returns
 * non-zero when a restart is needed. Sets SetupState.StartError. Failures
 * are fatal. */
int SetupInstall(void);

/* Starts the service and waits, bounded by its wait hints and by
 * SETUP_START_WAIT_MS, for it to run. Non-zero when it runs; otherwise 0
 * with the reason in the last-error value. */
BOOL SetupStartService(SC_HANDLE service);

/* The program path for the service entry into path (MAX_PATH + 2):
 * BinaryPath as it is, or in double quotes when it holds a blank. */
void SetupServicePath(LPSTR path);

/* ---- Removal (setup/remove.cpp, setup/removeflow.cpp) ---- */

/* Stops the service unless stopped, and deletes its entry. For an upgrade
 * (non-zero) it waits, bounded, for STOPPED before the deletion and for the
 * entry to disappear after it, so that the new entry can be created; a
 * plain removal pauses SETUP_REMOVE_PAUSE_MS after the stop request. */
void SetupDeleteService(BOOL upgrade);

/* HOOK_REMOVED, then SetupDeleteService(upgrade). */
void SetupRemove(BOOL upgrade);

/* SetupRemove, the closing message unless Quiet, exit code 0. */
DECLSPEC_NORETURN void SetupRemoveFlow(void);

/* ---- Restart (setup/restart.cpp, setup/privilege.cpp, setup/endapp.cpp) ---- */

/* Asks the prompt (also when Quiet); on yes ends the other applications and
 * forces a reboot. Ends the process with exit code 0, or fatally when the
 * restart request fails. */
DECLSPEC_NORETURN void SetupRestart(LPCSTR prompt);

/* Enables the named privilege in this process's token. 1 when the system
 * reports no error after the adjustment, else 0 (last error kept). */
int SetupEnablePrivilege(LPCSTR name);

/* EnumWindows callback: asks the window's application to end; terminates
 * the owning process when it does not answer within 2 s. Always TRUE. */
BOOL CALLBACK SetupEndApplicationProc(HWND window, LPARAM unused);

/* ---- Dialog and flows (setup/dialog.cpp, setup/installflow.cpp, setup/runprog.cpp) ---- */

/* The dialog procedure of resource 1000. */
INT_PTR CALLBACK SetupDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

/* Shows the setup dialog; returns its result (SETUP_ID_* or IDCANCEL).
 * A dialog that cannot be shown at all is fatal. */
int SetupDialogRun(void);

/* Installs (upgrade non-zero: the old one was removed just before), offers
 * the restart when a file waits for it, reports the result and opens the
 * applet. Returns only after an installation that needs no restart; the
 * caller exits with SetupExitCode(). */
void SetupInstallFlow(BOOL upgrade);

/* The exit code of a setup process that returned from SetupInstallFlow: 0,
 * or SetupState.StartError when the installed service does not run. */
DWORD SetupExitCode(void);

/* CreateProcessA of the command line with the show state; does not wait.
 * Non-zero when the process was created (its handles closed at once). */
BOOL SetupRunProgram(LPSTR commandLine, int show);

#endif
