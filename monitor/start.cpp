/*
 * Start and stop of the group monitor in the service: everything the
 * monitor thread needs is prepared before the host creates it, and the stop
 * gives the thread its grace period to end on its own.
 */
#include <winsock.h>

#include "monitor.h"
#include "host/host.h"
#include "params/params.h"
#include "diag/diag.h"

#define MON_CACHE_DIR_NAME  "TSLYCache"
#define MON_QUEUE_NAME      "tslyqueue"
#define MON_STOP_GRACE_MS   250

int MonitorHookStart(void)
{
    MONITOR_STATE *m = &MonitorState;
    WSADATA wsa;

    int rc = WSAStartup(MAKEWORD(1, 1), &wsa);
    if (rc != 0) {
        SetLastError((DWORD)rc);
        ReportError("Could not initialize the winsock subsystem");
        return 0;
    }

    /* Re-applied on every start, to an existing directory too. */
    wsprintfA(m->CacheDir, "%s%s", HostState.SystemDir, MON_CACHE_DIR_NAME);
    CreateDirectoryA(m->CacheDir, NULL);
    CacheSetDacl(m->CacheDir);
    CacheSweepTemporaries();

    DWORD size = sizeof m->ComputerName - 1;
    if (!GetComputerNameA(m->ComputerName, &size))
        m->ComputerName[0] = '\0';

    m->WaitHandles[MON_WAIT_STOP] = CreateEventA(NULL, TRUE, FALSE, NULL);
    m->WaitHandles[MON_WAIT_REGCHG] = CreateEventA(NULL, FALSE, FALSE, NULL);
    m->WaitHandles[MON_WAIT_CONFIG] = MonitorConfigEventCreate();
    m->WaitHandles[MON_WAIT_LOGOFF] = kssState.LogoffEvent;
    m->RetryMode = FALSE;
    m->RetryDeadline = 0;

    MailSetIdentity(TSLY_PRODUCT, TSLY_VERSION, MON_QUEUE_NAME);
    m->MonitorMailQueue = MailQueueStart(ParamGetBool(NULL, "RASAware", FALSE), MonitorMailStatus);
    if (!m->MonitorMailQueue) {
        ReportError("Could not start mail queue handler");
        return 0;
    }

    if (!SamWatchOpen())
        return 0;   /* reported there */

    ReportInfo("%s version %s\r\n%s\r\n\r\nService started.  Monitoring groups on %s\r\n",
               TSLY_PRODUCT, TSLY_VERSION, TSLY_NOTICE, m->WatchedMachine);
    return 1;
}

int MonitorHookStop(void)
{
    MONITOR_STATE *m = &MonitorState;

    /* Cleared before the worker is told to end: the monitor thread takes
     * the queue only while it is set, and a use in progress holds its own
     * reference, so the record outlives it however long it is held off. */
    MailQueue queue = (MailQueue)InterlockedExchangePointer(
        (PVOID volatile *)&m->MonitorMailQueue, NULL);
    if (queue) {
        SetEvent(queue->QueueStopEvent);
        MonitorQueueGiveUp(queue);
    }

    DialUpUnload();

    HANDLE stop = m->WaitHandles[MON_WAIT_STOP];
    if (stop) {
        SetEvent(stop);
        Sleep(MON_STOP_GRACE_MS);   /* the thread closes its events and ends */
    }

    WSACleanup();
    return 1;
}
