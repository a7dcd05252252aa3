/* The monitor's test service: started by the service manager, it does not
 * see the test's environment, so it names its event file itself, from the
 * key of the service fixture, before anything can be reported. */
#include <windows.h>

#include "../host/testapp.h"

namespace {

struct EventFileFromRegistry {
    EventFileFromRegistry()
    {
        HKEY key;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, TESTAPP_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return;
        char path[MAX_PATH] = "";
        DWORD size = sizeof path - 1, type = 0;
        if (RegQueryValueExA(key, "EventFile", NULL, &type, (BYTE *)path, &size) == ERROR_SUCCESS &&
            type == REG_SZ)
            SetEnvironmentVariableA("TSLY_EVENT_FILE", path);
        RegCloseKey(key);
    }
} eventFileFromRegistry;

} // namespace
