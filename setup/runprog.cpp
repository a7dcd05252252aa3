/* Starting a program after setup, without waiting for it. */
#include "setup.h"

// Starts a command line as a process of its own and returns at once; the result tells only whether
// it was created, not how it ends.
BOOL SetupRunProgram(LPSTR commandLine, int show)
{
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    // Without this flag wShowWindow would be ignored.
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = (WORD)show;
    PROCESS_INFORMATION process;
    BOOL created = CreateProcessA(NULL, commandLine, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process);
    if (created) {
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    return created;
}
