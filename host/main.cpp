/* The entry of tsly.exe. */
#include "host/host.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandTail, int show)
{
    (void)instance; (void)previous; (void)commandTail; (void)show;
    return 0;
}
