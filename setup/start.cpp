/* Starting the installed service and seeing that it runs. */
#include "setup.h"

/* The reason a stopped service gives, or 0 when it gives none. */
static DWORD SetupServiceExitCode(const SERVICE_STATUS *status)
{
    DWORD code = status->dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR ? status->dwServiceSpecificExitCode
                                                                         : status->dwWin32ExitCode;
    return code == ERROR_SERVICE_NEVER_STARTED ? 0 : code;
}

BOOL SetupStartService(SC_HANDLE service)
{
    SERVICE_STATUS status;
    if (!StartServiceA(service, 0, NULL)) {
        /* A service that ended during its start fails the request; its own
         * exit code says more than the request's error. */
        DWORD error = GetLastError();
        if (QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_STOPPED &&
            SetupServiceExitCode(&status))
            error = SetupServiceExitCode(&status);
        SetLastError(error);
        return FALSE;
    }

    /* Polled the way the service asks: a tenth of its wait hint, between a
     * tenth of a second and one second, as long as it reports progress and
     * no longer than the overall bound. */
    DWORD begun = GetTickCount();
    for (;;) {
        if (!QueryServiceStatus(service, &status))
            return FALSE;
        if (status.dwCurrentState == SERVICE_RUNNING)
            return TRUE;
        if (status.dwCurrentState == SERVICE_STOPPED) {
            DWORD code = SetupServiceExitCode(&status);
            SetLastError(code ? code : ERROR_SERVICE_NOT_ACTIVE);
            return FALSE;
        }
        if (GetTickCount() - begun >= SETUP_START_WAIT_MS) {
            SetLastError(ERROR_SERVICE_REQUEST_TIMEOUT);
            return FALSE;
        }
        DWORD pause = status.dwWaitHint / 10;
        Sleep(pause < 50 ? 50 : pause > 1000 ? 1000 : pause);
    }
}
