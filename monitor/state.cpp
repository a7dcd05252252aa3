/* The monitor's process-wide state, and the hand-over of the running mail queue. */
#include "monitor.h"

MONITOR_STATE MonitorState;

/* Gives back the reference HOOK_STOP left for the last guarded reader. */
static void MonitorQueueDropPending(void)
{
    MailQueue queue = (MailQueue)InterlockedExchangePointer(
        (PVOID volatile *)&MonitorState.MailQueuePending, NULL);
    if (queue)
        MailQueueDropRef(queue);
}

MailQueue MonitorQueueAcquire(void)
{
    /* Counted before the record is read: a stop that clears it meanwhile
     * leaves its own reference to the last reader instead of freeing the
     * record under it. */
    InterlockedIncrement(&MonitorState.MailQueueUsers);
    MailQueue queue = MonitorState.MonitorMailQueue;
    if (queue)
        MailQueueAddRef(queue);
    if (InterlockedDecrement(&MonitorState.MailQueueUsers) == 0)
        MonitorQueueDropPending();
    return queue;
}

void MonitorQueueRelease(MailQueue queue)
{
    MailQueueDropRef(queue);
}

void MonitorQueueGiveUp(MailQueue queue)
{
    InterlockedExchangePointer((PVOID volatile *)&MonitorState.MailQueuePending, queue);
    if (MonitorState.MailQueueUsers == 0)
        MonitorQueueDropPending();
}

BOOL MonitorStopRequested(void)
{
    HANDLE stop = MonitorState.WaitHandles[MON_WAIT_STOP];
    return stop && WaitForSingleObject(stop, 0) == WAIT_OBJECT_0;
}
