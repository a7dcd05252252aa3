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

    lstrcpyA(buffer, FATAL_PREFIX);
    char *message = buffer + lstrlenA(buffer);

    /* Only the caller's format and arguments are guarded (see diag.h); a
     * fault stops the building, and the text as far as it got goes out. */
    volatile BOOL formatted = FALSE;
    va_list args;
    va_start(args, format);
    GUARD_FRAME guard;
    GUARD_TRY(guard) {
        wvsprintfA(message, format, args);
        formatted = TRUE;
    } GUARD_FAULT(guard) {
    } GUARD_END(guard);
    va_end(args);
    message[REPORT_FORMAT_LIMIT - 1] = '\0';

    if (formatted) {
        int length = lstrlenA(buffer);
        if (code == 0)
            lstrcpyA(buffer + length, ".");
        else if (hasSystem)
            wsprintfA(buffer + length, ". Error %d. %s", (int)code, system);
        else
            wsprintfA(buffer + length, ". Error %d (no description available).", (int)code);
    }
    PostEvent(MSG_ERROR, buffer);

    /* Only where an interactive shell is present does anybody see a box. */
    if (FindWindowA("Progman", NULL))
        MessageBoxA(NULL, buffer, HostState.Caption, MB_TOPMOST | MB_ICONWARNING);

    if (system)
        LocalFree(system);
    LocalFree(buffer);
    kssCleanup(code);
    ExitProcess(code);
}
