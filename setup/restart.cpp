/* Completing an installation whose files wait for the next restart. */
#include "setup.h"
#include "diag/diag.h"

void SetupRestart(LPCSTR prompt)
{
    /* Asked also when Quiet: nobody restarts a machine unasked. */
    if (MessageBoxA(NULL, prompt, HostState.Caption, MB_TOPMOST | MB_ICONQUESTION | MB_YESNO) != IDYES) {
        MessageBoxA(NULL, "Setup will not be complete until you restart your machine.", HostState.Caption,
                    MB_TOPMOST | MB_ICONINFORMATION);
        HostExit();
    }
    SetupEnablePrivilege(SE_SHUTDOWN_NAME);
    EnumWindows(SetupEndApplicationProc, 0);
    if (!ExitWindowsEx(EWX_REBOOT | EWX_FORCE, 0))
        FatalMessage(GetLastError(), "Could not initiate system shutdown");
    HostExit();
}
