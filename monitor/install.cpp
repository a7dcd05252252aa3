/*
 * Setup's calls into the monitor: seeding the configuration at the first
 * installation and marking installation and removal. Only the parameter
 * store is touched; the setters' results are not examined.
 */
#include "monitor.h"
#include "params/params.h"

int MonitorHookInstalled(void)
{
    ParamSetBool(NULL, "ServiceInstalled", TRUE);

    /* Any "Data Source" value, even an empty one, means an existing
     * configuration, which is left as it is. */
    LPSTR source = ParamGetStringAlloc(NULL, "Data Source", NULL);
    if (source) {
        LocalFree(source);
        return 1;
    }

    ParamSetDword(NULL, "Check Frequency", 0);
    ParamSetBool(NULL, "Beep On Change", FALSE);
    ParamSetBool(NULL, "RASAware", FALSE);
    ParamSetString(NULL, "Mail From", "");
    ParamSetString(NULL, "SMTPHost", "");
    ParamSetString(NULL, "Data Source", "");
    return 1;
}

int MonitorHookRemoved(void)
{
    ParamSetBool(NULL, "ServiceInstalled", FALSE);
    return 1;
}
