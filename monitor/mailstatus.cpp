/*
 * The group monitor's mail status callback: decides, for each failed
 * delivery, whether the letter stays, and reports through the event log:
 * one warning at a letter's first passing failure, one when it is given up.
 */
#include "monitor.h"
#include "../diag/diag.h"

#define MAIL_STATUS_TEXT_CAPACITY 254

#define MAIL_STATUS_RETRYING "Could not send email; will keep trying for 5 days.\r\n\r\n" \
                             "Error: %s\r\nHost: %s\r\nFrom: %s\r\nTo: %s\r\nSubject: %s\r\n"
#define MAIL_STATUS_DELETED  "Error attempting to send mail.  Letter deleted.\r\n\r\n" \
                             "Error message: %s\r\nHost: %s\r\nFrom: %s\r\nTo: %s\r\nSubject: %s\r\n"
#define MAIL_STATUS_PARTIAL  "Mail was delivered, but not to every recipient.\r\n\r\n" \
                             "Error message: %s\r\nHost: %s\r\nFrom: %s\r\nTo: %s\r\nSubject: %s\r\n"

/* The capacity for the code's text: what one report leaves beside the
 * letter's own lines (the longer of the two reports that carry the text,
 * its five insertions aside), and never less than the 253 characters it
 * always had, so that a server's reply or a list of refused recipients
 * reaches the report whole without cutting the lines after it. */
static DWORD MailStatusTextCapacity(LPCSTR host, LPCSTR from, LPCSTR to, LPCSTR subject)
{
    int fixed = (int)sizeof MAIL_STATUS_DELETED - 1 - 5 * 2;
    int room = REPORT_FORMAT_LIMIT - fixed - lstrlenA(host) - lstrlenA(from) - lstrlenA(to) -
               lstrlenA(subject);
    return room > MAIL_STATUS_TEXT_CAPACITY ? (DWORD)room : MAIL_STATUS_TEXT_CAPACITY;
}

int MonitorMailStatus(DWORD code, LPCSTR bodyPath)
{
    char text[REPORT_FORMAT_LIMIT];
    char host[MAIL_NAME_CAPACITY + 1];
    char from[MAIL_NAME_CAPACITY + 1];
    char subject[MAIL_NAME_CAPACITY + 1];
    char to[MAIL_NAME_CAPACITY + 1];
    char warned[MAIL_NAME_CAPACITY + 1];

    text[0] = '\0';
    MailQueueGetValue(bodyPath, "host", host, sizeof host);
    MailQueueGetValue(bodyPath, "from", from, sizeof from);
    MailQueueGetValue(bodyPath, "subject", subject, sizeof subject);
    MailQueueGetValue(bodyPath, "to", to, sizeof to);
    MailQueueGetValue(bodyPath, "warned", warned, sizeof warned);
    MailErrorText(code, text, MailStatusTextCapacity(host, from, to, subject));

    if (MailIsPassingCode(code)) {
        if (!MailQueueIsTrue(warned)) {
            ReportWarning(MAIL_STATUS_RETRYING, text, host, from, to, subject);
            MailQueueSetValue(bodyPath, "Warned", "True");
        }
        return 0;
    }

    switch (code) {
    case ERROR_FILE_NOT_FOUND:
        ReportWarning("Mail file %s expected but not found.", bodyPath);
        return 1;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        ReportWarning("Access denied to mail file %s.  Will try again later.", bodyPath);
        return 0;
    case SMTP_ERR_PARTIAL:
        /* The letter is gone already: delivered to the others. */
        ReportWarning(MAIL_STATUS_PARTIAL, text, host, from, to, subject);
        return 1;
    case ERROR_TIMEOUT:
        ReportWarning("Could not send message for 5 days.  Letter deleted.\r\n\r\n"
                      "Host: %s\r\nFrom: %s\r\nTo: %s\r\nSubject: %s\r\n",
                      host, from, to, subject);
        return 1;
    default:
        ReportWarning(MAIL_STATUS_DELETED, text, host, from, to, subject);
        return 1;
    }
}
