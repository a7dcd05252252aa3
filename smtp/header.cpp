/* The header block of a letter: envelope lines as written by the user,
 * where it came from, and which program sent it. Nothing else: no date,
 * no message identifier, no MIME lines. */
#include "smtp.h"
#include "mailq/mailq.h"

/* Appends "label: value" and CR LF at *end. A line is cut to what one
 * formatting call yields, but always keeps its CR LF, so that an overlong
 * value can never run into the next header line. */
static void HeaderLine(char **end, LPCSTR label, LPCSTR value)
{
    int room = SMTP_HEADER_LINE - 1 - 2;  /* the NUL and the CR LF */
    char *p = *end;
    lstrcpynA(p, label, room + 1);
    p += lstrlenA(p);
    room -= (int)(p - *end);
    if (room > 2) {
        lstrcpyA(p, ": ");
        p += 2;
        room -= 2;
        lstrcpynA(p, value ? value : "", room + 1);
        p += lstrlenA(p);
    }
    lstrcpyA(p, "\r\n");
    *end = p + 2;
}

void SmtpHeaderBlock(LPSTR buffer, LPCSTR sender, LPCSTR to, LPCSTR subject)
{
    char *end = buffer;
    *end = '\0';
    HeaderLine(&end, "From", sender);
    HeaderLine(&end, "To", to);
    HeaderLine(&end, "Subject", subject);
    HeaderLine(&end, "Errors-to", sender);
    HeaderLine(&end, "Reply-to", sender);
    MailSenderHeaders(end);
    end += lstrlenA(end);
    HeaderLine(&end, "X-Original-Sender", sender);
    HeaderLine(&end, "X-Mailer", MailerName);
    HeaderLine(&end, "X-Mailer-Version", MailerVersion);
}
