/* The time-out of the monitor thread's next wait. */
#include "monitor.h"
#include "params/params.h"

// Picks the next time-out from the RetryMode and RemoteServer that earlier wakes left, because
// MonitorThread calls it before handling the current wake.
#define MON_RETRY_WAIT_MS    1000
#define MON_FREQUENCY_MIN    1
#define MON_FREQUENCY_MAX    2880
#define MON_FREQUENCY_DEFAULT 30

DWORD CheckInterval(void)
{
    if (MonitorState.RetryMode)
        return MON_RETRY_WAIT_MS;
    if (!MonitorState.RemoteServer)
        return INFINITE;   /* the SAM notification drives the checks */

    DWORD minutes = ParamGetDword(NULL, "Check Frequency", MON_FREQUENCY_DEFAULT);
    DWORD clamped = minutes;
    // A stored 0, as MonitorHookInstalled seeds it, becomes 1 minute.
    if (clamped < MON_FREQUENCY_MIN)
        clamped = MON_FREQUENCY_MIN;
    else if (clamped > MON_FREQUENCY_MAX)
        clamped = MON_FREQUENCY_MAX;
    if (clamped != minutes)
        ParamSetDword(NULL, "Check Frequency", clamped);
    // At most 2880 * 60000 = 172,800,000, which fits a DWORD and stays below INFINITE.
    return clamped * 60000;
}
