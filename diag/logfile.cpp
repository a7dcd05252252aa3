/* The plain text log file beside the installed image (Windows 95/98). */
#include "diag.h"
#include "host/host.h"

#define LOG_OPEN_ATTEMPTS 15
#define LOG_RETRY_MS      100
#define LOG_SEPARATOR     "===================================\r\n"

void LogFilePath(char *path)
{
    lstrcpynA(path, HostState.BinaryPath, MAX_PATH - 4);
    char *dot = NULL;
    for (char *p = path; *p; p++)
        if (*p == '.')
            dot = p;
    if (dot)
        *dot = '\0';
    lstrcatA(path, ".log");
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
