/* The two ways the monitor runs: as the service, and in the foreground. */
#include "host.h"
#include "diag/diag.h"

void kssRunService(void)
{
    SERVICE_TABLE_ENTRYA table[] = {
        { (LPSTR)KSS_SERVICE_NAME, kssServiceMain },
        { NULL, NULL },
    };
    /* Returns only when the service has stopped, or at once when the
     * process was not started by the service control manager. */
    if (!StartServiceCtrlDispatcherA(table))
        MessageBoxA(NULL, "Could not connect to the service control manager.  "
                    "Use Control Panel to start the service.",
                    HostState.Caption, MB_TOPMOST | MB_ICONWARNING);
    kssStop();
    HostExit();
}

void HostForegroundRun(void)
{
    if (HostState.AlreadyRunning) {
        MessageBoxA(NULL, "The program is already running as a service.",
                    HostState.Caption, MB_TOPMOST | MB_ICONINFORMATION);
    } else {
        if (!kssStart())
            FatalMessage(GetLastError(), "Could not run service in foreground");
        /* The one box that is not topmost: the user works beside it. */
        MessageBoxA(NULL, "Service running in foreground.  Click OK to terminate.",
                    HostState.Caption, MB_ICONINFORMATION);
    }
    kssStop();
    HostExit();
}
