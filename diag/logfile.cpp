/* The plain text log file beside the installed image (Windows 95/98). */
#include "diag.h"
#include "host/host.h"

#define LOG_OPEN_ATTEMPTS 15
#define LOG_RETRY_MS      100
#define LOG_SEPARATOR     "===================================\r\n"

void LogFilePath(char *path)
{
    /* The dot is sought in the whole path: a path cut first could lose the
     * extension and send the log to a file named after a directory. A name
     * that would not fit is left empty, so that the open fails. */
    LPCSTR binary = HostState.BinaryPath;
    int stem = lstrlenA(binary);
    for (int i = 0; binary[i]; i++)
        if (binary[i] == '.')
            stem = i;
    path[0] = '\0';
    if (stem + (int)sizeof ".log" > MAX_PATH)
        return;
    CopyMemory(path, binary, (SIZE_T)stem);
    lstrcpyA(path + stem, ".log");
}

static LPCSTR LogLevelWord(DWORD id)
{
    switch (id) {
    case MSG_WARNING: return "WARNING: ";
    case MSG_ERROR:   return "ERROR: ";
    default:          return "INFO: ";
    }
}

static void LogWrite(HANDLE file, LPCSTR text, DWORD length)
{
    DWORD written;
    WriteFile(file, text, length, &written, NULL);
}

int LogFileWrite(DWORD id, LPCSTR text)
{
    char path[MAX_PATH];
    LogFilePath(path);

    /* Writers, threads or processes, are kept apart by the exclusive open. */
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < LOG_OPEN_ATTEMPTS; attempt++) {
        file = CreateFileA(path, GENERIC_WRITE, 0, NULL, OPEN_ALWAYS,
                           FILE_FLAG_WRITE_THROUGH | FILE_FLAG_SEQUENTIAL_SCAN, NULL);
        if (file != INVALID_HANDLE_VALUE)
            break;
        if (GetLastError() != ERROR_ACCESS_DENIED)
            return 0;
        Sleep(LOG_RETRY_MS);
    }
    if (file == INVALID_HANDLE_VALUE)
        return 0;

    char prefix[64];
    BOOL hasText = text && *text;
    if (hasText) {
        SYSTEMTIME now;
        GetLocalTime(&now);
        wsprintfA(prefix, "%02d-%02d-%04d %02d:%02d:%02d %s", now.wMonth, now.wDay, now.wYear,
                  now.wHour, now.wMinute, now.wSecond, LogLevelWord(id));
    } else {
        lstrcpyA(prefix, LOG_SEPARATOR);
    }
    SetFilePointer(file, 0, NULL, FILE_END);
    LogWrite(file, prefix, (DWORD)lstrlenA(prefix));
    if (hasText) {
        LogWrite(file, text, (DWORD)lstrlenA(text));
        LogWrite(file, "\r\n", 2);
    }
    CloseHandle(file);
    return 1;
}
