/* The SMTP password comes from standard input only: never from the command
 * line, where every user's process list would show it. */
#include "tslycfg.h"
#include "params/params.h"

#define CFG_PASSWORD_BUFFER (CONFIG_SECRET_CHARS + 3)

/* One line from a pipe or file, without its line end; FALSE when the line
 * is longer than the buffer or the input cannot be read. */
static BOOL CfgReadLine(HANDLE in, LPSTR buffer, DWORD size)
{
    DWORD used = 0;
    for (;;) {
        char c;
        DWORD read = 0;
        if (!ReadFile(in, &c, 1, &read, NULL) || read == 0)
            break;
        if (c == '\n')
            break;
        if (used + 1 >= size)
            return FALSE;
        buffer[used++] = c;
    }
    if (used && buffer[used - 1] == '\r')
        used--;
    buffer[used] = '\0';
    return TRUE;
}

/* At the console: the prompt on standard error, the typing not echoed. */
static BOOL CfgPromptLine(HANDLE in, LPCSTR prompt, LPSTR buffer, DWORD size)
{
    DWORD mode = 0, read = 0;
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD written;
    GetConsoleMode(in, &mode);
    SetConsoleMode(in, (mode | ENABLE_LINE_INPUT) & ~(DWORD)ENABLE_ECHO_INPUT);
    WriteFile(err, prompt, lstrlenA(prompt), &written, NULL);
    BOOL ok = ReadConsoleA(in, buffer, size - 1, &read, NULL);
    SetConsoleMode(in, mode);
    WriteFile(err, "\r\n", 2, &written, NULL);
    if (!ok)
        return FALSE;
    buffer[read] = '\0';
    while (read && (buffer[read - 1] == '\n' || buffer[read - 1] == '\r'))
        buffer[--read] = '\0';
    return read + 2 < size;   /* a full buffer may have cut the line */
}

LPSTR CfgReadPassword(void)
{
    char first[CFG_PASSWORD_BUFFER], second[CFG_PASSWORD_BUFFER];
    char message[CONFIG_MESSAGE_SIZE];
    LPSTR copy = NULL;
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode;
    BOOL ok;
    first[0] = second[0] = '\0';
    if (GetConsoleMode(in, &mode)) {
        ok = CfgPromptLine(in, "SMTP password: ", first, sizeof first) &&
             CfgPromptLine(in, "The same again: ", second, sizeof second);
        if (ok && lstrcmpA(first, second) != 0) {
            CfgError("%s: the two entries differ. Nothing was changed.", CONFIG_PASSWORD);
            goto done;
        }
    } else {
        ok = CfgReadLine(in, first, sizeof first);
    }
    if (!ok) {
        CfgError("%s: at most %d characters on one line of standard input. Nothing was changed.",
                 CONFIG_PASSWORD, CONFIG_SECRET_CHARS);
        goto done;
    }
    if (!ConfigCheckSecret(first, message)) {
        CfgError("%s Nothing was changed.", message);
        goto done;
    }
    copy = (LPSTR)LocalAlloc(LPTR, (DWORD)lstrlenA(first) + 1);
    if (copy)
        lstrcpyA(copy, first);
    else
        CfgError("not enough memory");
done:
    SecureZeroMemory(first, sizeof first);
    SecureZeroMemory(second, sizeof second);
    return copy;
}
