/*
 * Reporting: printf-style texts (wvsprintfA, at most 1,024 bytes per
 * formatting call) handed to PostEvent. The formatting of the caller's
 * text runs under the fault guard, so a bad argument drops the report, not
 * the process.
 */
#include "diag.h"

#include <stdarg.h>

#define REPORT_BUFFER_ERROR 65535
#define REPORT_BUFFER_INFO  32768

BOOL ReportSystemText(DWORD code, char *buffer, DWORD capacity)
{
    char *text = NULL;
    if (capacity == 0)
        return FALSE;
    buffer[0] = '\0';
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             NULL, code, 0, (LPSTR)&text, 255, NULL);
    if (n == 0 || !text) {
        if (text)
            LocalFree(text);
        return FALSE;
    }
    lstrcpynA(buffer, text, (int)capacity);
    LocalFree(text);
    for (char *p = buffer; *p; p++)
        if (*p == '\r' || *p == '\n')
            *p = ' ';
    return TRUE;
}

/* Formats into buffer (at most REPORT_FORMAT_LIMIT bytes). */
static void ReportFormat(char *buffer, LPCSTR format, va_list args)
{
    buffer[0] = '\0';
    wvsprintfA(buffer, format, args);
    buffer[REPORT_FORMAT_LIMIT - 1] = '\0';
}

/* Formats the message, appends the suffix (an error's system text) when
 * code is not 0, and posts. */
static void ReportPost(DWORD id, DWORD bufferSize, DWORD code, LPCSTR format, va_list args)
{
    char *buffer = (char *)LocalAlloc(LPTR, bufferSize);
    if (!buffer)
        return;
    char *system = NULL;
    if (code) {
        system = (char *)LocalAlloc(LPTR, REPORT_FORMAT_LIMIT);
        if (system && !ReportSystemText(code, system, REPORT_FORMAT_LIMIT)) {
            LocalFree(system);
            system = NULL;
        }
    }

    /* Only the caller's format and arguments are guarded (see diag.h). */
    volatile BOOL formatted = FALSE;
    GUARD_FRAME guard;
    GUARD_TRY(guard) {
        ReportFormat(buffer, format, args);
        formatted = TRUE;
    } GUARD_FAULT(guard) {
        /* The report is dropped. */
    } GUARD_END(guard);

    if (formatted) {
        int length = lstrlenA(buffer);
        if (code && system)
            wsprintfA(buffer + length, ".  %s", system);
        else if (code)
            wsprintfA(buffer + length, ".  Error %d; no error description available.", (int)code);
        PostEvent(id, buffer);
    }

    if (system)
        LocalFree(system);
    LocalFree(buffer);
}

void ReportInfo(LPCSTR format, ...)
{
    DWORD error = GetLastError();
    va_list args;
    va_start(args, format);
    ReportPost(MSG_INFO, REPORT_BUFFER_INFO, 0, format, args);
    va_end(args);
    SetLastError(error);
}

void ReportWarning(LPCSTR format, ...)
{
    DWORD error = GetLastError();
    va_list args;
    va_start(args, format);
    ReportPost(MSG_WARNING, REPORT_BUFFER_ERROR, 0, format, args);
    va_end(args);
    SetLastError(error);
}

void ReportError(LPCSTR format, ...)
{
    DWORD code = GetLastError();
    if (code == 0)
        code = ERROR_SERVICE_NOT_ACTIVE;
    va_list args;
    va_start(args, format);
    ReportPost(MSG_ERROR, REPORT_BUFFER_ERROR, code, format, args);
    va_end(args);
    SetLastError(code);
}
