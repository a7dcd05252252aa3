/*
 * Service runtime: the service main routine, status reports and the final
 * clean-up that every end of the process runs.
 */
#include "host.h"
#include "diag/diag.h"

/* Status reports come from the control handler and the service thread; one
 * lock orders them, so that nothing can follow the stopped report. The lock
 * is made on first use: kssCleanup may run before any service exists. */
static CRITICAL_SECTION StatusLock;
static volatile LONG StatusLockState;   /* 0 none, 1 being made, 2 ready */

static void StatusLockEnter(void)
{
    if (StatusLockState != 2) {
        if (InterlockedCompareExchange(&StatusLockState, 1, 0) == 0) {
            InitializeCriticalSection(&StatusLock);
            InterlockedExchange(&StatusLockState, 2);
        } else {
            while (StatusLockState != 2)
                Sleep(0);
        }
    }
    EnterCriticalSection(&StatusLock);
}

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
    StatusLockEnter();
    if (kssState.StoppedReported) {
        LeaveCriticalSection(&StatusLock);
        return TRUE;
    }
    if (state != SERVICE_STOPPED) {
        /* Held across the call: a stopped report waits until this one is out. */
        ok = SetServiceStatus(kssState.StatusHandle, &status);
        error = GetLastError();
        LeaveCriticalSection(&StatusLock);
    } else {
        /* The stopped report is claimed under the lock but made outside it:
         * the dispatcher may hold its own lock while it runs the control
         * handler, and needs it again to take a stopped report. */
        kssState.StoppedReported = 1;
        LeaveCriticalSection(&StatusLock);
        ok = SetServiceStatus(kssState.StatusHandle, &status);
        error = GetLastError();
        if (!ok)
            kssState.StoppedReported = 0;   /* not out: later reports still may be */
    }
    if (!ok)
        SetLastError(error);
    return ok;
}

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
    StatusLockEnter();
    kssState.StatusHandle = handle;
    kssState.StoppedReported = 0;
    LeaveCriticalSection(&StatusLock);

    if (!ServiceStatusUpdate(SERVICE_START_PENDING, 0, 0, 1, 500)) {
        ServiceStartFailed("ServiceStatusUpdate failed in kssServiceMain", TRUE);
        return;
    }
    if (!kssStart()) {
        ServiceStartFailed("Could not start service in kssServiceMain", FALSE);
        return;
    }
    if (!ServiceStatusUpdate(SERVICE_RUNNING, KSS_ACCEPTED_CONTROLS, 0, 0, 0)) {
        ServiceStartFailed("ServiceStatusUpdate failed in kssServiceMain", TRUE);
        return;
    }
    WaitForSingleObject(kssState.HostStopEvent, INFINITE);
    kssCleanup(0);
}

void kssCleanup(DWORD code)
{
    if (kssState.StatusHandle &&
        !ServiceStatusUpdate(SERVICE_STOPPED, KSS_ACCEPTED_CONTROLS, code, 0, 0))
        kssStop();
    if (kssState.Suspended)
        kssContinue();
    /* Whoever clears Started gives the one HOOK_STOP. */
    if (InterlockedExchange(&kssState.Started, 0))
        kssAppHook(HOOK_STOP);

    HANDLE stopEvent = InterlockedExchangePointer(&kssState.HostStopEvent, NULL);
    if (stopEvent)
        CloseHandle(stopEvent);
    HANDLE mutex = InterlockedExchangePointer(&kssState.InstanceMutex, NULL);
    if (mutex)
        CloseHandle(mutex);

    /* The worker hands its handle over in kssWorkerEnding; whoever takes
     * it owns it, so a worker that has ended is never ended again. */
    HANDLE worker = InterlockedExchangePointer(&kssState.WorkerThread, NULL);
    if (worker) {
        TerminateThread(worker, 1);
        WaitForSingleObject(worker, 1000);
        CloseHandle(worker);
    }
    HANDLE gate = InterlockedExchangePointer(&kssState.WorkGate, NULL);
    if (gate)
        CloseHandle(gate);
    kssState.GateHeld = 0;

    StatusLockEnter();
    kssState.StatusHandle = NULL;
    LeaveCriticalSection(&StatusLock);
}

void kssWorkerEnding(void)
{
    HANDLE worker = InterlockedExchangePointer(&kssState.WorkerThread, NULL);
    if (worker)
        CloseHandle(worker);
}
