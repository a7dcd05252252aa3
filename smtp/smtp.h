/*
 * SMTP client: delivers one letter per connection to one host on TCP port
 * 25 with the plain commands of RFC 821, or, where the settings ask for it,
 * to a submission port with STARTTLS or implicit TLS and a login
 * (settings.cpp, submit.cpp, tls.cpp, cert.cpp). Windows Sockets 1.1 must
 * have been started by the caller. Results are mail status codes
 * (mailq/mailq.h).
 *
 * Layers, top down: the dialogue (dialogue.cpp, recipients.cpp) speaks in
 * commands and replies (command.cpp, reply.cpp, send.cpp); all of its
 * socket I/O goes through the transport (transport.cpp): a connection
 * record with the socket, the receive buffer and the step's deadline. A
 * layer below the dialogue (TLS) slots in at SmtpTransportSend and
 * SmtpTransportReceive, which go straight to the socket functions on a
 * plain connection.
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
#define SMTP_WORK_SIZE       32768   /* command lines and the header block */
#define SMTP_REPLY_SIZE      1024    /* one reply line without CR and LF */
#define SMTP_ADDRESS_LIMIT   127     /* a sender or recipient before reduction */
#define SMTP_HEADER_LINE     1024    /* one formatted header line, NUL included */
#define SMTP_NAME_SIZE       256     /* the name the client gives in HELO */

/* Deadlines (RFC 5321 section 4.5.3.2), each measured on a whole step. */
#define SMTP_CONNECT_MS      30000     /* connect */
#define SMTP_DATA_SEND_MS    180000    /* each send of the letter's text */
#define SMTP_END_OF_DATA_MS  600000    /* the reply to the end-of-data line */
#define SMTP_QUIT_MS         5000      /* QUIT after an accepted letter */

/* Buffers of a connection, and the most bytes one reply may take: a host
 * that streams a reply without end must not hold the delivery thread. */
#define SMTP_RECEIVE_SIZE    4096
#define SMTP_SEND_SIZE       16384
#define SMTP_REPLY_LIMIT     65536

/* Refused recipients kept with their replies; more are only counted. */
#define SMTP_REFUSALS_KEPT   16


/* One reply as read: the code of its final line (0 when the reply is not
 * well formed) and that line's text without CR and LF, cut to fit. */
typedef struct SMTP_REPLY {
    int  Code;
    char Text[SMTP_REPLY_SIZE];
} SMTP_REPLY;

#define SMTP_SECURITY_NONE     0   /* "None": plain, as on port 25 */
#define SMTP_SECURITY_STARTTLS 1   /* "STARTTLS", as on port 587 */
#define SMTP_SECURITY_TLS      2   /* "TLS": implicit, as on port 465 */

#define SMTP_USER_ROOM   256
#define SMTP_HOST_ROOM   256
#define SMTP_DETAIL_SIZE 512

/* A connection closed by the peer under TLS (the socket's recv gave 0). */
#define SMTP_TLS_CLOSED  WSAEDISCON
#define SMTP_LINES_SIZE  4096   /* the lines of one EHLO reply */

/* What the dialogue needs beyond the letter. Password is the clear text
 * from the data-protection blob, owned by the record and wiped by
 * SmtpFreeSettings. */
typedef struct SMTP_SETTINGS {
    DWORD Port;
    DWORD Security;
    char  User[SMTP_USER_ROOM];
    LPSTR Password;
} SMTP_SETTINGS;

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

/* One connection: the socket, the unread received bytes, the bytes of the
 * letter not yet sent, the current step's deadline and the last reply.
 * Allocate it zero-filled and SmtpTransportInit it; SmtpTransportClose
 * releases the socket. A layer below the dialogue adds its own fields at
 * the end. */
typedef struct SMTP_CONNECTION {
    SOCKET Socket;
    DWORD  StepStart;          /* GetTickCount at the start of the step */
    DWORD  StepMs;             /* how long the step may take in all */
    int    ReceiveStart;       /* unread bytes are Receive[Start..End) */
    int    ReceiveEnd;
    int    SendLength;         /* bytes waiting in Send */
    SMTP_REPLY Reply;          /* the last reply read */
    char   Receive[SMTP_RECEIVE_SIZE];
    char   Send[SMTP_SEND_SIZE];
    BOOL   Connecting;         /* connect issued, its end not yet seen */
    DWORD  ConnectStart;       /* GetTickCount when connect was issued */
    DWORD  ConnectMs;          /* how long the connect may take */
    /* The TLS layer: plain while Tls.Ready is FALSE. */
    SMTP_TLS Tls;
    /* While set, SmtpReadReply also appends every line of the reply here
     * (SMTP_LINES_SIZE bytes; each line ends with LF), for EHLO. */
    char  *Lines;
} SMTP_CONNECTION;

