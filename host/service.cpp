/*
 * Service runtime: the service main routine and the final clean-up that
 * every end of the process runs.
 */
#include "host.h"
#include "diag/diag.h"

/* A failed report during start: stop the worker, report, end with 1062. */
static void ServiceStartFailed(LPCSTR text, BOOL stop)
{
    DWORD error = GetLastError();
    if (stop)
        kssStop();
    SetLastError(error);
    ReportError(text);
    kssCleanup(ERROR_SERVICE_NOT_ACTIVE);
}

void WINAPI kssServiceMain(DWORD argc, LPSTR *argv)
{
    (void)argc; (void)argv;
    SERVICE_STATUS_HANDLE handle = RegisterServiceCtrlHandlerExA(KSS_SERVICE_NAME, kssCtrlHandler, NULL);
    if (!handle) {
        ServiceStartFailed("RegisterServictCtrlHandler failed", FALSE);
        return;
    }
    kssLockEnter(KSS_LOCK_RUNTIME);
    kssState.StatusHandle = handle;
    kssState.StoppedReported = 0;
    kssLockLeave(KSS_LOCK_RUNTIME);

    if (!ServiceStatusUpdate(SERVICE_START_PENDING, 0, 0, 1, 500)) {
        ServiceStartFailed("ServiceStatusUpdate failed in kssServiceMain", TRUE);
        return;
    }
    if (!kssStart()) {
        ServiceStartFailed("Could not start service in kssServiceMain", FALSE);
        return;
    }
    if (!kssReport(SERVICE_RUNNING)) {
        ServiceStartFailed("ServiceStatusUpdate failed in kssServiceMain", TRUE);
        return;
    }
    WaitForSingleObject(kssState.HostStopEvent, INFINITE);
    kssCleanup(0);
}

/* The worker's stop is over once it has ended: a worker started afresh
 * (by kssStart, or by hand in a test) begins its units again. */
static void kssWorkerGone(void)
{
    kssState.Stopping = 0;
    kssState.Suspended = 0;
    kssState.PausePending = 0;
    kssState.WorkerBusy = 0;
}

/* The service thread's clean-up and the main thread's (after the dispatcher
 * has returned) may run at the same time: the clean-up lock makes them run
 * one after the other, and each handle is taken out of the state before it
 * is closed, so only one of them closes it and nobody uses it afterwards. */
void kssCleanup(DWORD code)
{
    /* With neither lock held: see host.h. */
    if (kssState.StatusHandle &&
        !ServiceStatusUpdate(SERVICE_STOPPED, KSS_ACCEPTED_CONTROLS, code, 0, 0))
        kssStop();
    /* Continues a paused worker and gives HOOK_STOP, once, if not yet given. */
    kssStop();

    kssLockEnter(KSS_LOCK_CLEANUP);
    HANDLE stopEvent = InterlockedExchangePointer(&kssState.HostStopEvent, NULL);
    if (stopEvent)
        CloseHandle(stopEvent);
    HANDLE mutex = InterlockedExchangePointer(&kssState.InstanceMutex, NULL);
    if (mutex)
        CloseHandle(mutex);

    /* The worker hands its handle over in kssWorkerEnding; whoever takes it
     * owns it, so a worker that has ended is never ended again. It is ended
     * while this thread holds the runtime lock, so never inside it. */
    kssLockEnter(KSS_LOCK_RUNTIME);
    HANDLE worker = InterlockedExchangePointer(&kssState.WorkerThread, NULL);
    if (worker) {
        TerminateThread(worker, 1);
        WaitForSingleObject(worker, 1000);
        CloseHandle(worker);
    }
    kssWorkerGone();
    /* No worker is left to wait on it. */
    HANDLE mayRun = InterlockedExchangePointer(&kssState.MayRunEvent, NULL);
    if (mayRun)
        CloseHandle(mayRun);
    kssState.StatusHandle = NULL;
    kssLockLeave(KSS_LOCK_RUNTIME);
    kssLockLeave(KSS_LOCK_CLEANUP);
}

void kssWorkerEnding(void)
{
    kssLockEnter(KSS_LOCK_RUNTIME);
    HANDLE worker = InterlockedExchangePointer(&kssState.WorkerThread, NULL);
    kssWorkerGone();
    kssLockLeave(KSS_LOCK_RUNTIME);
    if (worker)
        CloseHandle(worker);
}
