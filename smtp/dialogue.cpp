/* The SMTP dialogue for one letter: greeting, HELO, MAIL FROM, RCPT TO,
 * DATA, header block, text, trailer, end of data, QUIT. The first failing
 * step ends it with its code, and no QUIT follows a failure. */
#include "smtp.h"
#include "mailq/mailq.h"

#define DIALOGUE_COMMAND_MIN_MS     1000
#define DIALOGUE_COMMAND_MAX_MS     120000
#define DIALOGUE_COMMAND_DEFAULT_MS 30000

/* A CR or LF in a setting would end a command line early and let the rest
 * of the setting through as a command of its own, or as a header line. */
static BOOL DialogueHasLineBreak(LPCSTR text)
{
    for (; text && *text; text++)
        if (*text == '\r' || *text == '\n')
            return TRUE;
    return FALSE;
}

void SmtpDefaultDeadlines(SMTP_DEADLINES *deadlines, DWORD timeoutSeconds)
{
    DWORD ms = DIALOGUE_COMMAND_DEFAULT_MS;
    if (timeoutSeconds >= DIALOGUE_COMMAND_MAX_MS / 1000)
        ms = DIALOGUE_COMMAND_MAX_MS;
    else if (timeoutSeconds > 0)
        ms = timeoutSeconds * 1000 < DIALOGUE_COMMAND_MIN_MS ? DIALOGUE_COMMAND_MIN_MS
                                                             : timeoutSeconds * 1000;
    deadlines->ConnectMs = SMTP_CONNECT_MS;
    deadlines->CommandMs = ms;
    deadlines->DataSendMs = SMTP_DATA_SEND_MS;
    deadlines->EndOfDataMs = SMTP_END_OF_DATA_MS;
}

/* The text and the trailer, quoted-printable when the text holds 8-bit
 * bytes (the header block then says so). */
static DWORD DialogueSendBody(SMTP_CONNECTION *c, LPCSTR text, LPCSTR trailer, BOOL mime,
                              BOOL *lineStart, DWORD timeoutMs)
{
    DWORD result = 0;
    LPSTR encodedText = NULL, encodedTrailer = NULL;
    if (mime) {
        encodedText = MailQuotedPrintable(text);
        encodedTrailer = MailQuotedPrintable(trailer);
        if (!encodedText || !encodedTrailer)
            result = GetLastError();
    }
    if (result == 0)
        result = SmtpSendData(c, mime ? encodedText : text, lineStart, timeoutMs);
    if (result == 0)
        result = SmtpSendData(c, mime ? encodedTrailer : trailer, lineStart, timeoutMs);
    if (encodedText)
        LocalFree(encodedText);
    if (encodedTrailer)
        LocalFree(encodedTrailer);
    return result;
}

