/* The monitor's process-wide state, and the hand-over of the running mail queue. */
#include "monitor.h"

MONITOR_STATE MonitorState;

MailQueue MonitorQueueAcquire(void)
{
    /* Counted before the record is read: a stop that clears it afterwards
     * sees this use and waits for it. */
    InterlockedIncrement(&MonitorState.MailQueueUsers);
    MailQueue queue = MonitorState.MonitorMailQueue;
    if (!queue)
        InterlockedDecrement(&MonitorState.MailQueueUsers);
    return queue;
}

void MonitorQueueRelease(void)
{
    InterlockedDecrement(&MonitorState.MailQueueUsers);
}

void MonitorQueueWaitUnused(DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    while (MonitorState.MailQueueUsers > 0 && GetTickCount() - start < timeoutMs)
        Sleep(1);
}

BOOL MonitorStopRequested(void)
{
    HANDLE stop = MonitorState.WaitHandles[MON_WAIT_STOP];
    return stop && WaitForSingleObject(stop, 0) == WAIT_OBJECT_0;
}
