/* One command line and its reply, judged by the reply's class. */
#include "smtp.h"
#include "mailq/mailq.h"

/* What a connection closed by the host while a reply is awaited yields.
 * The host may be restarting or overloaded, so the letter must be kept:
 * before the greeting that is "did not respond to connection attempt",
 * at any later step "disconnected unexpectedly", both passing codes. */
static DWORD CommandClosedCode(DWORD failureCode)
{
    return failureCode == SMTP_ERR_CONNECT ? SMTP_ERR_CONNECT : SMTP_ERR_TRANSFER;
}

/* A host that aborts the connection has closed it as surely as one that
 * ends it in order: the same codes, so that its letter is kept too. */
static DWORD CommandFailedCode(DWORD error, DWORD failureCode)
{
    return SmtpIsReset(error) ? CommandClosedCode(failureCode) : error;
}

/* RFC 5321 section 4.2.1: the first digit decides. 4yz is a temporary
 * refusal, so the letter waits; 5yz is permanent, even where a broken
 * reply would be retried. */
static DWORD CommandJudge(const SMTP_REPLY *reply, LPCSTR expected, DWORD failureCode)
{
    int wanted = expected[0] - '0';
    int klass = reply->Code / 100;
    if (reply->Code && klass == wanted)
        return 0;
    if (klass == 4)
        return SMTP_ERR_DEFERRED;
    if (klass == 5 && (failureCode == SMTP_ERR_CONNECT || failureCode == SMTP_ERR_TRANSFER))
        return SMTP_ERR_REJECTED;
    return failureCode;
}

static BOOL CommandHasLineBreak(LPCSTR command)
{
    for (; *command; command++)
        if (*command == '\r' || *command == '\n')
            return TRUE;
    return FALSE;
}

/* The command and CR LF go out with any letter bytes still waiting, in one
 * send: a command split over two segments waits for the host's
 * acknowledgement of the first. */
static DWORD CommandSendLine(SMTP_CONNECTION *c, LPCSTR command)
{
    int length = lstrlenA(command);
    DWORD result = SmtpQueueBytes(c, command, length, c->StepMs);
    if (result == 0)
        result = SmtpQueueBytes(c, "\r\n", 2, c->StepMs);
    if (result == 0)
        result = SmtpFlush(c);
    return result;
}

DWORD SmtpCommand(SMTP_CONNECTION *c, LPCSTR command, LPCSTR expected, DWORD failureCode,
                  DWORD timeoutMs)
{
    BOOL awaited = expected && *expected;
    DWORD result = 0;

    SmtpTransportDeadline(c, timeoutMs);
    if (command && *command)
        result = CommandHasLineBreak(command) ? (DWORD)ERROR_INVALID_PARAMETER
                                              : CommandSendLine(c, command);
    else
        result = SmtpFlush(c);
    /* Only where a reply is awaited: a QUIT after an accepted letter that
     * meets a reset must not make it look as if the letter was not taken. */
    if (!awaited)
        return result;
    result = CommandFailedCode(result, failureCode);
    if (result == 0)
        result = SmtpReadReply(c, &c->Reply, CommandClosedCode(failureCode));
    if (result == 0)
        result = CommandJudge(&c->Reply, expected, failureCode);
    return result;
}