/* How long each step of a dialogue may take, in milliseconds. */
typedef struct SMTP_DEADLINES {
    DWORD ConnectMs;
    DWORD CommandMs;           /* the greeting and each command's reply */
    DWORD DataSendMs;          /* each send of the letter's text */
    DWORD EndOfDataMs;         /* the reply to the end-of-data line */
} SMTP_DEADLINES;

/* A recipient the host refused, with its reply. */
typedef struct SMTP_REFUSAL {
    char  Address[SMTP_ADDRESS_LIMIT + 1];
    DWORD Code;                /* SMTP_ERR_RCPT, or SMTP_ERR_DEFERRED for 4xx */
    SMTP_REPLY Reply;
} SMTP_REFUSAL;

typedef struct SMTP_REFUSALS {
    DWORD Count;               /* all refused recipients */
    DWORD Accepted;            /* recipients the host took */
    SMTP_REFUSAL Entry[SMTP_REFUSALS_KEPT];   /* the first of them */
} SMTP_REFUSALS;

/* One letter for SmtpSendLetter. Refusals may be NULL; when given it is
 * filled (zeroed first) with the recipients the host refused. */
typedef struct SMTP_LETTER {
    LPCSTR Host, Sender, To, Subject, Text, Trailer;
    SMTP_DEADLINES Deadlines;
    SMTP_REFUSALS *Refusals;
    const SMTP_SETTINGS *Settings;   /* NULL: plain, port 25 */
} SMTP_LETTER;

/* Checks the letter, supplies "(no subject)" and the trailer, and runs the
 * dialogue with 30-second command deadlines. 0 when the host accepted the
 * letter for at least one recipient; ERROR_INVALID_PARAMETER (87) for an
 * empty host, to, sender or text, or for a CR or LF in host, sender, to or
 * subject, before any connection is made. */
DWORD MailSend(LPCSTR host, LPCSTR sender, LPCSTR to, LPCSTR subject, LPCSTR text);
/* MailSend that also hands back the refused recipients (refusals may be
 * NULL). A letter some recipients took gives 0 and lists the others; one
 * nobody took gives SMTP_ERR_DEFERRED when a refusal was temporary, else
 * SMTP_ERR_RCPT. */
DWORD MailSendReport(LPCSTR host, LPCSTR sender, LPCSTR to, LPCSTR subject, LPCSTR text,
                     SMTP_REFUSALS *refusals);

/* The whole dialogue with the default deadlines and timeoutSeconds for the
 * greeting and each command (raised to at least 1 s, at most 120 s; 0 means
 * 30 s). */
DWORD SmtpSend(LPCSTR host, LPCSTR sender, LPCSTR to, LPCSTR subject, LPCSTR text,
               LPCSTR trailer, DWORD timeoutSeconds);
/* Fills a letter record: the given texts, the default deadlines with
 * timeoutSeconds for commands, no refusals list. */
void  SmtpMakeLetter(SMTP_LETTER *letter, LPCSTR host, LPCSTR sender, LPCSTR to, LPCSTR subject,
                     LPCSTR text, LPCSTR trailer, DWORD timeoutSeconds);
/* The default deadlines with the given command time in seconds. */
void  SmtpDefaultDeadlines(SMTP_DEADLINES *deadlines, DWORD timeoutSeconds);
/* The whole dialogue for one letter, inside the fault guard; the connection
 * and the working buffer are released on every way out. The first failing
 * step ends it with its code; once the end of data has its 2xx the result
 * is 0 whatever QUIT meets. */
DWORD SmtpSendLetter(const SMTP_LETTER *letter);

/* ---- Commands and replies (command.cpp, reply.cpp) ---- */

