/* The SMTP dialogue for one letter: greeting, HELO, MAIL FROM, RCPT TO,
 * DATA, header block, text, trailer, end of data, QUIT. The first failing
 * step ends it with its code, and no QUIT follows a failure. */
#include "smtp.h"
#include "mailq/mailq.h"
#include "diag/diag.h"

#define DIALOGUE_NAME_ROOM 256

/* A CR or LF in a setting would end a command line early and let the rest
 * of the setting through as a command of its own, or as a header line. */
static BOOL DialogueHasLineBreak(LPCSTR text)
{
    for (; text && *text; text++)
        if (*text == '\r' || *text == '\n')
            return TRUE;
    return FALSE;
}

static DWORD DialogueRun(volatile SOCKET *s, char *work, LPCSTR host, LPCSTR sender, LPCSTR to,
                         LPCSTR subject, LPCSTR text, LPCSTR trailer, DWORD timeoutSeconds)
{
    if (DialogueHasLineBreak(host) || DialogueHasLineBreak(sender) || DialogueHasLineBreak(to) ||
        DialogueHasLineBreak(subject))
        return ERROR_INVALID_PARAMETER;

    DWORD result = SmtpConnect(host, timeoutSeconds, s);
    if (result)
        return result;
    SOCKET sock = *s;

    result = SmtpCommand(sock, NULL, "220", SMTP_ERR_CONNECT);
    if (result)
        return result;

    char name[DIALOGUE_NAME_ROOM];
    if (gethostname(name, sizeof name) != 0 || !name[0])
        lstrcpyA(name, SMTP_HELO_FALLBACK);
    name[SMTP_ADDRESS_LIMIT] = '\0';
    wsprintfA(work, "HELO %s", name);
    result = SmtpCommand(sock, work, "250", SMTP_ERR_HELO);
    if (result)
        return result;

    char address[SMTP_ADDRESS_LIMIT + 1];
    lstrcpynA(address, sender, sizeof address);
    wsprintfA(work, "MAIL FROM: %s", MailExtractAddress(address));
    result = SmtpCommand(sock, work, "250", SMTP_ERR_FROM);
    if (result)
        return result;

    result = SmtpRecipients(sock, to);
    if (result)
        return result;

    result = SmtpCommand(sock, "DATA", "354", SMTP_ERR_DATA);
    if (result)
        return result;

    /* The header block's own CR LF is the empty line that ends it. */
    BOOL lineStart = TRUE;
    SmtpHeaderBlock(work, sender, to, subject);
    result = SmtpSendData(sock, work, &lineStart);
    if (result == 0)
        result = SmtpSendData(sock, text, &lineStart);
    if (result == 0)
        result = SmtpSendData(sock, trailer ? trailer : "", &lineStart);
    /* A host that aborts while the letter goes out has not taken it. */
    if (SmtpIsReset(result))
        return SMTP_ERR_TRANSFER;
    if (result)
        return result;

    result = SmtpCommand(sock, ".", "250", SMTP_ERR_TRANSFER);
    if (result)
        return result;

    return SmtpCommand(sock, "QUIT", NULL, 0);
}

DWORD SmtpSend(LPCSTR host, LPCSTR sender, LPCSTR to, LPCSTR subject, LPCSTR text,
               LPCSTR trailer, DWORD timeoutSeconds)
{
    char *work = (char *)LocalAlloc(LPTR, SMTP_WORK_SIZE);
    if (!work)
        return GetLastError();

    /* Read after a fault, so kept in memory rather than in registers. */
    volatile SOCKET s = INVALID_SOCKET;
    volatile DWORD result = 0;
    result = DialogueRun(&s, work, host, sender, to, subject, text, trailer, timeoutSeconds);

    if (s != INVALID_SOCKET)
        closesocket(s);
    LocalFree(work);
    return result;
}
