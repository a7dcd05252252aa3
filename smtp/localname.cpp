/* What this machine calls itself: its names and address as the resolver
 * gives them, for HELO and the X-Sender-Host line. Asking the resolver
 * costs milliseconds per letter (more than the rest of a dialogue on a
 * near host), so the answer is kept for a few minutes. */
#include "smtp.h"

#define LOCAL_KEEP_MS 300000

static SMTP_LOCAL_HOST localCached;
static DWORD localTaken;
static BOOL localValid;
static volatile LONG localLock;

static BOOL LocalIsQualified(LPCSTR name)
{
    /* A dot inside the name, not only at its end. */
    LPCSTR dot = name ? strchr(name, '.') : NULL;
    return dot && dot != name && dot[1] != '\0';
}

static void LocalAsk(SMTP_LOCAL_HOST *host)
{
    char name[SMTP_NAME_SIZE];
    memset(host, 0, sizeof *host);
    if (gethostname(name, sizeof name) != 0)
        return;
    name[sizeof name - 1] = '\0';
    if (LocalIsQualified(name))
        lstrcpynA(host->Qualified, name, sizeof host->Qualified);
    struct hostent *entry = gethostbyname(name);
    if (!entry)
        return;
    if (entry->h_name && entry->h_addrtype == AF_INET && entry->h_addr_list[0]) {
        host->Resolved = TRUE;
        lstrcpynA(host->Official, entry->h_name, sizeof host->Official);
        memcpy(&host->Address, entry->h_addr_list[0], sizeof host->Address);
    }
    if (!host->Qualified[0] && LocalIsQualified(entry->h_name))
        lstrcpynA(host->Qualified, entry->h_name, sizeof host->Qualified);
    for (char **alias = entry->h_aliases; !host->Qualified[0] && alias && *alias; alias++)
        if (LocalIsQualified(*alias))
            lstrcpynA(host->Qualified, *alias, sizeof host->Qualified);
}

void SmtpLocalHost(SMTP_LOCAL_HOST *host)
{
    /* One caller at a time reads or renews the copy; the resolver is asked
     * outside the lock. Sleep(1), not Sleep(0): the holder may be the
     * idle-priority queue worker, which Sleep(0) would never let run. */
    while (InterlockedExchange(&localLock, 1))
        Sleep(1);
    BOOL fresh = localValid && GetTickCount() - localTaken < LOCAL_KEEP_MS;
    if (fresh)
        *host = localCached;
    InterlockedExchange(&localLock, 0);
    if (fresh)
        return;

    LocalAsk(host);
    while (InterlockedExchange(&localLock, 1))
        Sleep(1);
    localCached = *host;
    localTaken = GetTickCount();
    localValid = TRUE;
    InterlockedExchange(&localLock, 0);
}

void SmtpLocalName(SOCKET s, LPSTR name)
{
    SMTP_LOCAL_HOST host;
    SmtpLocalHost(&host);
    if (host.Qualified[0]) {
        lstrcpynA(name, host.Qualified, SMTP_NAME_SIZE);
        return;
    }
    struct sockaddr_in self;
    int size = sizeof self;
    memset(&self, 0, sizeof self);
    if (getsockname(s, (struct sockaddr *)&self, &size) == SOCKET_ERROR)
        self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    wsprintfA(name, "[%s]", inet_ntoa(self.sin_addr));
}
