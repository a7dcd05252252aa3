/* The header block of a letter: envelope lines as written by the user,
 * where it came from, which program sent it, when, its identifier, and the
 * MIME lines of a text with 8-bit bytes. */
#include "smtp.h"
#include "mailq/mailq.h"

#define HEADER_ENCODED_ROOM 4096   /* an encoded subject may be 3 times longer */

static LONG headerSerial;

/* Appends "label: value" and CR LF at *end. A line is cut to room - 1
 * bytes, but always keeps its CR LF, so that an overlong value can never
 * run into the next header line. */
static void HeaderLineIn(char **end, LPCSTR label, LPCSTR value, int lineRoom)
{
    int room = lineRoom - 1 - 2;  /* the NUL and the CR LF */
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

static void HeaderLine(char **end, LPCSTR label, LPCSTR value)
{
    HeaderLineIn(end, label, value, SMTP_HEADER_LINE);
}

/* RFC 5322 date of now in local time with its offset from UTC, such as
 * "Tue, 22 Dec 2026 07:46:27 +0200". */
static void HeaderDate(LPSTR out)
{
    static const char days[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char months[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    SYSTEMTIME utc, local;
    GetSystemTime(&utc);
    if (!SystemTimeToTzSpecificLocalTime(NULL, &utc, &local))
        local = utc;
    FILETIME u, l;
    SystemTimeToFileTime(&utc, &u);
    SystemTimeToFileTime(&local, &l);
    LONGLONG diff = (LONGLONG)(((ULONGLONG)l.dwHighDateTime << 32) | l.dwLowDateTime) -
                    (LONGLONG)(((ULONGLONG)u.dwHighDateTime << 32) | u.dwLowDateTime);
    LONG minutes = (LONG)(diff / 600000000LL);
    char sign = minutes < 0 ? '-' : '+';
    if (minutes < 0)
        minutes = -minutes;
    wsprintfA(out, "%s, %d %s %d %02d:%02d:%02d %c%02ld%02ld", days[local.wDayOfWeek % 7],
              local.wDay, months[(local.wMonth + 11) % 12], local.wYear, local.wHour,
              local.wMinute, local.wSecond, sign, minutes / 60, minutes % 60);
}

/* A message identifier no other letter has: the moment to the 100 ns, the
 * process and a serial within it, at the client's own name. */
static void HeaderMessageId(LPSTR out, LPCSTR localName)
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    LONG serial = InterlockedIncrement(&headerSerial);
    wsprintfA(out, "<%08lX%08lX.%lX.%lX@%s>", now.dwHighDateTime, now.dwLowDateTime,
              GetCurrentProcessId(), (DWORD)serial, localName);
}

void SmtpHeaderBlock(LPSTR buffer, LPCSTR sender, LPCSTR to, LPCSTR subject, LPCSTR localName,
                     BOOL mime)
{
    char *encoded = (char *)LocalAlloc(LPTR, HEADER_ENCODED_ROOM);
    char value[SMTP_HEADER_LINE];
    char *end = buffer;
    *end = '\0';
    HeaderLine(&end, "From", sender);
    HeaderLine(&end, "To", to);
    if (encoded && MailHas8Bit(subject))
        HeaderLineIn(&end, "Subject", MailEncodeWords(subject, encoded, HEADER_ENCODED_ROOM - 16),
                     HEADER_ENCODED_ROOM);
    else
        HeaderLine(&end, "Subject", subject);
    HeaderLine(&end, "Errors-to", sender);
    HeaderLine(&end, "Reply-to", sender);
    MailSenderHeaders(end);
    end += lstrlenA(end);
    HeaderLine(&end, "X-Original-Sender", sender);
    HeaderLine(&end, "X-Mailer", MailerName);
    HeaderLine(&end, "X-Mailer-Version", MailerVersion);
    HeaderDate(value);
    HeaderLine(&end, "Date", value);
    HeaderMessageId(value, localName);
    HeaderLine(&end, "Message-ID", value);
    if (mime) {
        HeaderLine(&end, "MIME-Version", "1.0");
        wsprintfA(value, "text/plain; charset=%s", MailCharset());
        HeaderLine(&end, "Content-Type", value);
        HeaderLine(&end, "Content-Transfer-Encoding", "quoted-printable");
    }
    if (encoded)
        LocalFree(encoded);
}