static DWORD DialogueRun(SMTP_CONNECTION *c, char *work, const SMTP_LETTER *letter)
{
    const SMTP_DEADLINES *d = &letter->Deadlines;
    LPCSTR trailer = letter->Trailer ? letter->Trailer : "";
    if (DialogueHasLineBreak(letter->Host) || DialogueHasLineBreak(letter->Sender) ||
        DialogueHasLineBreak(letter->To) || DialogueHasLineBreak(letter->Subject))
        return ERROR_INVALID_PARAMETER;

    /* Without settings, or with plain ones and no login, every byte is
     * that of the plain dialogue. */
    const SMTP_SETTINGS *settings = letter->Settings;
    BOOL submission = settings && (settings->Security != SMTP_SECURITY_NONE || settings->User[0]);
    WORD port = settings ? (WORD)settings->Port : (WORD)SMTP_PORT;
    DWORD result = SmtpTransportConnect(c, letter->Host, port, d->ConnectMs);
    if (result)
        return result;

    /* Implicit TLS: the handshake and the certificate check come before
     * the greeting. */
    if (submission && settings->Security == SMTP_SECURITY_TLS) {
        result = SmtpSecureStart(c, letter->Host, d->CommandMs, SMTP_ERR_CONNECT);
        if (result)
            return result;
    }

    result = SmtpCommand(c, NULL, "220", SMTP_ERR_CONNECT, d->CommandMs);
    if (result)
        return result;

    char name[SMTP_NAME_SIZE];
    SmtpLocalName(c->Socket, name);
    if (submission) {
        result = SmtpSubmission(c, work, letter, name);
    } else {
        wsprintfA(work, "HELO %s", name);
        result = SmtpCommand(c, work, "250", SMTP_ERR_HELO, d->CommandMs);
    }
    if (result)
        return result;

    char address[SMTP_ADDRESS_LIMIT + 1];
    lstrcpynA(address, letter->Sender, sizeof address);
    wsprintfA(work, "MAIL FROM:<%s>", MailExtractAddress(address));
    result = SmtpCommand(c, work, "250", SMTP_ERR_FROM, d->CommandMs);
    if (result)
        return result;

    result = SmtpRecipients(c, letter->To, d->CommandMs, letter->Refusals);
    if (result)
        return result;

    result = SmtpCommand(c, "DATA", "354", SMTP_ERR_DATA, d->CommandMs);
    if (result)
        return result;

    /* The header block's own CR LF is the empty line that ends it. */
    BOOL mime = MailHas8Bit(letter->Text) || MailHas8Bit(trailer);
    BOOL lineStart = TRUE;
    SmtpHeaderBlock(work, letter->Sender, letter->To, letter->Subject, name, mime);
    result = SmtpSendData(c, work, &lineStart, d->DataSendMs);
    if (result == 0)
        result = DialogueSendBody(c, letter->Text, trailer, mime, &lineStart, d->DataSendMs);
    /* A host that aborts while the letter goes out has not taken it. */
    if (SmtpIsReset(result))
        return SMTP_ERR_TRANSFER;
    if (result)
        return result;

    result = SmtpCommand(c, ".", "250", SMTP_ERR_TRANSFER, d->EndOfDataMs);
    if (result)
        return result;

    /* Taken for the others: the refusals' detail now belongs to the report
     * of a delivered letter. */
    char refused[SMTP_DETAIL_SIZE];
    if (MailFailureDetail(SMTP_ERR_RCPT, refused, sizeof refused))
        SmtpFail(SMTP_ERR_PARTIAL, "%s", refused);

    /* The letter is taken: QUIT is a courtesy, and whatever it meets
     * changes nothing. */
    SmtpCommand(c, "QUIT", NULL, 0, SMTP_QUIT_MS);
    return 0;
}

DWORD SmtpSendLetter(const SMTP_LETTER *letter)
{
    if (letter->Refusals)
        memset(letter->Refusals, 0, sizeof *letter->Refusals);
    SmtpClearDetail();
    char *work = (char *)LocalAlloc(LPTR, SMTP_WORK_SIZE);
    SMTP_CONNECTION *c = (SMTP_CONNECTION *)LocalAlloc(LPTR, sizeof(SMTP_CONNECTION));
    if (!work || !c) {
        DWORD code = GetLastError();
        if (work)
            LocalFree(work);
        if (c)
            LocalFree(c);
        return code;
    }
    SmtpTransportInit(c);

    /* Not run under the fault guard: a resume from a fault would skip the
     * unwinding of whatever the dialogue holds at that moment. */
    DWORD result = DialogueRun(c, work, letter);

    SmtpTransportClose(c);
    /* The buffers may have held the login. */
    SecureZeroMemory(c, sizeof *c);
    SecureZeroMemory(work, SMTP_WORK_SIZE);
    LocalFree(c);
    LocalFree(work);
    return result;
}

void SmtpMakeLetter(SMTP_LETTER *letter, LPCSTR host, LPCSTR sender, LPCSTR to, LPCSTR subject,
                    LPCSTR text, LPCSTR trailer, DWORD timeoutSeconds)
{
    memset(letter, 0, sizeof *letter);
    letter->Host = host;
    letter->Sender = sender;
    letter->To = to;
    letter->Subject = subject;
    letter->Text = text;
    letter->Trailer = trailer;
    SmtpDefaultDeadlines(&letter->Deadlines, timeoutSeconds);
}

DWORD SmtpSend(LPCSTR host, LPCSTR sender, LPCSTR to, LPCSTR subject, LPCSTR text,
               LPCSTR trailer, DWORD timeoutSeconds)
{
    return SmtpSendWith(NULL, host, sender, to, subject, text, trailer, timeoutSeconds, NULL);
}

DWORD SmtpSendWith(const SMTP_SETTINGS *settings, LPCSTR host, LPCSTR sender, LPCSTR to,
                   LPCSTR subject, LPCSTR text, LPCSTR trailer, DWORD timeoutSeconds,
                   SMTP_REFUSALS *refusals)
{
    SMTP_LETTER letter;
    SmtpMakeLetter(&letter, host, sender, to, subject, text, trailer, timeoutSeconds);
    letter.Settings = settings;
    letter.Refusals = refusals;
    return SmtpSendLetter(&letter);
}
