/* The fatal stop, used where a user may be watching (entry, foreground, setup). */
#include "diag.h"
#include "host/host.h"

#include <stdarg.h>

#define FATAL_BUFFER 65535
#define FATAL_PREFIX "The service has encountered an error situation which makes it impossible to continue: "

void FatalMessage(DWORD code, LPCSTR format, ...)
{
    char *buffer = (char *)LocalAlloc(LPTR, FATAL_BUFFER);
    if (!buffer)
        ExitProcess(GetLastError());

    char *system = (char *)LocalAlloc(LPTR, REPORT_FORMAT_LIMIT);
    BOOL hasSystem = code && system && ReportSystemText(code, system, REPORT_FORMAT_LIMIT);

    va_list args;
    va_start(args, format);
    GUARD_FRAME guard;
    GUARD_TRY(guard) {
        lstrcpyA(buffer, FATAL_PREFIX);
        int length = lstrlenA(buffer);
        char *message = buffer + length;
        wvsprintfA(message, format, args);
        message[REPORT_FORMAT_LIMIT - 1] = '\0';
        length += lstrlenA(message);
        if (code == 0)
            lstrcpyA(buffer + length, ".");
        else if (hasSystem)
            wsprintfA(buffer + length, ". Error %d. %s", (int)code, system);
        else
            wsprintfA(buffer + length, ". Error %d (no description available).", (int)code);
    } GUARD_FAULT(guard) {
        /* The text as far as it got is posted and shown. */
    } GUARD_END(guard);
    va_end(args);

    GUARD_FRAME postGuard;
    GUARD_TRY(postGuard) {
        PostEvent(MSG_ERROR, buffer);
    } GUARD_FAULT(postGuard) {
    } GUARD_END(postGuard);

    /* Only where an interactive shell is present does anybody see a box. */
    if (FindWindowA("Progman", NULL))
        MessageBoxA(NULL, buffer, HostState.Caption, MB_TOPMOST | MB_ICONWARNING);

    if (system)
        LocalFree(system);
    LocalFree(buffer);
    kssCleanup(code);
    ExitProcess(code);
}
