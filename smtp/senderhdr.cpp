/* The X-Sender-Host and X-Sender-Logon header lines: where the letter was
 * written and by which account. */
#include "smtp.h"

#define SENDER_NAME_ROOM 256   /* 255 characters and the NUL */

void MailSenderHeaders(LPSTR buffer)
{
    char name[SENDER_NAME_ROOM];
    char *end = buffer + lstrlenA(buffer);

    SMTP_LOCAL_HOST host;
    SmtpLocalHost(&host);
    if (host.Resolved)
        end += wsprintfA(end, "X-Sender-Host: %s (%s)\r\n", host.Official, inet_ntoa(host.Address));

    DWORD size = sizeof name;
    if (GetUserNameA(name, &size))
        wsprintfA(end, "X-Sender-Logon: %s\r\n", name);
}
