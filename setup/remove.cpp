/* Taking the service out of the service control manager. */
#include "setup.h"
#include "diag/diag.h"

static BOOL SetupQuery(SC_HANDLE service, SERVICE_STATUS *status)
{
    if (!QueryServiceStatus(service, status))
        FatalMessage(GetLastError(), "Cannot retrieve the service's current status");
    return TRUE;
}

/* An upgrade must not delete the old entry while its service still ends:
 * the entry would stay marked for deletion and the new one could not be
 * created. */
static void SetupWaitStopped(SC_HANDLE service, HANDLE process)
{
    SERVICE_STATUS status;
    DWORD begun = GetTickCount();
    while (SetupQuery(service, &status) && status.dwCurrentState != SERVICE_STOPPED) {
        if (GetTickCount() - begun >= SETUP_STOP_WAIT_MS)
            FatalMessage(ERROR_SERVICE_REQUEST_TIMEOUT, "Cannot stop the service");
        Sleep(50);
    }
    /* The process still holds the program file for a moment after STOPPED;
     * once it has ended the new file can be copied without a restart. */
    DWORD spent = GetTickCount() - begun;
    if (process)
        WaitForSingleObject(process, spent < SETUP_STOP_WAIT_MS ? SETUP_STOP_WAIT_MS - spent : 0);
}

/* The service's process, for the upgrade to wait on; NULL when unknown. */
static HANDLE SetupServiceProcess(SC_HANDLE service)
{
    SERVICE_STATUS_PROCESS info;
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, (BYTE *)&info, sizeof info, &needed) ||
        !info.dwProcessId)
        return NULL;
    return OpenProcess(SYNCHRONIZE, FALSE, info.dwProcessId);
}

/* The entry disappears once the service has stopped and every handle to it
 * is closed (ours were closed before this). */
static void SetupWaitGone(SC_HANDLE manager)
{
    DWORD begun = GetTickCount();
    for (;;) {
        SC_HANDLE again = OpenServiceA(manager, KSS_SERVICE_NAME, SERVICE_QUERY_STATUS);
        if (!again)
            return;
        CloseServiceHandle(again);
        if (GetTickCount() - begun >= SETUP_GONE_WAIT_MS)
            FatalMessage(ERROR_SERVICE_MARKED_FOR_DELETE,
                         "The old service entry is still marked for deletion.  Please restart your "
                         "machine, then run setup again");
        Sleep(50);
    }
}

void SetupDeleteService(BOOL upgrade)
{
    SC_HANDLE manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS);
    if (!manager)
        FatalMessage(GetLastError(), "Cannot open the service manager database");
    SC_HANDLE service = OpenServiceA(manager, KSS_SERVICE_NAME, SERVICE_ALL_ACCESS);
    if (!service)
        FatalMessage(GetLastError(), "Cannot open the service manager entry for this service");

    SERVICE_STATUS status;
    SetupQuery(service, &status);
    if (status.dwCurrentState != SERVICE_STOPPED) {
        HANDLE process = upgrade ? SetupServiceProcess(service) : NULL;
        if (!ControlService(service, SERVICE_CONTROL_STOP, &status)) {
            DWORD error = GetLastError();
            if (process)
                CloseHandle(process);
            FatalMessage(error, "Cannot stop the service");
        }
        if (upgrade)
            SetupWaitStopped(service, process);
        else
            Sleep(SETUP_REMOVE_PAUSE_MS);
        if (process)
            CloseHandle(process);
    }

    if (!DeleteService(service))
        FatalMessage(GetLastError(), "Cannot delete service from service manager database");
    CloseServiceHandle(service);
    if (upgrade)
        SetupWaitGone(manager);
    CloseServiceHandle(manager);
}

void SetupRemove(BOOL upgrade)
{
    if (!kssAppHook(HOOK_REMOVED))
        FatalMessage(GetLastError(), "Cannot remove service");
    SetupDeleteService(upgrade);
}
