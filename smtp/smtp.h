/*
 * SMTP client: delivers one letter per connection to one host on TCP port
 * 25 with the plain commands of RFC 821. Windows Sockets 1.1 must have been
 * started by the caller. Results are mail status codes (mailq/mailq.h).
 */
#ifndef TSLY_SMTP_H
#define TSLY_SMTP_H

#include <winsock.h>
#include <windows.h>

#define SMTP_PORT            25
#define SMTP_TIMEOUT_SECONDS 30

DWORD MailSend(LPCSTR host, LPCSTR sender, LPCSTR to, LPCSTR subject, LPCSTR text);
DWORD SmtpSend(LPCSTR host, LPCSTR sender, LPCSTR to, LPCSTR subject, LPCSTR text,
               LPCSTR trailer, DWORD timeoutSeconds);
DWORD SmtpCommand(SOCKET s, LPCSTR command, LPCSTR expected, DWORD failureCode);
DWORD SmtpRecipients(SOCKET s, LPCSTR list);
LPSTR MailExtractAddress(LPSTR text);
void  MailSenderHeaders(LPSTR buffer);

#endif
