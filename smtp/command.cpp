/* One command line and its reply. Replies are read one byte per receive
 * call, so nothing past the reply is taken from the socket. */
#include "smtp.h"
#include "mailq/mailq.h"

/* What a connection closed by the host while a reply is awaited yields.
 * The host may be restarting or overloaded, so the letter must be kept:
 * before the greeting that is "did not respond to connection attempt",
 * at any later step "disconnected unexpectedly", both passing codes. */
static DWORD CommandClosedCode(DWORD failureCode)
{
    return failureCode == SMTP_ERR_CONNECT ? SMTP_ERR_CONNECT : SMTP_ERR_TRANSFER;
}

/* A host that aborts the connection has closed it as surely as one that
 * ends it in order: the same codes, so that its letter is kept too. */
static DWORD CommandFailedCode(DWORD error, DWORD failureCode)
{
    return SmtpIsReset(error) ? CommandClosedCode(failureCode) : error;
}

/* Reads reply lines into line (SMTP_REPLY_SIZE bytes) until the final one. */
static DWORD CommandReadReply(SOCKET s, char *line, LPCSTR expected, DWORD failureCode)
{
    int expectedLength = lstrlenA(expected);
    for (;;) {
        int length = 0;
        BOOL overlong = FALSE;
        for (;;) {
            char c;
            int got = recv(s, &c, 1, 0);
            if (got == SOCKET_ERROR)
                return CommandFailedCode((DWORD)WSAGetLastError(), failureCode);
            if (got == 0)
                return CommandClosedCode(failureCode);
            if (c == '\n')
                break;
            if (c == '\r')
                continue;
            /* The rest of an overlong line is read and dropped. */
            if (length < SMTP_REPLY_SIZE - 1)
                line[length++] = c;
            else
                overlong = TRUE;
        }
        line[length] = '\0';
        BOOL begins = length >= expectedLength && memcmp(line, expected, (size_t)expectedLength) == 0;
        if (expectedLength == 3 && begins && line[3] == '-')
            continue;  /* a continuation line of a multi-line reply */
        /* An overlong final line was not seen whole: never a match. */
        return begins && !overlong ? 0 : failureCode;
    }
}

static BOOL CommandHasLineBreak(LPCSTR command)
{
    for (; *command; command++)
        if (*command == '\r' || *command == '\n')
            return TRUE;
    return FALSE;
}

/* Command and CR LF in one send: a command split over two segments waits
 * for the host's acknowledgement of the first. */
static DWORD CommandSendLine(SOCKET s, LPCSTR command)
{
    int length = lstrlenA(command);
    char *line = (char *)LocalAlloc(LPTR, (SIZE_T)length + 3);
    if (!line)
        return GetLastError();
    memcpy(line, command, (size_t)length);
    line[length] = '\r';
    line[length + 1] = '\n';
    DWORD result = SmtpSendAll(s, line, length + 2);
    LocalFree(line);
    return result;
}

DWORD SmtpCommand(SOCKET s, LPCSTR command, LPCSTR expected, DWORD failureCode)
{
    char *line = (char *)LocalAlloc(LPTR, SMTP_REPLY_SIZE);
    if (!line)
        return GetLastError();

    DWORD result = 0;
    if (command && *command)
        result = CommandHasLineBreak(command) ? (DWORD)ERROR_INVALID_PARAMETER
                                              : CommandSendLine(s, command);
    /* Only where a reply is awaited: a QUIT after an accepted letter that
     * meets a reset must not make it look as if the letter was not taken. */
    if (expected && *expected)
        result = CommandFailedCode(result, failureCode);
    if (result == 0 && expected && *expected)
        result = CommandReadReply(s, line, expected, failureCode);

    LocalFree(line);
    return result;
}
