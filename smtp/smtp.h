/*
 * SMTP client: delivers one letter per connection to one host on TCP port
 * 25 with the plain commands of RFC 821. Windows Sockets 1.1 must have been
 * started by the caller. Results are mail status codes (mailq/mailq.h).
 */
#ifndef TSLY_SMTP_H
#define TSLY_SMTP_H

#include <winsock.h>
#include <windows.h>
#define SECURITY_WIN32
#include <security.h>
#include <schannel.h>
#include <wincrypt.h>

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

/* ---- Submission: TLS and login (opt-in settings) ---- */

#define SMTP_SECURITY_NONE     0   /* "None": plain, as on port 25 */
#define SMTP_SECURITY_STARTTLS 1   /* "STARTTLS", as on port 587 */
#define SMTP_SECURITY_TLS      2   /* "TLS": implicit, as on port 465 */

#define SMTP_USER_ROOM   256
#define SMTP_HOST_ROOM   256
#define SMTP_DETAIL_SIZE 512

/* A connection closed by the peer under TLS (the socket's recv gave 0). */
#define SMTP_TLS_CLOSED  WSAEDISCON

/* What the dialogue needs beyond the letter. Password is the clear text
 * from the data-protection blob, owned by the record and wiped by
 * SmtpFreeSettings. */
typedef struct SMTP_SETTINGS {
    DWORD Port;
    DWORD Security;
    char  User[SMTP_USER_ROOM];
    LPSTR Password;
} SMTP_SETTINGS;

/* Reads "SMTP Port" (REG_DWORD, default 25), "SMTP Security" (REG_SZ
 * "None", "STARTTLS" or "TLS", any case; default "None"), "SMTP User" and,
 * when a user is set, the "SMTP Password" blob from keyName (a parameter
 * store key name; NULL for the Parameters key). 0, or SMTP_ERR_SETTINGS
 * with the detail kept: an unknown security word, a port outside 1 to
 * 65535, a user with security "None" (credentials only ever go over TLS),
 * a user without a readable password. The record is
 * filled either way; release it with SmtpFreeSettings. */
DWORD SmtpReadSettings(LPCSTR keyName, SMTP_SETTINGS *settings);
void  SmtpFreeSettings(SMTP_SETTINGS *settings);

/* The dialogue with the given settings (NULL: plain on port 25). Plain
 * settings give the same bytes on the wire as SmtpSend. */
DWORD SmtpSendWith(const SMTP_SETTINGS *settings, LPCSTR host, LPCSTR sender, LPCSTR to,
                   LPCSTR subject, LPCSTR text, LPCSTR trailer, DWORD timeoutSeconds);

/* Failure details: the calling thread's last dialogue keeps one line for
 * the code it failed with (a certificate's fault, the server's reply).
 * SmtpFail formats it (wsprintf rules) and returns code; SmtpClearDetail
 * forgets it. MailFailureDetail copies it into buffer (capacity bytes) and
 * returns TRUE only when it belongs to code. */
DWORD SmtpFail(DWORD code, LPCSTR format, ...);
void  SmtpClearDetail(void);
BOOL  MailFailureDetail(DWORD code, LPSTR buffer, DWORD capacity);

/* Base64 of length bytes into out (capacity bytes, NUL-terminated).
 * Returns the text's length, or 0 when it does not fit. */
int   SmtpBase64(const BYTE *data, int length, LPSTR out, int capacity);

/* The argument of "AUTH PLAIN": base64 of NUL, user, NUL, password. The
 * same return as SmtpBase64. */
int   SmtpAuthPlain(LPCSTR user, LPCSTR password, LPSTR out, int capacity);

/* What an EHLO reply offers: lines is the whole reply, one line after the
 * other, each ending with LF (CR dropped). */
#define SMTP_OFFERS_STARTTLS   0x1
#define SMTP_OFFERS_AUTH_PLAIN 0x2
#define SMTP_OFFERS_AUTH_LOGIN 0x4
DWORD SmtpOffers(LPCSTR lines);

/* One TLS session over a connected socket. */
typedef struct SMTP_TLS {
    CredHandle Credentials;
    CtxtHandle Context;
    BOOL HaveCredentials;
    BOOL HaveContext;
    BOOL Ready;
    SecPkgContext_StreamSizes Sizes;
    char *Buffer;        /* bytes received, not yet decrypted */
    DWORD Received;
    char *Plain;         /* the last record's data, not yet handed out */
    DWORD PlainLength;
    DWORD PlainOffset;
    char *Out;           /* one record being encrypted */
} SMTP_TLS;

/* The handshake for host (also the name sent to the server) with TLS 1.2.
 * 0; SMTP_ERR_TLS with the detail kept when the platform fails it; a socket
 * error code, or SMTP_TLS_CLOSED when the host closes the connection. The
 * certificate is not checked here. Release with SmtpTlsEnd on every way
 * out, also after a failure. */
DWORD SmtpTlsStart(SMTP_TLS *tls, SOCKET s, LPCSTR host);

/* Encrypts and sends all bytes. 0, SMTP_ERR_TLS or the socket error code. */
DWORD SmtpTlsSend(SMTP_TLS *tls, SOCKET s, const char *data, int length);

/* Up to size decrypted bytes into data, *got of them (at least one on
 * success). 0, SMTP_TLS_CLOSED at the end of the connection, SMTP_ERR_TLS,
 * or the socket error code. */
DWORD SmtpTlsReceive(SMTP_TLS *tls, SOCKET s, char *data, int size, int *got);

/* TRUE while received bytes wait that the caller has not taken. */
BOOL  SmtpTlsPending(const SMTP_TLS *tls);

/* Sends close_notify when the session was set up and s is valid, then
 * releases everything; the record may be started again. */
void  SmtpTlsEnd(SMTP_TLS *tls, SOCKET s);

/* Checks the certificate the server sent in the session: its chain up to
 * a root the machine trusts for server authentication, with no error but
 * the revocation check's "unknown" or "offline", and the SSL policy for
 * host. 0, or SMTP_ERR_CERT with the reason kept. */
DWORD SmtpCertCheck(SMTP_TLS *tls, LPCSTR host);

#endif
