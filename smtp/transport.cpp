/* The transport under the dialogue: the connection record, the deadline of
 * the current step, and every send and receive of the socket. The socket is
 * non-blocking and each wait is a select bounded by what is left of the
 * step, so no single slow send, receive or connect can outlast it.
 *
 * A connection under way is not waited for on its own: under Wine a select
 * for its end costs a millisecond or more, more than the rest of a dialogue
 * with a near host. The greeting's wait sees it instead: data, an orderly
 * close or a failure end it; only a host that stays silent makes the wait
 * ask, every CONNECT_CHECK_MS, whether the connection is made. */
#include "smtp.h"

#define CONNECT_CHECK_MS 200
#define ABORT_CHECK_MS   250

static volatile LONG transportAborted;

void SmtpAbortAll(BOOL abort)
{
    InterlockedExchange(&transportAborted, abort ? 1 : 0);
}

void SmtpTransportInit(SMTP_CONNECTION *c)
{
    c->Socket = INVALID_SOCKET;
    c->StepStart = GetTickCount();
    c->StepMs = 0;
    c->ReceiveStart = 0;
    c->ReceiveEnd = 0;
    c->SendLength = 0;
    c->Reply.Code = 0;
    c->Reply.Text[0] = '\0';
    c->Connecting = FALSE;
    c->ConnectStart = c->StepStart;
    c->ConnectMs = 0;
}

void SmtpTransportDeadline(SMTP_CONNECTION *c, DWORD ms)
{
    c->StepStart = GetTickCount();
    c->StepMs = ms;
}

/* Differences of tick counts stay right across their wrap after 49 days. */
DWORD SmtpTransportLeft(const SMTP_CONNECTION *c)
{
    DWORD spent = GetTickCount() - c->StepStart;
    return spent < c->StepMs ? c->StepMs - spent : 0;
}

static DWORD TransportSocketError(SMTP_CONNECTION *c)
{
    int error = 0;
    int size = sizeof error;
    if (getsockopt(c->Socket, SOL_SOCKET, SO_ERROR, (char *)&error, &size) == SOCKET_ERROR)
        return (DWORD)WSAGetLastError();
    return (DWORD)error;
}

/* Whether a connection under way is made now: 0 when made (the step's
 * clock starts now), WSAEWOULDBLOCK while under way, WSAETIMEDOUT once its
 * time is over, or its failure. */
static DWORD TransportConnectCheck(SMTP_CONNECTION *c)
{
    fd_set done, failed;
    FD_ZERO(&done);
    FD_ZERO(&failed);
    FD_SET(c->Socket, &done);
    FD_SET(c->Socket, &failed);
    struct timeval now = {0, 0};
    int n = select(0, NULL, &done, &failed, &now);
    if (n == SOCKET_ERROR)
        return (DWORD)WSAGetLastError();
    if (n > 0 && FD_ISSET(c->Socket, &failed)) {
        DWORD error = TransportSocketError(c);
        return error ? error : (DWORD)WSAECONNREFUSED;
    }
    if (n > 0) {
        c->Connecting = FALSE;
        SmtpTransportDeadline(c, c->StepMs);
        return 0;
    }
    return GetTickCount() - c->ConnectStart < c->ConnectMs ? (DWORD)WSAEWOULDBLOCK
                                                            : (DWORD)WSAETIMEDOUT;
}

/* Waits until the socket can be written (or read), the step is over, or a
 * failure is pending. 0 when ready, WSAETIMEDOUT, or the socket error. */
static DWORD TransportWait(SMTP_CONNECTION *c, BOOL forWrite)
{
    for (;;) {
        if (transportAborted)
            return WSAEINTR;
        DWORD left = SmtpTransportLeft(c);
        if (c->Connecting && !forWrite) {
            /* The step's time runs from the connection's end. */
            left = CONNECT_CHECK_MS;
        } else if (left == 0) {
            return WSAETIMEDOUT;
        }
        /* Long waits look up now and then for an abort. */
        if (left > ABORT_CHECK_MS)
            left = ABORT_CHECK_MS;
        fd_set ready, failed;
        FD_ZERO(&ready);
        FD_ZERO(&failed);
        FD_SET(c->Socket, &ready);
        FD_SET(c->Socket, &failed);
        struct timeval wait;
        wait.tv_sec = (long)(left / 1000);
        wait.tv_usec = (long)(left % 1000) * 1000;
        int n = select(0, forWrite ? NULL : &ready, forWrite ? &ready : NULL, &failed, &wait);
        if (n == SOCKET_ERROR)
            return (DWORD)WSAGetLastError();
        if (n == 0 && c->Connecting && !forWrite) {
            DWORD state = TransportConnectCheck(c);
            if (state != 0 && state != WSAEWOULDBLOCK)
                return state;
            continue;
        }
        if (n == 0)
            continue;  /* the deadline is checked again at the top */
        if (FD_ISSET(c->Socket, &failed)) {
            DWORD error = TransportSocketError(c);
            return error ? error : (DWORD)WSAECONNRESET;
        }
        if (c->Connecting) {
            /* Readable or writable: the connection is made (a refusal shows
             * at the receive that follows). */
            c->Connecting = FALSE;
            if (!forWrite)
                SmtpTransportDeadline(c, c->StepMs);
        }
        return 0;
    }
}

