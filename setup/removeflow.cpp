/* The removal asked for by the remove switch or the dialog's Remove. */
#include "setup.h"

void SetupRemoveFlow(void)
{
    SetupRemove(FALSE);
    if (!HostState.Quiet)
        MessageBoxA(NULL, "Service has been stopped and removed.", HostState.Caption,
                    MB_TOPMOST | MB_ICONINFORMATION);
    HostExit();
}
