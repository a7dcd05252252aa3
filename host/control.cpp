/*
 * Service runtime: the control handler, the console handler, and the start,
 * pause, continue and stop of the worker.
 */
#include "host.h"
#include "diag/diag.h"

static volatile LONG ConsoleHandlerSet;

DWORD WINAPI kssCtrlHandler(DWORD control, DWORD eventType, LPVOID eventData, LPVOID context)
{
    (void)eventType; (void)eventData; (void)context;
    DWORD result = NO_ERROR;
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
        kssState.CurrentState = SERVICE_STOP_PENDING;
        if (!ServiceStatusUpdate(SERVICE_STOP_PENDING, KSS_ACCEPTED_CONTROLS, 0, 1, 5000))
            kssStop();
        kssStop();
        break;
    case SERVICE_CONTROL_PAUSE:
        if (kssState.Started && !kssState.Suspended) {
            if (!ServiceStatusUpdate(SERVICE_PAUSE_PENDING, KSS_ACCEPTED_CONTROLS, 0, 1, 100))
                kssStop();
            /* A failed report has stopped the worker: nothing left to pause. */
            if (kssState.Started) {
                kssPause();
                kssState.CurrentState = SERVICE_PAUSED;
            }
        }
        break;
    case SERVICE_CONTROL_CONTINUE:
        if (kssState.Started && kssState.Suspended) {
            if (!ServiceStatusUpdate(SERVICE_CONTINUE_PENDING, KSS_ACCEPTED_CONTROLS, 0, 1, 100))
                kssStop();
            kssContinue();
            kssState.CurrentState = SERVICE_RUNNING;
        }
        break;
    case SERVICE_CONTROL_INTERROGATE:
        break;
    default:
        result = ERROR_CALL_NOT_IMPLEMENTED;
        break;
    }
    /* After a stop this is skipped if the stopped report went out first. */
    if (!ServiceStatusUpdate(kssState.CurrentState, KSS_ACCEPTED_CONTROLS, 0, 0, 0))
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

int kssStart(void)
{
    if (!kssState.HostStopEvent)
        kssState.HostStopEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
    if (!kssState.LogoffEvent)
        kssState.LogoffEvent = CreateEventA(NULL, FALSE, FALSE, NULL);
    if (!kssState.WorkGate)
        kssState.WorkGate = CreateSemaphoreA(NULL, 1, 1, NULL);
    /* Without these the service could neither wait for its stop nor pause. */
    if (!kssState.HostStopEvent || !kssState.LogoffEvent || !kssState.WorkGate)
        return 0;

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

void kssPause(void)
{
    kssState.Suspended = 1;
    if (!kssState.WorkerThread)
        return;
    kssAppHook(HOOK_PAUSE);
    /* Waits for the unit of work in progress; no new one begins. */
    if (kssState.WorkGate && WaitForSingleObject(kssState.WorkGate, INFINITE) == WAIT_OBJECT_0)
        kssState.GateHeld = 1;
}

void kssContinue(void)
{
    kssState.Suspended = 0;
    if (kssState.WorkerThread)
        kssAppHook(HOOK_CONTINUE);
    if (InterlockedExchange(&kssState.GateHeld, 0) && kssState.WorkGate)
        ReleaseSemaphore(kssState.WorkGate, 1, NULL);
}

void kssStop(void)
{
    if (kssState.Suspended)
        kssContinue();
    /* Whoever clears Started gives the one HOOK_STOP. */
    if (InterlockedExchange(&kssState.Started, 0))
        kssAppHook(HOOK_STOP);
    kssState.Suspended = 0;
    if (kssState.HostStopEvent)
        SetEvent(kssState.HostStopEvent);
}

void kssWorkerBegin(void)
{
    for (;;) {
        HANDLE gate = kssState.WorkGate;
        if (!gate || WaitForSingleObject(gate, INFINITE) != WAIT_OBJECT_0)
            return;
        if (!kssState.Suspended)
            return;
        /* A pause has been asked for: let it take the gate. */
        ReleaseSemaphore(gate, 1, NULL);
        Sleep(10);
    }
}

void kssWorkerEnd(void)
{
    if (kssState.WorkGate)
        ReleaseSemaphore(kssState.WorkGate, 1, NULL);
}
