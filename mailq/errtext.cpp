/* One line of English text for any mail status code: the library's own
 * SMTP codes, the Windows Sockets codes a delivery meets, and the system's
 * texts for everything else. */
#include "mailq.h"
#include "smtp/smtp.h"

#define ERRTEXT_WORK_SIZE      1024
#define ERRTEXT_WINSOCK_FIRST  10004
#define ERRTEXT_WINSOCK_LAST   11004

typedef struct ERRTEXT_ENTRY {
    DWORD Code;
    LPCSTR Text;
} ERRTEXT_ENTRY;

static const ERRTEXT_ENTRY errTextTable[] = {
    {0, "Mail operation completed successfully."},
    {10035, "Winsock: Blocking error."},
    {10036, "Winsock: Blocking error."},
    {10051, "Winsock: Destination network unreachable."},
    {10060, "Winsock: Transaction timed out."},
    {10061, "Winsock: Destination host refused connection."},
    {10065, "Winsock: Destination host unreachable."},
    {10091, "Winsock: Socket subsystem not ready."},
    {10092, "Winsock: Socket version not supported."},
    {11001, "Winsock: Host not found."},
    {SMTP_ERR_RCPT, "The SMTP host rejected one or more recipients."},
    {SMTP_ERR_CONNECT, "The SMTP host did not respond to connection attempt."},
    {SMTP_ERR_HELO, "The SMTP host rejected the HELO command."},
    {SMTP_ERR_FROM, "The SMTP host rejected the sender email address."},
    {SMTP_ERR_DATA, "The SMTP host rejected the DATA command."},
    {SMTP_ERR_TRANSFER, "The SMTP host disconnected unexpectedly during mail transfer."},
    {SMTP_ERR_DEFERRED, "The SMTP host refused the letter for now (temporary error)."},
    {SMTP_ERR_REJECTED, "The SMTP host rejected the letter."},
    {SMTP_ERR_TLS, "The TLS handshake with the SMTP host failed."},
    {SMTP_ERR_CERT, "The SMTP host's certificate is not trusted."},
    {SMTP_ERR_STARTTLS, "The SMTP host does not offer STARTTLS, which the settings require."},
    {SMTP_ERR_AUTH, "The SMTP host refused the login."},
    {SMTP_ERR_SETTINGS, "The SMTP settings cannot be used."},
    {SMTP_ERR_PARTIAL, "The SMTP host rejected one or more recipients; the others received the letter."},
};

/* The system's text on one line; FALSE when the system has none. Inserts
 * are left as they are: there are no arguments to put in them. */
static BOOL ErrTextFromSystem(DWORD code, char *work)
{
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL,
                             code, 0, work, ERRTEXT_WORK_SIZE, NULL);
    if (n == 0)
        return FALSE;
    work[ERRTEXT_WORK_SIZE - 1] = '\0';
    for (char *p = work; *p; p++)
        if (*p == '\r' || *p == '\n' || *p == '\t')
            *p = ' ';
    return TRUE;
}

BOOL MailErrorText(DWORD code, LPSTR buffer, DWORD capacity)
{
    if (capacity == 0 || IsBadWritePtr(buffer, capacity)) {
        SetLastError(ERROR_BAD_ARGUMENTS);
        return FALSE;
    }
    char *work = (char *)LocalAlloc(LPTR, ERRTEXT_WORK_SIZE);
    if (!work)
        return FALSE;

    LPCSTR text = NULL;
    for (size_t i = 0; i < sizeof errTextTable / sizeof errTextTable[0] && !text; i++)
        if (errTextTable[i].Code == code)
            text = errTextTable[i].Text;
    /* The reason or the server's reply this thread's last dialogue kept
     * for its failure: what the administrator must act on. */
    char detail[SMTP_DETAIL_SIZE];
    if (text && MailFailureDetail(code, detail, sizeof detail)) {
        wsprintfA(work, "%s %s", text, detail);
        text = work;
    }
    if (!text) {
        if (code >= ERRTEXT_WINSOCK_FIRST && code <= ERRTEXT_WINSOCK_LAST)
            wsprintfA(work, "Winsock: Internal error %d.", (int)code);
        else if (!ErrTextFromSystem(code, work))
            /* Unsigned: a code is a 32-bit unsigned value. */
            wsprintfA(work, "Undefined error: %lu", (unsigned long)code);
        text = work;
    }

    lstrcpynA(buffer, text, (int)(capacity > 0x7FFFFFFF ? 0x7FFFFFFF : capacity));
    LocalFree(work);
    return TRUE;
}
