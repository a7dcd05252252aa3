/* The envelope recipients: one RCPT TO per address of the to list, every
 * one of them sent, so that one mistyped address keeps nobody else from
 * the letter. */
#include "smtp.h"
#include "mailq/mailq.h"

#define RECIPIENTS_SLACK 255
/* The list of refusals in the detail leaves room for what follows it. */
#define RECIPIENTS_LIST_ROOM (SMTP_DETAIL_SIZE - 80)
#define RECIPIENTS_ENTRY_SIZE 1024   /* what one wsprintfA call can write */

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

/* Appends "<address> reply" to the list of the detail while it fits (the
 * first one cut to fit); once one does not, it and all after it are only
 * counted in *untold, so the list keeps the order the host refused in. */
static void RecipientsDescribe(char *list, char *entry, LPCSTR address, const SMTP_REPLY *reply,
                               DWORD *untold)
{
    int used = lstrlenA(list);
    wsprintfA(entry, "%s<%s> %s", used ? "; " : "", address, reply->Text);
    if (*untold == 0 && used + lstrlenA(entry) < RECIPIENTS_LIST_ROOM)
        lstrcpyA(list + used, entry);
    else if (used == 0)
        lstrcpynA(list, entry, RECIPIENTS_LIST_ROOM);
    else
        (*untold)++;
}

/* Keeps the refusals as the detail of the code the status callback will
 * see for them: the failure of a letter nobody took, else SMTP_ERR_RCPT,
 * with which the worker reports a letter the others took. */
static void RecipientsKeepDetail(DWORD code, LPCSTR list, DWORD untold)
{
    if (untold)
        SmtpFail(code, "Refused: %s; and %lu more.", list, (unsigned long)untold);
    else
        SmtpFail(code, "Refused: %s.", list);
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
    char *told = (char *)LocalAlloc(LPTR, RECIPIENTS_LIST_ROOM);
    char *entry = (char *)LocalAlloc(LPTR, RECIPIENTS_ENTRY_SIZE);
    DWORD untold = 0;
    if (!copy || !command || !told || !entry)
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
                    RecipientsDescribe(told, entry, piece, &c->Reply, &untold);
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
    if (result == 0 && (deferred || refused)) {
        if (accepted == 0)
            result = deferred ? SMTP_ERR_DEFERRED : SMTP_ERR_RCPT;
        RecipientsKeepDetail(result ? result : SMTP_ERR_RCPT, told, untold);
    }

    if (entry)
        LocalFree(entry);
    if (told)
        LocalFree(told);
    if (command)
        LocalFree(command);
    if (copy)
        LocalFree(copy);
    return result;
}