/* Sends command and CR LF (after any letter bytes waiting in the
 * connection; nothing of its own when command is empty), then, when
 * expected is not empty, reads the whole reply into c->Reply, all within
 * timeoutMs. The reply is judged by its class: the class of expected ("2"
 * for "250") gives 0; a 4xx gives SMTP_ERR_DEFERRED; any other code, and a
 * reply that is not well formed (no three-digit code, lines of different
 * codes, a final line longer than a reply line holds), gives failureCode,
 * except that a 5xx gives SMTP_ERR_REJECTED where failureCode is one the
 * queue would retry (SMTP_ERR_CONNECT, SMTP_ERR_TRANSFER). A connection
 * closed or reset by the host while the reply is awaited, or a reply longer
 * than SMTP_REPLY_LIMIT, gives SMTP_ERR_CONNECT when failureCode is
 * SMTP_ERR_CONNECT and SMTP_ERR_TRANSFER otherwise; a missed deadline gives
 * WSAETIMEDOUT; another socket failure its code. A command holding CR or LF
 * is not sent and gives ERROR_INVALID_PARAMETER. */
DWORD SmtpCommand(SMTP_CONNECTION *c, LPCSTR command, LPCSTR expected, DWORD failureCode,
                  DWORD timeoutMs);

/* Reads one whole reply (every continuation line and the final line) into
 * reply, within the step's deadline. 0 when a reply was read, whatever its
 * code; closedCode when the host closed or reset the connection first or
 * the reply grew past SMTP_REPLY_LIMIT; WSAETIMEDOUT at the deadline;
 * another socket error code. */
DWORD SmtpReadReply(SMTP_CONNECTION *c, SMTP_REPLY *reply, DWORD closedCode);

/* True for the socket errors of a connection the host aborted. */
inline BOOL SmtpIsReset(DWORD code)
{
    return code == WSAECONNRESET || code == WSAECONNABORTED;
}

/* One "RCPT TO:<address>" per address of a list separated by "," or ";"
 * (empty pieces skipped), every one sent whatever the others met, each
 * within timeoutMs. Refusals (may be NULL) gets the refused ones. 0 when at
 * least one was accepted; else SMTP_ERR_DEFERRED when a refusal was
 * temporary, SMTP_ERR_RCPT when all were permanent; a failure that ends the
 * dialogue (closed connection, deadline, socket error) gives its code at
 * once. An empty list gives 0. Refusals are also kept as the failure
 * detail ("Refused: <address> reply; ..."), under the code given, or under
 * SMTP_ERR_RCPT when some recipient took the letter. */
DWORD SmtpRecipients(SMTP_CONNECTION *c, LPCSTR list, DWORD timeoutMs, SMTP_REFUSALS *refusals);

/* ---- The letter's data (send.cpp) ---- */

/* Queues text and CR LF between the DATA reply and the end-of-data line,
 * doubling a period that begins a line; full buffers go out at once, each
 * within timeoutMs, the rest with the next command. *lineStart carries,
 * across calls, whether the next byte begins a line; it starts TRUE after
 * the DATA reply. 0 or the socket error code (WSAETIMEDOUT at the
 * deadline). */
DWORD SmtpSendData(SMTP_CONNECTION *c, LPCSTR text, BOOL *lineStart, DWORD timeoutMs);
/* Queues bytes as they are (no transparency rule), sending full buffers
 * within timeoutMs; 0 or the socket error code. */
DWORD SmtpQueueBytes(SMTP_CONNECTION *c, const char *data, int length, DWORD timeoutMs);
/* Sends the queued bytes within the current step; 0 or the socket error. */
DWORD SmtpFlush(SMTP_CONNECTION *c);

/* ---- Transport (transport.cpp): the one way to the socket ---- */

/* Empties the record: no socket, no buffered bytes. */
void  SmtpTransportInit(SMTP_CONNECTION *c);
/* Resolves host (a dotted IPv4 address or a name), creates the socket in
 * non-blocking mode and starts the connection to port, which must be made
 * within timeoutMs. The socket is stored in c as soon as it exists;
 * SmtpTransportClose releases it on every way out. 0, or the resolver's or
 * socket's error code. The connection may still be under way: the first
 * receive waits for it (a step's deadline counts from its end), the first
 * send completes it, and either gives its failure (WSAECONNREFUSED,
 * WSAETIMEDOUT once timeoutMs are over, ...). */
DWORD SmtpTransportConnect(SMTP_CONNECTION *c, LPCSTR host, WORD port, DWORD timeoutMs);
/* Starts a step: everything sent and received until the next call must be
 * done within ms of now. */
