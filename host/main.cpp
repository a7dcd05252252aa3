/* The entry of tsly.exe. */
#include "host/host.h"

#include <stdlib.h>

// Passes the instance, raw command tail and parsed arguments to HostEntry.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandTail, int show)
{
    (void)previous; (void)show;
    HostEntry(instance, commandTail, __argc, __argv);
}
