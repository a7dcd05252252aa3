/* The X-Sender-Host and X-Sender-Logon header lines: where the letter was
 * written and by which account. */
#include "smtp.h"

#define SENDER_NAME_ROOM 256   /* 255 characters and the NUL */

void MailSenderHeaders(LPSTR buffer)
{
    char name[SENDER_NAME_ROOM];
    char official[SENDER_NAME_ROOM];
    char *end = buffer + lstrlenA(buffer);

    if (gethostname(name, sizeof name) == 0) {
        name[sizeof name - 1] = '\0';
        struct hostent *entry = gethostbyname(name);
        if (entry && entry->h_name && entry->h_addrtype == AF_INET && entry->h_addr_list[0]) {
            struct in_addr address;
            memcpy(&address, entry->h_addr_list[0], sizeof address);
            lstrcpynA(official, entry->h_name, sizeof official);
            end += wsprintfA(end, "X-Sender-Host: %s (%s)\r\n", official, inet_ntoa(address));
        }
    }

    DWORD size = sizeof name;
    if (GetUserNameA(name, &size))
        wsprintfA(end, "X-Sender-Logon: %s\r\n", name);
}