void  SmtpTransportDeadline(SMTP_CONNECTION *c, DWORD ms);
/* Milliseconds left of the step, 0 once it is over. */
DWORD SmtpTransportLeft(const SMTP_CONNECTION *c);
/* Sends all bytes within the step; 0, WSAETIMEDOUT or the socket error. */
DWORD SmtpTransportSend(SMTP_CONNECTION *c, const char *data, int length);
/* Receives what has arrived, at least one byte, into the free end of
 * c->Receive (moving the unread bytes to its start first), within the step.
 * 0 with *got the number of new bytes, *got = 0 when the host closed the
 * connection in order; WSAETIMEDOUT; the socket error code; or
 * ERROR_INSUFFICIENT_BUFFER when no unread byte has been taken and the
 * buffer is full. */
DWORD SmtpTransportReceive(SMTP_CONNECTION *c, int *got);
/* Closes the socket, if any; the record may be used again after Init. */
void  SmtpTransportClose(SMTP_CONNECTION *c);

/* With TRUE, every wait of every connection ends within a quarter of a
 * second, and every later one at once, with WSAEINTR, until called with
 * FALSE: a stop need not wait out a ten-minute deadline. */
void  SmtpAbortAll(BOOL abort);

/* The socket functions under the transport, deadline-aware: a layer below
 * the dialogue (TLS) uses these for its own records. Same results as
 * SmtpTransportSend; receive gives up to room bytes, at least one. */
DWORD SmtpSocketSend(SMTP_CONNECTION *c, const char *data, int length);
DWORD SmtpSocketReceive(SMTP_CONNECTION *c, char *buffer, int room, int *got);

/* ---- The letter's contents ---- */

/* This machine as the resolver knows it: Resolved when its host name
 * resolved (Official is then the official name, cut to 255 characters, and
 * Address its first IPv4 address); Qualified is its fully qualified name
 * (the host name, the official name or an alias with a dot inside), or
 * empty. */
typedef struct SMTP_LOCAL_HOST {
    BOOL Resolved;
    char Official[SMTP_NAME_SIZE];
    char Qualified[SMTP_NAME_SIZE];
    struct in_addr Address;
} SMTP_LOCAL_HOST;
/* Fills host; the answer is asked of the resolver at most every five
 * minutes and kept in between (safe from any thread). */
void  SmtpLocalHost(SMTP_LOCAL_HOST *host);

/* The name the client gives in HELO for the connected socket s: this
 * machine's fully qualified name, or the socket's own address as "[a.b.c.d]"
 * when it has none. Into name (SMTP_NAME_SIZE bytes). */
void  SmtpLocalName(SOCKET s, LPSTR name);

/* Builds the header block (without the closing empty line) into buffer,
 * which holds SMTP_WORK_SIZE bytes; localName goes into the message
 * identifier, mime says whether to declare a quoted-printable text. */
void  SmtpHeaderBlock(LPSTR buffer, LPCSTR sender, LPCSTR to, LPCSTR subject,
                      LPCSTR localName, BOOL mime);

/* True when text holds a byte of 128 or more. */
BOOL  MailHas8Bit(LPCSTR text);
/* The MIME charset name of the ANSI code page ("windows-1252" and so on). */
LPCSTR MailCharset(void);
/* Writes value into out as RFC 2047 encoded words of the ANSI charset when
 * it holds 8-bit bytes (whole, folded between words), else unchanged; out
 * holds room bytes and the result is cut at a word's end to fit. Returns
 * out. */
LPSTR MailEncodeWords(LPCSTR value, LPSTR out, int room);
/* An address header's value (one mailbox or a list) with each display
 * name or comment that holds 8-bit bytes turned into encoded words; the
 * addresses themselves, and a value without 8-bit bytes, stay as they are.
 * Into out (room bytes, cut to fit); returns out. */
LPSTR MailEncodeAddresses(LPCSTR value, LPSTR out, int room);
/* The quoted-printable form (RFC 2045) of text: CR LF line ends kept (a
 * bare LF or CR is a line end too), lines of at most 76 characters with
 * soft breaks. A new allocation (LocalFree it), or NULL with the system
 * error in the last-error value. */
LPSTR MailQuotedPrintable(LPCSTR text);

/* Reduces a mailbox text to its bare address, in place; returns text. A
 * text without an at sign is left unchanged. */
LPSTR MailExtractAddress(LPSTR text);

/* Appends the X-Sender-Host and X-Sender-Logon lines to the text in buffer
 * (room for 600 more bytes); a line whose information is missing is left
 * out. */
void  MailSenderHeaders(LPSTR buffer);

/* ---- Submission: TLS and login (opt-in settings) ---- */

