/*
 * Does what the configuration applet does after saving the settings: opens
 * the service's configuration event and signals it, so that the running
 * service re-reads its Data Source and checks every watched group.
 * Exit status 0 when signalled, 1 when the event cannot be opened (the
 * service is not running) or signalled.
 */
#include <windows.h>
#include <stdio.h>

#define CPL_EVENT_NAME "tsly-cpl-event"

int main(void)
{
    HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, CPL_EVENT_NAME);
    if (!event) {
        fprintf(stderr, "cplsignal: cannot open the event \"%s\" (error %lu); is the service running?\n",
                CPL_EVENT_NAME, GetLastError());
        return 1;
    }
    BOOL ok = SetEvent(event);
    if (!ok)
        fprintf(stderr, "cplsignal: SetEvent failed (error %lu)\n", GetLastError());
    CloseHandle(event);
    return ok ? 0 : 1;
}
