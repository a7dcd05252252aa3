/* The mail library's identity: set once at start, before the queue runs. */
#include "mailq.h"

char MailerName[MAIL_NAME_CAPACITY + 1];
char MailerVersion[MAIL_NAME_CAPACITY + 1];
char QueueName[MAIL_QUEUE_CAPACITY + 1];

void MailSetIdentity(LPCSTR name, LPCSTR version, LPCSTR queueName)
{
    lstrcpynA(MailerName, name ? name : "", sizeof MailerName);
    lstrcpynA(MailerVersion, version ? version : "", sizeof MailerVersion);
    lstrcpynA(QueueName, queueName ? queueName : "", sizeof QueueName);
}
