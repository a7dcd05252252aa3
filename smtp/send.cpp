/* Sending: the letter's bytes gather in the connection's send buffer and go
 * out a full buffer at a time, the rest with the next command; the text
 * follows the transparency rule (a line that begins with a period gets one
 * more in front). */
#include "smtp.h"

DWORD SmtpFlush(SMTP_CONNECTION *c)
{
    DWORD result = 0;
    if (c->SendLength > 0)
        result = SmtpTransportSend(c, c->Send, c->SendLength);
    c->SendLength = 0;
    return result;
}

DWORD SmtpQueueBytes(SMTP_CONNECTION *c, const char *data, int length, DWORD timeoutMs)
{
    while (length > 0) {
        int room = SMTP_SEND_SIZE - c->SendLength;
        if (room == 0) {
            /* Each full buffer is one send of the text, with a deadline of
             * its own. */
            SmtpTransportDeadline(c, timeoutMs);
            DWORD result = SmtpFlush(c);
            if (result)
                return result;
            continue;
        }
        int piece = length < room ? length : room;
        memcpy(c->Send + c->SendLength, data, (size_t)piece);
        c->SendLength += piece;
        data += piece;
        length -= piece;
    }
    return 0;
}

/* A line ends at every LF, a bare one included: a receiver that takes a
 * bare LF as a line end must not find an end-of-data line in the text. */
DWORD SmtpSendData(SMTP_CONNECTION *c, LPCSTR text, BOOL *lineStart, DWORD timeoutMs)
{
    DWORD result = 0;
    const char *run = text;
    const char *p = text;
    for (; *p && result == 0; p++) {
        if (*p == '.' && *lineStart) {
            /* Up to here, then the extra period; this one starts the next
             * run. */
            result = SmtpQueueBytes(c, run, (int)(p - run), timeoutMs);
            if (result == 0)
                result = SmtpQueueBytes(c, ".", 1, timeoutMs);
            run = p;
        }
        *lineStart = *p == '\n';
    }
    if (result == 0)
        result = SmtpQueueBytes(c, run, (int)(p - run), timeoutMs);
    if (result == 0)
        result = SmtpQueueBytes(c, "\r\n", 2, timeoutMs);
    if (result == 0)
        *lineStart = TRUE;
    return result;
}
