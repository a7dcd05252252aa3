/* Reading one whole reply from the connection's receive buffer: lines are
 * split there, so the socket is asked for what has arrived rather than one
 * byte at a time. Bytes after the reply stay in the buffer. */
#include "smtp.h"

static BOOL ReplyIsDigit(char c)
{
    return c >= '0' && c <= '9';
}

/* The three-digit code a line begins with, or 0. */
static int ReplyLineCode(const char *line, int length)
{
    if (length < 3 || !ReplyIsDigit(line[0]) || !ReplyIsDigit(line[1]) || !ReplyIsDigit(line[2]))
        return 0;
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

DWORD SmtpReadReply(SMTP_CONNECTION *c, SMTP_REPLY *reply, DWORD closedCode)
{
    DWORD total = 0;        /* bytes of the reply so far */
    int length = 0;         /* of the line in reply->Text */
    BOOL overlong = FALSE;  /* the line did not fit */
    int firstCode = -1;     /* the code of the reply's first line */
    BOOL mixed = FALSE;     /* a line of another code */

    reply->Code = 0;
    reply->Text[0] = '\0';
    for (;;) {
        if (c->ReceiveStart == c->ReceiveEnd) {
            int got = 0;
            DWORD result = SmtpTransportReceive(c, &got);
            if (SmtpIsReset(result))
                return closedCode;
            if (result)
                return result;
            if (got == 0)
                return closedCode;
        }
        const char *start = c->Receive + c->ReceiveStart;
        int available = c->ReceiveEnd - c->ReceiveStart;
        const char *end = (const char *)memchr(start, '\n', (size_t)available);
        int take = end ? (int)(end - start) + 1 : available;
        c->ReceiveStart += take;
        total += (DWORD)take;
        if (total > SMTP_REPLY_LIMIT)
            return closedCode;

        /* A CR is dropped wherever it stands; the rest of an overlong line
         * is read and dropped. */
        for (int i = 0; i < (end ? take - 1 : take); i++) {
            if (start[i] == '\r')
                continue;
            if (length < SMTP_REPLY_SIZE - 1)
                reply->Text[length++] = start[i];
            else
                overlong = TRUE;
        }
        if (!end)
            continue;

        reply->Text[length] = '\0';
        int code = ReplyLineCode(reply->Text, length);
        if (firstCode < 0)
            firstCode = code;
        else if (code != firstCode)
            mixed = TRUE;
        if (code && length > 3 && reply->Text[3] == '-') {
            /* A continuation line: the final one follows. */
            length = 0;
            overlong = FALSE;
            continue;
        }
        /* A final line not seen whole, or a reply whose lines disagree, is
         * not well formed: it has no code. */
        reply->Code = overlong || mixed ? 0 : code;
        return 0;
    }
}
