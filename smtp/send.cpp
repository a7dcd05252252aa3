/* Sending: whole buffers, and the letter's data with the transparency rule
 * (a line that begins with a period gets one more in front). */
#include "smtp.h"

DWORD SmtpSendAll(SOCKET s, const char *data, int length)
{
    while (length > 0) {
        int sent = send(s, data, length, 0);
        if (sent == SOCKET_ERROR)
            return (DWORD)WSAGetLastError();
        data += sent;
        length -= sent;
    }
    return 0;
}

/* A line ends at every LF, a bare one included: a receiver that takes a
 * bare LF as a line end must not find an end-of-data line in the text. */
DWORD SmtpSendData(SOCKET s, LPCSTR text, BOOL *lineStart)
{
    DWORD result = 0;
    const char *run = text;
    const char *p = text;
    for (; *p && result == 0; p++) {
        if (*p == '.' && *lineStart) {
            /* Send up to here, then the extra period; this one starts the
             * next run. */
            result = SmtpSendAll(s, run, (int)(p - run));
            if (result == 0)
                result = SmtpSendAll(s, ".", 1);
            run = p;
        }
        *lineStart = *p == '\n';
    }
    if (result == 0)
        result = SmtpSendAll(s, run, (int)(p - run));
    if (result == 0)
        result = SmtpSendAll(s, "\r\n", 2);
    if (result == 0)
        *lineStart = TRUE;
    return result;
}
