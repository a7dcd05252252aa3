/* Before anything is written, whether it may be; after, the signal that
 * makes the service read it. */
#include "config.h"
#include "params/params.h"

LPSTR ConfigErrorText(DWORD code, LPSTR text, DWORD size)
{
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL,
                                  code, 0, text, size, NULL);
    while (length && (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == ' ' ||
                      text[length - 1] == '.'))
        text[--length] = '\0';
    if (!length)
        wsprintfA(text, "error %lu", (unsigned long)code);
    return text;
}

BOOL ConfigCheckAccess(LPCSTR groupsKey, LPSTR message)
{
    LPCSTR keys[2] = {NULL, groupsKey};
    LONG rc = ERROR_SUCCESS;
    char path[PARAM_PATH_SIZE] = "";
    message[0] = '\0';
    for (int i = 0; i < 2 && rc == ERROR_SUCCESS; i++) {
        HKEY key;
        rc = ParamCreate(keys[i], &key);
        if (rc == ERROR_SUCCESS)
            RegCloseKey(key);
        else
            ParamKeyPath(keys[i], path);
    }
    if (rc == ERROR_ACCESS_DENIED) {
        wsprintfA(message,
                  "You may not change the settings of Tessaly: writing to HKEY_LOCAL_MACHINE\\%s "
                  "is allowed to administrators only. Nothing was changed.", path);
    } else if (rc != ERROR_SUCCESS) {
        char reason[256];
        wsprintfA(message, "The settings cannot be written to HKEY_LOCAL_MACHINE\\%s: %s. Nothing was changed.",
                  path, ConfigErrorText((DWORD)rc, reason, sizeof reason));
    }
    SetLastError((DWORD)rc);
    return rc == ERROR_SUCCESS;
}

BOOL ConfigSignalService(void)
{
    /* Any user may signal the service's event; only the service's own access
     * list may create it, so that a user cannot plant a weaker one. */
    HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, MON_CONFIG_EVENT);
    if (!event)
        event = MonitorConfigEventCreate();
    if (!event)
        return FALSE;
    BOOL ok = SetEvent(event);
    DWORD error = GetLastError();
    CloseHandle(event);
    SetLastError(ok ? ERROR_SUCCESS : error);
    return ok;
}