/* Reads "SMTP Port" (REG_DWORD, default 25), "SMTP Security" (REG_SZ
 * "None", "STARTTLS" or "TLS", any case; default "None"), "SMTP User" and,
 * when a user is set, the "SMTP Password" blob from keyName (a parameter
 * store key name; NULL for the Parameters key). 0, or SMTP_ERR_SETTINGS
 * with the detail kept: an unknown security word, a port outside 1 to
 * 65535, a user with security "None" (credentials only ever go over TLS),
 * a user without a readable password or with one of more than 255
 * characters. The record is filled either way;
 * release it with SmtpFreeSettings. The Parameters key's usable port,
 * security and user are kept between calls until a change notification on
 * the key says they changed; the password is read at every call. */
DWORD SmtpReadSettings(LPCSTR keyName, SMTP_SETTINGS *settings);
void  SmtpFreeSettings(SMTP_SETTINGS *settings);

/* SmtpSend with the given settings (NULL: plain on port 25) and the
 * refused recipients into refusals (may be NULL), as in SMTP_LETTER. Plain
 * settings give the same bytes on the wire as SmtpSend. */
DWORD SmtpSendWith(const SMTP_SETTINGS *settings, LPCSTR host, LPCSTR sender, LPCSTR to,
                   LPCSTR subject, LPCSTR text, LPCSTR trailer, DWORD timeoutSeconds,
                   SMTP_REFUSALS *refusals);

/* Failure details: the calling thread's last dialogue keeps one line for
 * the code it failed with (a certificate's fault, the server's reply), or,
 * for a letter the host took for only some recipients, the refusals under
 * SMTP_ERR_RCPT, the code the queue reports them with.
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

/* The TLS layer of a connection (tls.cpp): its records go through
 * SmtpSocketSend and SmtpSocketReceive, within the current step. Once
 * SmtpTlsStart has succeeded, SmtpTransportSend and SmtpTransportReceive
 * go through it. SmtpTransportClose calls SmtpTlsEnd. */

/* The handshake for host (also the name sent to the server) with TLS 1.2,
 * within the current step. 0; SMTP_ERR_TLS with the detail kept when the
 * platform fails it; WSAETIMEDOUT, a socket error code, or SMTP_TLS_CLOSED
 * when the host closes the connection. The certificate is not checked
 * here. */
DWORD SmtpTlsStart(SMTP_CONNECTION *c, LPCSTR host);

/* Encrypts and sends all bytes. 0, SMTP_ERR_TLS or the socket error code. */
DWORD SmtpTlsSend(SMTP_CONNECTION *c, const char *data, int length);

/* Up to size decrypted bytes into data, *got of them (at least one on
 * success). 0, SMTP_TLS_CLOSED at the end of the connection, SMTP_ERR_TLS,
 * WSAETIMEDOUT or the socket error code. */
DWORD SmtpTlsReceive(SMTP_CONNECTION *c, char *data, int size, int *got);

/* Sends close_notify (within a second of its own) when the session was
 * set up and the socket is open, then releases everything of the layer. */
void  SmtpTlsEnd(SMTP_CONNECTION *c);

/* Checks the certificate the server sent in the session: its chain up to
 * a root the machine trusts for server authentication, with no error but
 * the revocation check's "unknown" or "offline", and the SSL policy for
 * host. 0, or SMTP_ERR_CERT with the reason kept. */
DWORD SmtpCertCheck(SMTP_TLS *tls, LPCSTR host);

/* The steps of submission (submit.cpp), for a letter with settings. */

/* Handshake and certificate check for host within timeoutMs. 0, the
 * codes of SmtpTlsStart and SmtpCertCheck, but closedCode where the host
 * closed or aborted the connection. */
DWORD SmtpSecureStart(SMTP_CONNECTION *c, LPCSTR host, DWORD timeoutMs, DWORD closedCode);

/* After the greeting: EHLO name; for STARTTLS, the switch (refused with
 * SMTP_ERR_STARTTLS, nothing more sent, when not offered) and EHLO again;
 * then, with a user, AUTH PLAIN or LOGIN as offered, only under TLS. 0 or
 * the failing step's code: SMTP_ERR_HELO, SMTP_ERR_STARTTLS, SMTP_ERR_AUTH
 * (a refusal or no usable mechanism), SMTP_ERR_DEFERRED (a 4xx), the codes
 * of SmtpSecureStart; the server's reply or the reason is kept as the
 * detail. work holds SMTP_WORK_SIZE bytes. */
DWORD SmtpSubmission(SMTP_CONNECTION *c, char *work, const SMTP_LETTER *letter, LPCSTR name);

#endif
