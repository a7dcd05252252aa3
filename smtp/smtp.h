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

#define SMTP_TRAILER_SIZE    4096    /* the fixed trailer, zero-filled */
#define SMTP_WORK_SIZE       16384   /* command lines and the header block */
#define SMTP_REPLY_SIZE      1024    /* one reply line without CR and LF */
#define SMTP_ADDRESS_LIMIT   127     /* a sender or recipient before reduction */
#define SMTP_HEADER_LINE     1024    /* one formatted header line, NUL included */
#define SMTP_HELO_FALLBACK   "KESTRANE"

/* What a dialogue that hit a processor fault reports. A fault comes from
 * the letter's data or a defect, so retrying cannot help: the code is not a
 * passing one and the worker reports the letter and gives it up. */
#define SMTP_FAULT_RESULT    ERROR_NOACCESS

/* Checks the letter, supplies "(no subject)" and the trailer, and runs the
 * dialogue with a 30-second receive time-out. 0 when the host accepted the
 * letter; ERROR_INVALID_PARAMETER (87) for an empty host, to, sender or
 * text, or for a CR or LF in host, sender, to or subject, before any
 * connection is made. */
DWORD MailSend(LPCSTR host, LPCSTR sender, LPCSTR to, LPCSTR subject, LPCSTR text);

/* The whole dialogue, inside the fault guard; the socket and the working
 * buffer are released on every way out. A host closing the connection
 * while a reply is awaited fails the step as SmtpCommand says. */
DWORD SmtpSend(LPCSTR host, LPCSTR sender, LPCSTR to, LPCSTR subject, LPCSTR text,
               LPCSTR trailer, DWORD timeoutSeconds);

/* Sends command and CR LF (nothing when command is empty), then, when
 * expected is not empty, reads the reply one byte per receive call. 0 when
 * the final line begins with expected; failureCode when it does not or when
 * it is longer than a reply line holds; the socket error code of a failed
 * send or receive (WSAETIMEDOUT after the receive time-out). A connection
 * closed by the host while the reply is awaited, in order or by a reset,
 * gives SMTP_ERR_CONNECT when failureCode is SMTP_ERR_CONNECT and
 * SMTP_ERR_TRANSFER otherwise: both make the worker keep the letter. A
 * command holding CR or LF is not sent and gives ERROR_INVALID_PARAMETER. */
DWORD SmtpCommand(SOCKET s, LPCSTR command, LPCSTR expected, DWORD failureCode);

/* True for the socket errors of a connection the host aborted. */
inline BOOL SmtpIsReset(DWORD code)
{
    return code == WSAECONNRESET || code == WSAECONNABORTED;
}

/* One "RCPT TO: " per address of a list separated by "," or ";" (empty
 * pieces skipped), each expecting 250. 0 or the first failure's code. */
DWORD SmtpRecipients(SOCKET s, LPCSTR list);

/* Sends text and CR LF between the DATA reply and the end-of-data line,
 * doubling a period that begins a line. *lineStart carries, across calls,
 * whether the next byte begins a line; it starts TRUE after the DATA reply.
 * 0 or the socket error code. */
DWORD SmtpSendData(SOCKET s, LPCSTR text, BOOL *lineStart);

/* Sends all bytes; 0 or the socket error code. */
DWORD SmtpSendAll(SOCKET s, const char *data, int length);

/* Resolves host (a dotted IPv4 address or a name), creates the socket with
 * its receive time-out and connects to port 25. The socket is stored in *s
 * as soon as it exists, so the caller closes it on every way out.
 * 0 or the socket error code. */
DWORD SmtpConnect(LPCSTR host, DWORD timeoutSeconds, volatile SOCKET *s);

/* Builds the header block (without the closing empty line) into buffer,
 * which holds SMTP_WORK_SIZE bytes. */
void  SmtpHeaderBlock(LPSTR buffer, LPCSTR sender, LPCSTR to, LPCSTR subject);

/* Reduces a mailbox text to its bare address, in place; returns text. A
 * text without an at sign is left unchanged. */
LPSTR MailExtractAddress(LPSTR text);

/* Appends the X-Sender-Host and X-Sender-Logon lines to the text in buffer
 * (room for 600 more bytes); a line whose information is missing is left
 * out. */
void  MailSenderHeaders(LPSTR buffer);

#endif
