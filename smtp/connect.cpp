/* Resolving the host, the socket with its receive time-out, and the
 * connection to port 25. */
#include "smtp.h"

#define CONNECT_TIMEOUT_MIN_MS     1000
#define CONNECT_TIMEOUT_MAX_MS     120000
#define CONNECT_TIMEOUT_DEFAULT_MS 30000

static int ConnectTimeoutMs(DWORD seconds)
{
    if (seconds == 0)
        return CONNECT_TIMEOUT_DEFAULT_MS;
    if (seconds >= CONNECT_TIMEOUT_MAX_MS / 1000)
        return CONNECT_TIMEOUT_MAX_MS;
    int ms = (int)seconds * 1000;
    return ms < CONNECT_TIMEOUT_MIN_MS ? CONNECT_TIMEOUT_MIN_MS : ms;
}

DWORD SmtpConnect(LPCSTR host, DWORD timeoutSeconds, volatile SOCKET *s)
{
    struct sockaddr_in peer;
    memset(&peer, 0, sizeof peer);
    peer.sin_family = AF_INET;
    peer.sin_port = htons(SMTP_PORT);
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
    *s = created;

    /* The letter goes out in several sends before the end-of-data line
     * awaits its reply; with the small-segment delay the last send would
     * wait for the host's delayed acknowledgement of the one before. Only
     * speed depends on it, so a failure here is no failure. */
    BOOL noDelay = TRUE;
    setsockopt(created, IPPROTO_TCP, TCP_NODELAY, (const char *)&noDelay, sizeof noDelay);

    int timeout = ConnectTimeoutMs(timeoutSeconds);
    if (setsockopt(created, SOL_SOCKET, SO_RCVTIMEO, (const char *)&timeout, sizeof timeout) ==
            SOCKET_ERROR ||
        connect(created, (struct sockaddr *)&peer, sizeof peer) == SOCKET_ERROR)
        return (DWORD)WSAGetLastError();
    return 0;
}
