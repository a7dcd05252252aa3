/* The name the client introduces itself with: servers that check HELO
 * refuse a bare host name, so it is the fully qualified name, or the
 * address literal of the connection's own end where the machine has none
 * (RFC 5321 section 4.1.1.1). */
#include "smtp.h"

static BOOL LocalIsQualified(LPCSTR name)
{
    /* A dot inside the name, not only at its end. */
    LPCSTR dot = name ? strchr(name, '.') : NULL;
    return dot && dot != name && dot[1] != '\0';
}

void SmtpLocalName(SOCKET s, LPSTR name)
{
    char host[SMTP_NAME_SIZE];
    name[0] = '\0';
    if (gethostname(host, sizeof host) == 0) {
        host[sizeof host - 1] = '\0';
        struct hostent *entry = LocalIsQualified(host) ? NULL : gethostbyname(host);
        if (LocalIsQualified(host)) {
            lstrcpynA(name, host, SMTP_NAME_SIZE);
        } else if (entry) {
            if (LocalIsQualified(entry->h_name))
                lstrcpynA(name, entry->h_name, SMTP_NAME_SIZE);
            for (char **alias = entry->h_aliases; !name[0] && alias && *alias; alias++)
                if (LocalIsQualified(*alias))
                    lstrcpynA(name, *alias, SMTP_NAME_SIZE);
        }
    }
    if (name[0])
        return;

    struct sockaddr_in self;
    int size = sizeof self;
    memset(&self, 0, sizeof self);
    if (getsockname(s, (struct sockaddr *)&self, &size) == SOCKET_ERROR)
        self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    wsprintfA(name, "[%s]", inet_ntoa(self.sin_addr));
}
