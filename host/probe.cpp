/* The start-up probes: is the service installed, does another instance run. */
#include "host.h"
#include "diag/diag.h"

// Records in HostState whether the service is registered and whether another instance holds the
// named mutex. Failure to open the manager is reported as fatal; failure to open the service
// counts as not installed.
void ProbeInstalled(void)
{
    SC_HANDLE manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_CREATE_SERVICE);
    if (!manager)
        FatalMessage(GetLastError(), "Could not open the service manager database");
    SC_HANDLE service = OpenServiceA(manager, KSS_SERVICE_NAME, SERVICE_ALL_ACCESS);
    HostState.Installed = service != NULL;
    if (service)
        CloseServiceHandle(service);
    CloseServiceHandle(manager);
}

void ProbeRunning(void)
{
    HANDLE mutex = CreateMutexA(NULL, TRUE, KSS_SERVICE_NAME);
    DWORD error = GetLastError();
    // A mutex that could not be created also counts as running.
    if (mutex && error != ERROR_ALREADY_EXISTS) {
        kssState.InstanceMutex = mutex;
        HostState.AlreadyRunning = FALSE;
    } else {
        if (mutex)
            CloseHandle(mutex);
        HostState.AlreadyRunning = TRUE;
    }
}
