/*
 * Status reports to the service control manager. They come from the control
 * handler, the service thread and (when a pause is reached) the worker; the
 * runtime lock orders them, so that nothing follows the stopped report and
 * the last report made is always CurrentState.
 */
#include "host.h"

BOOL ServiceStatusUpdate(DWORD state, DWORD controls, DWORD exitCode, DWORD checkPoint, DWORD waitHint)
{
    SERVICE_STATUS status;
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = controls;
    status.dwWin32ExitCode = exitCode;
    status.dwServiceSpecificExitCode = 0;
    status.dwCheckPoint = checkPoint;
    status.dwWaitHint = waitHint;

    BOOL ok = TRUE;
    DWORD error = 0;
    kssLockEnter(KSS_LOCK_RUNTIME);
    SERVICE_STATUS_HANDLE handle = kssState.StatusHandle;
    if (kssState.StoppedReported || !handle) {
        kssLockLeave(KSS_LOCK_RUNTIME);
        return TRUE;
    }
    if (state != SERVICE_STOPPED) {
        /* Held across the call: a stopped report waits until this one is out. */
        ok = SetServiceStatus(handle, &status);
        error = GetLastError();
        kssLockLeave(KSS_LOCK_RUNTIME);
    } else {
        /* The stopped report is claimed under the lock but made outside it:
         * the dispatcher may hold its own lock while it runs the control
         * handler, and needs it again to take a stopped report. */
        kssState.StoppedReported = 1;
        kssState.CurrentState = SERVICE_STOPPED;
        kssLockLeave(KSS_LOCK_RUNTIME);
        ok = SetServiceStatus(handle, &status);
        error = GetLastError();
        if (!ok)
            kssState.StoppedReported = 0;   /* not out: later reports still may be */
    }
    if (!ok)
        SetLastError(error);
    return ok;
}

BOOL kssReport(DWORD state)
{
    DWORD checkPoint = 1, waitHint;
    switch (state) {
    case SERVICE_START_PENDING:    waitHint = 500; break;
    case SERVICE_STOP_PENDING:     waitHint = 5000; break;
    case SERVICE_PAUSE_PENDING:
    case SERVICE_CONTINUE_PENDING: waitHint = 100; break;
    default:                       checkPoint = 0; waitHint = 0; break;
    }
    kssLockEnter(KSS_LOCK_RUNTIME);
    if (!kssState.StoppedReported)   /* after the stopped report, stopped it stays */
        kssState.CurrentState = state;
    BOOL ok = ServiceStatusUpdate(state, KSS_ACCEPTED_CONTROLS, 0, checkPoint, waitHint);
    kssLockLeave(KSS_LOCK_RUNTIME);
    return ok;
}
