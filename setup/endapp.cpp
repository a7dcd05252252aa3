/* Before a forced restart: every application gets the chance to end. */
#include "setup.h"

#define SETUP_ANSWER_MS 2000

BOOL CALLBACK SetupEndApplicationProc(HWND window, LPARAM unused)
{
    (void)unused;
    DWORD_PTR answer = 0;
    if (SendMessageTimeoutA(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG,
                            SETUP_ANSWER_MS, &answer)) {
        /* Whatever it answered, the session ends: it is told so. */
        SendMessageTimeoutA(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG,
                            SETUP_ANSWER_MS, &answer);
        return TRUE;
    }
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    /* Never this process: setup must live to request the restart. */
    if (processId && processId != GetCurrentProcessId()) {
        HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, processId);
        if (process) {
            TerminateProcess(process, 0);
            CloseHandle(process);
        }
    }
    return TRUE;
}
