/* The envelope recipients: one RCPT TO per address of the to list. */
#include "smtp.h"
#include "mailq/mailq.h"

#define RECIPIENTS_SLACK 255

static BOOL RecipientsIsSeparator(char c)
{
    return c == ',' || c == ';';
}

DWORD SmtpRecipients(SOCKET s, LPCSTR list)
{
    if (!list || !*list)
        return 0;

    DWORD result = 0;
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
                wsprintfA(command, "RCPT TO: %s", MailExtractAddress(piece));
                result = SmtpCommand(s, command, "250", SMTP_ERR_RCPT);
            }
            piece = next ? end + 1 : end;
        }
    }

    if (command)
        LocalFree(command);
    if (copy)
        LocalFree(copy);
    return result;
}
