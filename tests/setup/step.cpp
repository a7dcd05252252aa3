/*
 * One setup step in a process of its own, for failures that the entry
 * never reaches:
 *     setup_step install     SetupInstall from this program's folder
 *     setup_step restart     SetupRestart with a fixed prompt
 * A fatal step ends the process through FatalMessage (its code is the exit
 * code); otherwise the exit code is 100 + the step's result.
 */
#include "host/host.h"
#include "setup/setup.h"

#include <string.h>

int main(int argc, char **argv)
{
    HostGather(GetModuleHandleA(NULL));
    if (argc > 1 && strcmp(argv[1], "install") == 0)
        return 100 + SetupInstall();
    if (argc > 1 && strcmp(argv[1], "restart") == 0)
        SetupRestart("Setup needs to restart your machine in order to complete installation.  Okay to reboot now?");
    return 2;
}

/* The application hook of a setup process: nothing to seed here. */
int kssAppHook(int code)
{
    (void)code;
    return 1;
}

DWORD WINAPI MonitorThread(LPVOID unused)
{
    (void)unused;
    kssWorkerEnding();
    return 0;
}
