/* The envelope recipients: one RCPT TO per address of the to list, every
 * one of them sent, so that one mistyped address keeps nobody else from
 * the letter. */
#include "smtp.h"
#include "mailq/mailq.h"

#define RECIPIENTS_SLACK 255

static BOOL RecipientsIsSeparator(char c)
{
    return c == ',' || c == ';';
}

static void RecipientsNote(SMTP_REFUSALS *refusals, LPCSTR address, DWORD code,
                           const SMTP_REPLY *reply)
{
    if (!refusals)
        return;
    if (refusals->Count < SMTP_REFUSALS_KEPT) {
        SMTP_REFUSAL *entry = &refusals->Entry[refusals->Count];
        lstrcpynA(entry->Address, address, sizeof entry->Address);
        entry->Code = code;
        entry->Reply = *reply;
    }
    refusals->Count++;
}

DWORD SmtpRecipients(SMTP_CONNECTION *c, LPCSTR list, DWORD timeoutMs, SMTP_REFUSALS *refusals)
{
    if (!list || !*list)
        return 0;

    DWORD result = 0;
    DWORD accepted = 0, deferred = 0, refused = 0;
    SIZE_T size = (SIZE_T)lstrlenA(list) + RECIPIENTS_SLACK;
    char *copy = (char *)LocalAlloc(LPTR, size);
    char *command = (char *)LocalAlloc(LPTR, size);
    if (!copy || !command)
        result = GetLastError();

    if (result == 0) {
        lstrcpyA(copy, list);
        char *piece = copy;
        while (*piece && result == 0) {
            char *end = piece;
            while (*end && !RecipientsIsSeparator(*end))
                end++;
            char next = *end;
            *end = '\0';
            if (*piece) {
                if (end - piece > SMTP_ADDRESS_LIMIT)
                    piece[SMTP_ADDRESS_LIMIT] = '\0';
                wsprintfA(command, "RCPT TO:<%s>", MailExtractAddress(piece));
                DWORD step = SmtpCommand(c, command, "250", SMTP_ERR_RCPT, timeoutMs);
                if (step == 0) {
                    accepted++;
                } else if (step == SMTP_ERR_RCPT || step == SMTP_ERR_DEFERRED) {
                    /* Refused by a reply: the host still listens. */
                    RecipientsNote(refusals, piece, step, &c->Reply);
                    if (step == SMTP_ERR_DEFERRED)
                        deferred++;
                    else
                        refused++;
                } else {
                    result = step;
                }
            }
            piece = next ? end + 1 : end;
        }
    }
    if (refusals)
        refusals->Accepted = accepted;
    if (result == 0 && accepted == 0 && (deferred || refused))
        result = deferred ? SMTP_ERR_DEFERRED : SMTP_ERR_RCPT;

    if (command)
        LocalFree(command);
    if (copy)
        LocalFree(copy);
    return result;
}
