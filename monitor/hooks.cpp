/*
 * The application hook: the one call from the service host and setup into
 * the group monitor. Alone in its file, so that a program with a hook of
 * its own links none of the monitor.
 */
#include "monitor.h"
#include "host/host.h"

int kssAppHook(int code)
{
    switch (code) {
    case HOOK_START:
        return MonitorHookStart();
    case HOOK_STOP:
        return MonitorHookStop();
    case HOOK_INSTALLED:
        return MonitorHookInstalled();
    case HOOK_REMOVED:
        return MonitorHookRemoved();
    case HOOK_INIT:
    case HOOK_PAUSE:
    case HOOK_CONTINUE:
        return 1;   /* the host holds and releases the thread itself */
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
}
