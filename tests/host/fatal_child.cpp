/*
 * Child process for the fatal stop: fatal_child <code> <message>, or
 * fatal_child fault <code>, which hands FatalMessage a bad text argument.
 * The event goes to the file named by TSLY_EVENT_FILE.
 */
#include "diag/diag.h"
#include "host/host.h"

#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv)
{
    HostGather((HINSTANCE)GetModuleHandleA(NULL));
    if (argc == 3 && strcmp(argv[1], "fault") == 0)
        FatalMessage((DWORD)strtoul(argv[2], NULL, 10), "before %s after", (const char *)(ULONG_PTR)16);
    if (argc == 3)
        FatalMessage((DWORD)strtoul(argv[1], NULL, 10), argv[2]);
    return 250;
}