DWORD SmtpSocketSend(SMTP_CONNECTION *c, const char *data, int length)
{
    if (c->Connecting) {
        /* A layer that speaks first (TLS) completes the connection here, in
         * the connect's own time. */
        DWORD started = c->StepStart, ms = c->StepMs;
        c->StepStart = c->ConnectStart;
        c->StepMs = c->ConnectMs;
        DWORD result = TransportWait(c, TRUE);
        c->StepStart = started;
        c->StepMs = ms;
        if (result)
            return result;
        c->Connecting = FALSE;
    }
    while (length > 0) {
        int sent = send(c->Socket, data, length, 0);
        if (sent == SOCKET_ERROR) {
            DWORD error = (DWORD)WSAGetLastError();
            if (error != WSAEWOULDBLOCK)
                return error;
            error = TransportWait(c, TRUE);
            if (error)
                return error;
            continue;
        }
        data += sent;
        length -= sent;
    }
    return 0;
}

DWORD SmtpSocketReceive(SMTP_CONNECTION *c, char *buffer, int room, int *got)
{
    *got = 0;
    for (;;) {
        int n = recv(c->Socket, buffer, room, 0);
        if (n == 0 && c->Connecting) {
            /* A refused connection reads as closed: its own error decides. */
            DWORD error = TransportSocketError(c);
            c->Connecting = FALSE;
            if (error)
                return error;
        }
        if (n != SOCKET_ERROR) {
            if (n > 0)
                c->Connecting = FALSE;
            *got = n;
            return 0;
        }
        DWORD error = (DWORD)WSAGetLastError();
        /* Windows may say "not connected" while the connection is under
         * way: that too is a wait. */
        if (error != WSAEWOULDBLOCK && !(error == WSAENOTCONN && c->Connecting))
            return error;
        error = TransportWait(c, FALSE);
        if (error)
            return error;
    }
}

/* The seam for a layer below the dialogue: plain connections send and
 * receive on the socket itself. */
DWORD SmtpTransportSend(SMTP_CONNECTION *c, const char *data, int length)
{
    return SmtpSocketSend(c, data, length);
}

DWORD SmtpTransportReceive(SMTP_CONNECTION *c, int *got)
{
    *got = 0;
    if (c->ReceiveStart > 0) {
        int unread = c->ReceiveEnd - c->ReceiveStart;
        memmove(c->Receive, c->Receive + c->ReceiveStart, (size_t)unread);
        c->ReceiveStart = 0;
        c->ReceiveEnd = unread;
    }
    int room = SMTP_RECEIVE_SIZE - c->ReceiveEnd;
    if (room <= 0)
        return ERROR_INSUFFICIENT_BUFFER;
    DWORD result = SmtpSocketReceive(c, c->Receive + c->ReceiveEnd, room, got);
    if (result == 0)
        c->ReceiveEnd += *got;
    return result;
}

DWORD SmtpTransportConnect(SMTP_CONNECTION *c, LPCSTR host, WORD port, DWORD timeoutMs)
{
    struct sockaddr_in peer;
    memset(&peer, 0, sizeof peer);
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = inet_addr(host);
    if (peer.sin_addr.s_addr == INADDR_NONE) {
        struct hostent *entry = gethostbyname(host);
        if (!entry || entry->h_addrtype != AF_INET || !entry->h_addr_list[0])
            return entry ? (DWORD)WSANO_DATA : (DWORD)WSAGetLastError();
        memcpy(&peer.sin_addr, entry->h_addr_list[0], sizeof peer.sin_addr);
    }

    SOCKET created = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (created == INVALID_SOCKET)
        return (DWORD)WSAGetLastError();
    c->Socket = created;

    /* Commands wait for their replies, so the small-segment delay would
     * only hold the last segment of each until the host acknowledges the
     * one before. Only speed depends on it: a failure is no failure. */
    BOOL noDelay = TRUE;
    setsockopt(created, IPPROTO_TCP, TCP_NODELAY, (const char *)&noDelay, sizeof noDelay);

    u_long nonBlocking = 1;
    if (ioctlsocket(created, FIONBIO, &nonBlocking) == SOCKET_ERROR)
        return (DWORD)WSAGetLastError();
    c->ConnectStart = GetTickCount();
    c->ConnectMs = timeoutMs;
    if (connect(created, (struct sockaddr *)&peer, sizeof peer) == SOCKET_ERROR) {
        DWORD error = (DWORD)WSAGetLastError();
        if (error != WSAEWOULDBLOCK)
            return error;
        c->Connecting = TRUE;
    }
    return 0;
}

void SmtpTransportClose(SMTP_CONNECTION *c)
{
    if (c->Socket != INVALID_SOCKET)
        closesocket(c->Socket);
    c->Socket = INVALID_SOCKET;
}
