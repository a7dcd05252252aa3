/* The steps of submission between the greeting and MAIL FROM: EHLO, the
 * switch to TLS, EHLO again and the login (RFC 3207, RFC 4954). Taken only
 * when the settings ask for security; the plain dialogue never comes here. */
#include "smtp.h"
#include "mailq/mailq.h"

/* Room for the base64 of a login: user and password of up to 255
 * characters each, with their NULs. */
#define SUBMIT_LOGIN_ROOM 1024

/* The server's reply, kept for the administrator with the code it gave. */
static DWORD SubmitRefused(SMTP_CONNECTION *c, DWORD result)
{
    if (result == SMTP_ERR_DEFERRED || result == SMTP_ERR_AUTH || result == SMTP_ERR_STARTTLS)
        SmtpFail(result, "Server reply: %s", c->Reply.Text);
    return result;
}

/* EHLO and what its reply offers. */
static DWORD SubmitEhlo(SMTP_CONNECTION *c, char *work, LPCSTR name, DWORD timeoutMs,
                        DWORD *offers)
{
    char *lines = (char *)LocalAlloc(LPTR, SMTP_LINES_SIZE);
    if (!lines)
        return GetLastError();
    wsprintfA(work, "EHLO %s", name);
    c->Lines = lines;
    DWORD result = SmtpCommand(c, work, "250", SMTP_ERR_HELO, timeoutMs);
    c->Lines = NULL;
    *offers = result == 0 ? SmtpOffers(lines) : 0;
    LocalFree(lines);
    return result;
}

/* Handshake and certificate check: nothing else goes out before both. A
 * host that closes or aborts the connection meanwhile leaves the letter
 * waiting, as at any other step. */
DWORD SmtpSecureStart(SMTP_CONNECTION *c, LPCSTR host, DWORD timeoutMs, DWORD closedCode)
{
    SmtpTransportDeadline(c, timeoutMs);
    DWORD result = SmtpTlsStart(c, host);
    if (result == SMTP_TLS_CLOSED || SmtpIsReset(result))
        return closedCode;
    if (result == 0)
        result = SmtpCertCheck(&c->Tls, host);
    return result;
}

static DWORD SubmitStartTls(SMTP_CONNECTION *c, LPCSTR host, DWORD timeoutMs, DWORD offers)
{
    if (!(offers & SMTP_OFFERS_STARTTLS))
        return SmtpFail(SMTP_ERR_STARTTLS, "Reason: its reply to EHLO does not list STARTTLS.");
    DWORD result = SmtpCommand(c, "STARTTLS", "220", SMTP_ERR_STARTTLS, timeoutMs);
    result = SubmitRefused(c, result);
    if (result)
        return result;
    /* Bytes after the 220 came before the handshake, so anyone on the path
     * could have put them there: they must never pass as the host's. */
    if (c->ReceiveStart != c->ReceiveEnd)
        return SmtpFail(SMTP_ERR_STARTTLS, "Reason: the host sent more after its STARTTLS reply.");
    return SmtpSecureStart(c, host, timeoutMs, SMTP_ERR_TRANSFER);
}

/* One step of the login: the line goes out, and the buffers that held it
 * are wiped at once. */
static DWORD SubmitLoginLine(SMTP_CONNECTION *c, char *line, LPCSTR expected, DWORD timeoutMs)
{
    DWORD result = SmtpCommand(c, line, expected, SMTP_ERR_AUTH, timeoutMs);
    SecureZeroMemory(line, SUBMIT_LOGIN_ROOM);
    SecureZeroMemory(c->Send, sizeof c->Send);
    return SubmitRefused(c, result);
}

static DWORD SubmitLogin(SMTP_CONNECTION *c, const SMTP_SETTINGS *settings, DWORD timeoutMs,
                         DWORD offers)
{
    /* Credentials only ever go out under TLS. */
    if (!c->Tls.Ready)
        return SmtpFail(SMTP_ERR_AUTH, "Reason: the connection is not encrypted.");
    if (!(offers & (SMTP_OFFERS_AUTH_PLAIN | SMTP_OFFERS_AUTH_LOGIN)))
        return SmtpFail(SMTP_ERR_AUTH, "Reason: the host offers no login this client speaks "
                                       "(AUTH PLAIN or LOGIN).");
    char *line = (char *)LocalAlloc(LPTR, SUBMIT_LOGIN_ROOM);
    char *encoded = (char *)LocalAlloc(LPTR, SUBMIT_LOGIN_ROOM);
    DWORD result = line && encoded ? 0 : GetLastError();
    LPCSTR password = settings->Password ? settings->Password : "";

    if (result == 0 && (offers & SMTP_OFFERS_AUTH_PLAIN)) {
        if (!SmtpAuthPlain(settings->User, password, encoded, SUBMIT_LOGIN_ROOM - 16))
            result = SmtpFail(SMTP_ERR_SETTINGS, "Reason: the user name or password is too long.");
        if (result == 0) {
            wsprintfA(line, "AUTH PLAIN %s", encoded);
            result = SubmitLoginLine(c, line, "235", timeoutMs);
        }
    } else if (result == 0) {
        lstrcpyA(line, "AUTH LOGIN");
        result = SubmitLoginLine(c, line, "334", timeoutMs);
        const BYTE *user = (const BYTE *)settings->User;
        if (result == 0 && !SmtpBase64(user, lstrlenA(settings->User), line, SUBMIT_LOGIN_ROOM))
            result = SmtpFail(SMTP_ERR_SETTINGS, "Reason: the user name is too long.");
        if (result == 0)
            result = SubmitLoginLine(c, line, "334", timeoutMs);
        if (result == 0 &&
            !SmtpBase64((const BYTE *)password, lstrlenA(password), line, SUBMIT_LOGIN_ROOM))
            result = SmtpFail(SMTP_ERR_SETTINGS, "Reason: the password is too long.");
        if (result == 0)
            result = SubmitLoginLine(c, line, "235", timeoutMs);
    }

    if (encoded) {
        SecureZeroMemory(encoded, SUBMIT_LOGIN_ROOM);
        LocalFree(encoded);
    }
    if (line) {
        SecureZeroMemory(line, SUBMIT_LOGIN_ROOM);
        LocalFree(line);
    }
    return result;
}

DWORD SmtpSubmission(SMTP_CONNECTION *c, char *work, const SMTP_LETTER *letter, LPCSTR name)
{
    const SMTP_SETTINGS *settings = letter->Settings;
    DWORD timeoutMs = letter->Deadlines.CommandMs;
    DWORD offers = 0;
    DWORD result = SubmitEhlo(c, work, name, timeoutMs, &offers);
    if (result == 0 && settings->Security == SMTP_SECURITY_STARTTLS) {
        result = SubmitStartTls(c, letter->Host, timeoutMs, offers);
        /* What was offered before TLS counts for nothing after it. */
        if (result == 0)
            result = SubmitEhlo(c, work, name, timeoutMs, &offers);
    }
    if (result == 0 && settings->User[0])
        result = SubmitLogin(c, settings, timeoutMs, offers);
    return result;
}
