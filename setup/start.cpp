/* Starting the installed service and seeing that it runs. */
#include "setup.h"

BOOL SetupStartService(SC_HANDLE service)
{
    if (!StartServiceA(service, 0, NULL))
        return FALSE;

    /* Polled the way the service asks: a tenth of its wait hint, between a
     * tenth of a second and one second, as long as it reports progress and
     * no longer than the overall bound. */
    SERVICE_STATUS status;
    DWORD begun = GetTickCount();
    for (;;) {
        if (!QueryServiceStatus(service, &status))
            return FALSE;
        if (status.dwCurrentState == SERVICE_RUNNING)
            return TRUE;
        if (status.dwCurrentState == SERVICE_STOPPED) {
            DWORD code = status.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR
                             ? status.dwServiceSpecificExitCode : status.dwWin32ExitCode;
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
