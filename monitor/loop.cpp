/*
 * The monitor thread: waits on its four events, decides what each wake asks
 * for (monitor/decide.cpp) and applies it. Each handled wake is one unit of
 * work for the host's pause, which holds the thread between units.
 */
#include "monitor.h"
#include "host/host.h"
#include "params/params.h"
#include "diag/diag.h"

#define MON_FIRST_WAIT_MS   1000
#define MON_FAILED_WAIT_MS  1000

/* Waits for the next wake; returns a MON_WAIT_* index or MON_WAKE_TIMEOUT.
 * An event that could not be created (the configuration event, say, when
 * another process holds that name and shuts us out) is left out of the
 * wait, so the others still wake the loop; it is reported once. A wait that
 * fails all the same counts as a time-out, after the stop event alone has
 * been waited on for the time-out, so that the loop neither spins nor
 * misses a stop. */
static DWORD MonitorWait(DWORD timeout, BOOL *failureReported)
{
    HANDLE *handles = MonitorState.WaitHandles;
    HANDLE present[MON_WAIT_COUNT];
    DWORD indexOf[MON_WAIT_COUNT];
    DWORD count = 0;
    for (DWORD i = 0; i < MON_WAIT_COUNT; i++) {
        if (handles[i]) {
            present[count] = handles[i];
            indexOf[count++] = i;
        }
    }

    if (count < MON_WAIT_COUNT && !*failureReported) {
        SetLastError(ERROR_INVALID_HANDLE);
        ReportError("Could not wait for group change events");
        *failureReported = TRUE;
    }
    DWORD result = count ? WaitForMultipleObjects(count, present, FALSE, timeout) : WAIT_FAILED;
    if (result < WAIT_OBJECT_0 + count)
        return indexOf[result - WAIT_OBJECT_0];
    if (result != WAIT_FAILED)
        return MON_WAKE_TIMEOUT;

    if (!*failureReported) {
        ReportError("Could not wait for group change events");
        *failureReported = TRUE;
    }
    DWORD pause = timeout == INFINITE ? MON_FAILED_WAIT_MS : timeout;
    DWORD stop = handles[MON_WAIT_STOP] ? WaitForSingleObject(handles[MON_WAIT_STOP], pause)
                                        : WAIT_FAILED;
    if (stop == WAIT_OBJECT_0)
        return MON_WAIT_STOP;
    if (stop == WAIT_FAILED)
        Sleep(pause);
    return MON_WAKE_TIMEOUT;
}

/* Configuration event: a changed Data Source moves the watch. */
static void MonitorRereadDataSource(void)
{
    if (SamWatchSourceChanged())
        SamWatchOpen();
}

static void MonitorHandleWake(DWORD index)
{
    MONITOR_STATE *m = &MonitorState;
    MON_WAKE wake;
    MON_ACTION action;

    wake.Index = index;
    wake.RetryMode = m->RetryMode;
    wake.RetryDeadline = m->RetryDeadline;
    wake.Now = GetTickCount();
    wake.RemoteWatched = m->RemoteServer != NULL;
    MonitorDecideWake(&wake, &action);
    if (action.Drop)
        return;

    /* HOOK_STOP may clear the queue at any moment: taken for this one write. */
    LONG dialUpAware = ParamGetBool(NULL, "RASAware", FALSE);
    MailQueue queue = MonitorQueueAcquire();
    if (queue) {
        InterlockedExchange(&queue->DialUpAware, dialUpAware);
        MonitorQueueRelease(queue);
    }

    m->RetryMode = action.NewRetryMode;
    m->RetryDeadline = action.NewRetryDeadline;
    if (action.EndDeferral)
        SamWatchOpen();
    if (action.StartDeferral) {
        if (m->SamKey) {
            RegCloseKey(m->SamKey);
            m->SamKey = NULL;
        }
        return;
    }
    if (action.ReadDataSource)
        MonitorRereadDataSource();
    if (!action.Check)
        return;
    /* Asked for again before the walk: a change made while the groups are
     * read is signalled and checked by the next wake, not left unseen. */
    if (action.Rearm)
        SamWatchArm();
    MonitorGroupCycle();
}

static void MonitorThreadEnd(void)
{
    MONITOR_STATE *m = &MonitorState;
    if (m->SamKey) {
        RegCloseKey(m->SamKey);
        m->SamKey = NULL;
    }
    /* The log-off event is the host's and stays open. */
    for (int i = MON_WAIT_STOP; i <= MON_WAIT_CONFIG; i++) {
        if (m->WaitHandles[i])
            CloseHandle(m->WaitHandles[i]);
        m->WaitHandles[i] = NULL;
    }
    kssWorkerEnding();
}

DWORD WINAPI MonitorThread(LPVOID unused)
{
    DWORD timeout = MON_FIRST_WAIT_MS;
    BOOL failureReported = FALSE;
    (void)unused;

    for (;;) {
        DWORD index = MonitorWait(timeout, &failureReported);
        if (index == MON_WAIT_STOP)
            break;
        kssWorkerBegin();
        /* A stop that came while a pause held this wake ends the thread now,
         * within the stop's grace period, instead of after a whole cycle. */
        if (MonitorStopRequested()) {
            kssWorkerEnd();
            break;
        }
        timeout = CheckInterval();   /* before the wake is handled */
        MonitorHandleWake(index);
        kssWorkerEnd();
    }
    MonitorThreadEnd();
    return 0;
}
