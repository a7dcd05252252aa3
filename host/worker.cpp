/*
 * Service runtime: the start, pause, continue and stop of the worker, and
 * the worker's safe points between its units of work. A pause never waits:
 * it is reached by whoever finds the worker between two units, the control
 * handler (the worker was idle) or the worker itself (its unit has ended).
 */
#include "host.h"
#include "diag/diag.h"

static volatile LONG ConsoleHandlerSet;

int kssStart(void)
{
    if (!kssState.HostStopEvent)
        kssState.HostStopEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
    if (!kssState.LogoffEvent)
        kssState.LogoffEvent = CreateEventA(NULL, FALSE, FALSE, NULL);
    if (!kssState.MayRunEvent)
        kssState.MayRunEvent = CreateEventA(NULL, TRUE, TRUE, NULL);
    /* Without these the service could neither wait for its stop nor pause. */
    if (!kssState.HostStopEvent || !kssState.LogoffEvent || !kssState.MayRunEvent)
        return 0;
    SetEvent(kssState.MayRunEvent);
    kssState.Stopping = 0;
    kssState.Suspended = 0;
    kssState.PausePending = 0;
    kssState.WorkerBusy = 0;

    if (HostState.IsNT && InterlockedExchange(&ConsoleHandlerSet, 1) == 0)
        SetConsoleCtrlHandler(kssConsoleHandler, TRUE);

    kssState.Started = kssAppHook(HOOK_START) ? 1 : 0;
    if (!kssState.Started)
        return 0;

    /* Created suspended, so that the handle is recorded before the worker
     * can hand it back through kssWorkerEnding. */
    HANDLE worker = CreateThread(NULL, 0, MonitorThread, NULL, CREATE_SUSPENDED, NULL);
    if (!worker) {
        ReportError("Could not create worker thread in kssStart");
        DWORD error = GetLastError();
        kssStop();
        kssState.Started = 0;
        SetLastError(error);
        return 0;
    }
    kssState.WorkerThread = worker;
    ResumeThread(worker);
    return kssState.Started;
}

/* Under the runtime lock, with the worker between two units: the pause is
 * reached. Returns the result of the PAUSED report. */
static BOOL kssPauseReached(void)
{
    kssState.PausePending = 0;
    kssState.Suspended = 1;
    if (kssState.WorkerThread)
        kssAppHook(HOOK_PAUSE);
    return kssReport(SERVICE_PAUSED);
}

void kssPause(void)
{
    BOOL ok = TRUE;
    kssLockEnter(KSS_LOCK_RUNTIME);
    if (!kssState.Stopping && !kssState.Suspended && !kssState.PausePending) {
        kssState.PausePending = 1;
        ResetEvent(kssState.MayRunEvent);
        if (!kssState.WorkerBusy)
            ok = kssPauseReached();
    }
    kssLockLeave(KSS_LOCK_RUNTIME);
    if (!ok)
        kssStop();
}

void kssContinue(void)
{
    kssLockEnter(KSS_LOCK_RUNTIME);
    if (kssState.Suspended && kssState.WorkerThread)
        kssAppHook(HOOK_CONTINUE);
    kssState.Suspended = 0;
    kssState.PausePending = 0;
    if (kssState.MayRunEvent)
        SetEvent(kssState.MayRunEvent);
    kssLockLeave(KSS_LOCK_RUNTIME);
}

void kssStop(void)
{
    kssLockEnter(KSS_LOCK_CLEANUP);
    /* A worker held by a pause is let go only once it can see the stop:
     * it then begins no unit, and waits for the stop hook's signal. */
    kssLockEnter(KSS_LOCK_RUNTIME);
    kssState.Stopping = 1;
    kssLockLeave(KSS_LOCK_RUNTIME);
    kssContinue();

    /* Whoever clears Started gives the one HOOK_STOP. */
    if (InterlockedExchange(&kssState.Started, 0))
        kssAppHook(HOOK_STOP);
    if (kssState.HostStopEvent)
        SetEvent(kssState.HostStopEvent);
    kssLockLeave(KSS_LOCK_CLEANUP);
}

BOOL kssWorkerBegin(void)
{
    for (;;) {
        kssLockEnter(KSS_LOCK_RUNTIME);
        BOOL stopping = kssState.Stopping;
        BOOL held = kssState.Suspended || kssState.PausePending;
        HANDLE mayRun = kssState.MayRunEvent;
        if (!stopping && !held)
            kssState.WorkerBusy = 1;
        kssLockLeave(KSS_LOCK_RUNTIME);
        if (stopping)
            return FALSE;
        if (!held)
            return TRUE;
        /* The event is closed only after the worker is gone. */
        if (!mayRun || WaitForSingleObject(mayRun, INFINITE) == WAIT_FAILED)
            return FALSE;
    }
}

void kssWorkerEnd(void)
{
    BOOL ok = TRUE;
    kssLockEnter(KSS_LOCK_RUNTIME);
    kssState.WorkerBusy = 0;
    if (kssState.PausePending && !kssState.Stopping)
        ok = kssPauseReached();
    if (!ok)
        kssState.Stopping = 1;
    kssLockLeave(KSS_LOCK_RUNTIME);
    /* A failed report stops the service. Not here: the stop hook gives this
     * very thread its grace period. The service thread does it. */
    if (!ok) {
        kssLockEnter(KSS_LOCK_CLEANUP);
        if (kssState.HostStopEvent)
            SetEvent(kssState.HostStopEvent);
        kssLockLeave(KSS_LOCK_CLEANUP);
    }
}
