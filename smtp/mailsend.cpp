/* The entry of the SMTP client: checks the letter, supplies the defaults
 * and the fixed trailer, and runs the dialogue. */
#include "smtp.h"

#define MAILSEND_SCRATCH_SIZE 1024
#define MAILSEND_NO_SUBJECT   "(no subject)"

/* A line of 80 spaces and a line of 220 spaces after the text. */
static void MailBuildTrailer(char *trailer)
{
    // Writes 80 + 2 + 220 + 2 = 304 bytes and no NUL; the caller's zero-filled block ends the
    // string.
    char *p = trailer;
    memset(p, ' ', 80);
    p += 80;
    *p++ = '\r';
    *p++ = '\n';
    memset(p, ' ', 220);
    p += 220;
    *p++ = '\r';
    *p++ = '\n';
}

// NULL is tested before the first byte is read; a text of blanks counts as present.
static BOOL MailIsEmpty(LPCSTR text)
{
    return !text || !*text;
}

DWORD MailSendReport(LPCSTR host, LPCSTR sender, LPCSTR to, LPCSTR subject, LPCSTR text,
                     SMTP_REFUSALS *refusals)
{
    DWORD result = 0;
    // Cleared before any check, so an early failure leaves zero counts, not stale ones.
    if (refusals)
        memset(refusals, 0, sizeof *refusals);
    char *trailer = (char *)LocalAlloc(LPTR, SMTP_TRAILER_SIZE);
    char *scratch = (char *)LocalAlloc(LPTR, MAILSEND_SCRATCH_SIZE);
    if (!trailer || !scratch)
        result = GetLastError();

    if (result == 0) {
        MailBuildTrailer(trailer);
        if (MailIsEmpty(host) || MailIsEmpty(to) || MailIsEmpty(sender) || MailIsEmpty(text))
            result = ERROR_INVALID_PARAMETER;
    }
    if (result == 0) {
        if (MailIsEmpty(subject)) {
            lstrcpyA(scratch, MAILSEND_NO_SUBJECT);
            // The letter will point into scratch, which must therefore outlive SmtpSendLetter.
            subject = scratch;
        }
        SMTP_LETTER letter;
        SmtpMakeLetter(&letter, host, sender, to, subject, text, trailer, SMTP_TIMEOUT_SECONDS);
        // Set after SmtpMakeLetter, which fills in a letter with no refusals list.
        letter.Refusals = refusals;
        result = SmtpSendLetter(&letter);
    }

    // Failures above only set result, so every path reaches these releases.
    if (scratch)
        LocalFree(scratch);
    if (trailer)
        LocalFree(trailer);
    return result;
}

DWORD MailSend(LPCSTR host, LPCSTR sender, LPCSTR to, LPCSTR subject, LPCSTR text)
{
    // Without a list, a partly refused letter still returns 0.
    return MailSendReport(host, sender, to, subject, text, NULL);
}
