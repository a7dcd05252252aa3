/* The header block of a letter: envelope lines as written by the user,
 * where it came from, which program sent it, when, its identifier, and the
 * MIME lines of a text with 8-bit bytes. */
#include "smtp.h"
#include "mailq/mailq.h"

#define HEADER_ENCODED_ROOM 3072   /* an encoded value may be 3 times longer */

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

/* A header line whose value may hold 8-bit bytes: as encoded words then
 * (addresses as they are), else as written. */
static void HeaderLineEncoded(char **end, LPCSTR label, LPCSTR value, BOOL addresses, char *room)
{
    if (!room || !MailHas8Bit(value)) {
        HeaderLine(end, label, value);
        return;
    }
    if (addresses)
        MailEncodeAddresses(value, room, HEADER_ENCODED_ROOM - 64);
    else
        MailEncodeWords(value, room, HEADER_ENCODED_ROOM - 64);
    HeaderLineIn(end, label, room, HEADER_ENCODED_ROOM);
}

void SmtpHeaderBlock(LPSTR buffer, LPCSTR sender, LPCSTR to, LPCSTR subject, LPCSTR localName,
                     BOOL mime)
{
    char *encoded = (char *)LocalAlloc(LPTR, HEADER_ENCODED_ROOM);
    char value[SMTP_HEADER_LINE];
    char *end = buffer;
    *end = '\0';
    HeaderLineEncoded(&end, "From", sender, TRUE, encoded);
    HeaderLineEncoded(&end, "To", to, TRUE, encoded);
    HeaderLineEncoded(&end, "Subject", subject, FALSE, encoded);
    HeaderLineEncoded(&end, "Errors-to", sender, TRUE, encoded);
    HeaderLineEncoded(&end, "Reply-to", sender, TRUE, encoded);
    /* The sender lines carry the account's name, which may be 8-bit. */
    char *senderLines = end;
    MailSenderHeaders(end);
    end += lstrlenA(end);
    if (encoded && MailHas8Bit(senderLines)) {
        char *logon = strstr(senderLines, "X-Sender-Logon: ");
        if (logon) {
            lstrcpynA(value, logon + 16, sizeof value);
            value[lstrlenA(value) - 2] = '\0';   /* its CR LF */
            end = logon;
            HeaderLineEncoded(&end, "X-Sender-Logon", value, FALSE, encoded);
        }
    }
    HeaderLineEncoded(&end, "X-Original-Sender", sender, TRUE, encoded);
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
