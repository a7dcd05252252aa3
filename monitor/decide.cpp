/*
 * The monitor thread's decision on one wake: which handle woke it, the
 * log-off deferral and whether a Data Source machine is watched decide
 * whether it checks the groups. Pure, so that the rules can be tried
 * without waiting; the thread applies the result.
 */
#include "monitor.h"

BOOL MonitorBeforeDeadline(DWORD now, DWORD deadline)
{
    /* A plain "now < deadline" would end a deferral at once whose deadline
     * wrapped past zero, and hold one for 49 days whose wake came after the
     * wrap; the signed distance is right on both sides of it. */
    return (LONG)(now - deadline) < 0;
}

void MonitorDecideWake(const MON_WAKE *wake, MON_ACTION *action)
{
    ZeroMemory(action, sizeof *action);
    action->NewRetryMode = wake->RetryMode;
    action->NewRetryDeadline = wake->RetryDeadline;

    if (wake->Index == MON_WAIT_STOP) {
        action->Leave = TRUE;
        return;
    }
    if (wake->RetryMode && MonitorBeforeDeadline(wake->Now, wake->RetryDeadline)) {
        action->Drop = TRUE;
        return;
    }
    if (wake->RetryMode) {
        action->EndDeferral = TRUE;
        action->NewRetryMode = FALSE;
        action->Check = TRUE;
    }
    if (wake->Index == MON_WAIT_LOGOFF) {
        /* The watch is reopened two minutes later; this wake checks nothing. */
        action->StartDeferral = TRUE;
        action->Check = FALSE;
        action->NewRetryMode = TRUE;
        action->NewRetryDeadline = wake->Now + MON_LOGOFF_DEFER_MS;
        return;
    }
    if (wake->RemoteWatched)
        action->Check = TRUE;
    if (wake->Index == MON_WAIT_REGCHG) {
        action->Check = TRUE;
        action->Rearm = TRUE;
    }
    if (wake->Index == MON_WAIT_CONFIG) {
        action->ReadDataSource = TRUE;
        action->Check = TRUE;
    }
}
