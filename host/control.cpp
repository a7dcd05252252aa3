/*
 * Service runtime: the control handler and the console handler. The
 * control handler returns at once for every control: a pause is reached by
 * the worker at its safe point (host/worker.cpp), a stop gives the monitor
 * its stop hook and hands the rest to the service thread.
 */
#include "host.h"

/* A pause while running. Anything else repeats the current state. */
static BOOL kssPauseControl(void)
{
    BOOL ok;
    kssLockEnter(KSS_LOCK_RUNTIME);
    if (kssState.Started && !kssState.Stopping && !kssState.Suspended && !kssState.PausePending) {
        /* Out before the pause is asked for, so PAUSED cannot come first. */
        ok = kssReport(SERVICE_PAUSE_PENDING);
        if (ok)
            kssPause();
    } else {
        ok = kssReport(kssState.CurrentState);
    }
    kssLockLeave(KSS_LOCK_RUNTIME);
    return ok;
}

/* A continue while paused or while a pause is pending. A failed pending
 * report stops the service: the worker is not continued, and RUNNING is
 * not reported. */
static BOOL kssContinueControl(void)
{
    BOOL ok;
    kssLockEnter(KSS_LOCK_RUNTIME);
    if (kssState.Started && !kssState.Stopping && (kssState.Suspended || kssState.PausePending)) {
        ok = kssReport(SERVICE_CONTINUE_PENDING);
        if (ok) {
            kssContinue();
            ok = kssReport(SERVICE_RUNNING);
        }
    } else {
        ok = kssReport(kssState.CurrentState);
    }
    kssLockLeave(KSS_LOCK_RUNTIME);
    return ok;
}

DWORD WINAPI kssCtrlHandler(DWORD control, DWORD eventType, LPVOID eventData, LPVOID context)
{
    (void)eventType; (void)eventData; (void)context;
    DWORD result = NO_ERROR;
    BOOL ok;
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
        /* Whether or not the report went out, the service stops; the
         * stopped report of the service thread is the last word. */
        kssReport(SERVICE_STOP_PENDING);
        kssStop();
        return NO_ERROR;
    case SERVICE_CONTROL_PAUSE:
        ok = kssPauseControl();
        break;
    case SERVICE_CONTROL_CONTINUE:
        ok = kssContinueControl();
        break;
    case SERVICE_CONTROL_INTERROGATE:
        ok = kssReport(kssState.CurrentState);
        break;
    default:
        ok = kssReport(kssState.CurrentState);
        result = ERROR_CALL_NOT_IMPLEMENTED;
        break;
    }
    if (!ok)
        kssStop();
    return result;
}

BOOL WINAPI kssConsoleHandler(DWORD event)
{
    if (event != CTRL_LOGOFF_EVENT)
        return FALSE;
    if (kssState.LogoffEvent)
        SetEvent(kssState.LogoffEvent);
    return TRUE;
}
