/*
 * Stand-ins for an installed service "Tessaly" that misbehaves; one
 * behaviour per build:
 *   setup_stubborn  runs without accepting any control (refuses the stop),
 *                   until the event "TessalyTestStubbornEnd" is signalled;
 *   setup_slowstop  accepts the stop but takes 1.5 s to reach STOPPED;
 *   setup_failstart ends at once with exit code ERROR_ACCESS_DENIED.
 */
#include <windows.h>

static SERVICE_STATUS_HANDLE statusHandle;
static HANDLE endEvent;

static void Report(DWORD state, DWORD controls, DWORD exitCode, DWORD waitHint)
{
    SERVICE_STATUS status = {};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = controls;
    status.dwWin32ExitCode = exitCode;
    status.dwCheckPoint = waitHint ? 1 : 0;
    status.dwWaitHint = waitHint;
    SetServiceStatus(statusHandle, &status);
}

static DWORD WINAPI Handler(DWORD control, DWORD type, LPVOID data, LPVOID context)
{
    (void)type; (void)data; (void)context;
#ifdef SETUP_SLOW_STOP
    if (control == SERVICE_CONTROL_STOP) {
        Report(SERVICE_STOP_PENDING, 0, 0, 3000);
        SetEvent(endEvent);
        return NO_ERROR;
    }
#endif
    return control == SERVICE_CONTROL_INTERROGATE ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

static void WINAPI Main(DWORD argc, LPSTR *argv)
{
    (void)argc; (void)argv;
    statusHandle = RegisterServiceCtrlHandlerExA("Tessaly", Handler, NULL);
#ifdef SETUP_FAIL_START
    Report(SERVICE_STOPPED, 0, ERROR_ACCESS_DENIED, 0);
    return;
#else
#ifdef SETUP_SLOW_STOP
    endEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
    Report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0, 0);
    WaitForSingleObject(endEvent, 120000);
    Sleep(1500);
#else
    endEvent = CreateEventA(NULL, TRUE, FALSE, "TessalyTestStubbornEnd");
    Report(SERVICE_RUNNING, 0, 0, 0);
    WaitForSingleObject(endEvent, 120000);
#endif
    Report(SERVICE_STOPPED, 0, 0, 0);
    CloseHandle(endEvent);
#endif
}

int main(void)
{
    SERVICE_TABLE_ENTRYA table[] = { { (LPSTR)"Tessaly", Main }, { NULL, NULL } };
    return StartServiceCtrlDispatcherA(table) ? 0 : 1;
}
