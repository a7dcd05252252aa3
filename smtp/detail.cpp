/* The detail of the last failure: one line that says what the status code
 * alone cannot (the certificate's fault, the server's own reply), kept per
 * thread until the next dialogue on that thread, so that the status
 * callback, which runs on the delivering thread, can report it. */
#include "smtp.h"

static thread_local DWORD detailCode;
static thread_local char detailText[SMTP_DETAIL_SIZE];

DWORD SmtpFail(DWORD code, LPCSTR format, ...)
{
    char line[1024];  /* what one wvsprintfA call can write */
    va_list args;
    va_start(args, format);
    wvsprintfA(line, format, args);
    va_end(args);
    lstrcpynA(detailText, line, sizeof detailText);
    detailCode = code;
    return code;
}

void SmtpClearDetail(void)
{
    SecureZeroMemory(detailText, sizeof detailText);
    detailCode = 0;
}

BOOL MailFailureDetail(DWORD code, LPSTR buffer, DWORD capacity)
{
    if (code == 0 || code != detailCode || !detailText[0] || capacity == 0)
        return FALSE;
    lstrcpynA(buffer, detailText, (int)(capacity > SMTP_DETAIL_SIZE ? SMTP_DETAIL_SIZE : capacity));
    return TRUE;
}
