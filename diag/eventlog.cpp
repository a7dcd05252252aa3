/* The last step of every report: one event of source "Tessaly". */
#include "diag.h"
#include "host/host.h"

static WORD PostEventType(DWORD id)
{
    switch (id) {
    case MSG_ERROR:   return EVENTLOG_ERROR_TYPE;
    case MSG_WARNING: return EVENTLOG_WARNING_TYPE;
    default:          return EVENTLOG_INFORMATION_TYPE;
    }
}

BOOL PostEvent(DWORD id, LPCSTR text)
{
    if (HostState.IsWin9x)
        return LogFileWrite(id, text);

    /* Each report opens and closes its own handle. */
    HANDLE source = RegisterEventSourceA(NULL, TSLY_PRODUCT);
    if (!source)
        return FALSE;
    LPCSTR strings[1] = { text ? text : "" };
    BOOL ok = ReportEventA(source, PostEventType(id), 0, id, NULL, 1, 0, strings, NULL);
    DWORD error = GetLastError();
    DeregisterEventSource(source);
    SetLastError(error);
    return ok;
}

BOOL InstallEventSource(LPCSTR logName, LPCSTR messageFile)
{
    /* Room for all that one formatting call can write; a log name that would
     * not fit is refused rather than cut into another key. */
    static const char format[] = "System\\CurrentControlSet\\Services\\EventLog\\%s\\%s";
    char keyName[REPORT_FORMAT_LIMIT];
    if (!logName || lstrlenA(logName) + lstrlenA(format) + lstrlenA(TSLY_PRODUCT) >=
                        REPORT_FORMAT_LIMIT) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    wsprintfA(keyName, format, logName, TSLY_PRODUCT);

    HKEY key = NULL;
    LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyName, 0, NULL, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, NULL, &key, NULL);
    if (rc != ERROR_SUCCESS) {
        SetLastError((DWORD)rc);
        return FALSE;
    }
    rc = RegSetValueExA(key, "EventMessageFile", 0, REG_SZ, (const BYTE *)messageFile,
                        (DWORD)lstrlenA(messageFile) + 1);
    if (rc == ERROR_SUCCESS) {
        DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
        rc = RegSetValueExA(key, "TypesSupported", 0, REG_DWORD, (const BYTE *)&types, sizeof types);
    }
    RegCloseKey(key);
    SetLastError((DWORD)rc);
    return rc == ERROR_SUCCESS;
}
