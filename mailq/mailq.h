/*
 * Mail queue: the persistent outgoing queue (an index profile file in the
 * Windows directory and one body file per letter in the temporary
 * directory), its worker thread, dial-up awareness and the texts of mail
 * status codes. Mail functions return a status code, 0 for success.
 */
#ifndef TSLY_MAILQ_H
#define TSLY_MAILQ_H

#include <windows.h>

/* The mail library's own status codes. */
#define SMTP_ERR_RCPT      970001
#define SMTP_ERR_CONNECT   970002
#define SMTP_ERR_HELO      970003
#define SMTP_ERR_FROM      970004
#define SMTP_ERR_DATA      970005
#define SMTP_ERR_TRANSFER  970006

#define MAIL_NAME_CAPACITY   253
#define MAIL_QUEUE_CAPACITY  30
#define MAIL_EXPIRE_SECONDS  432000   /* five days */
#define MAIL_LIST_SIZE       65536    /* section-name listing buffer */

/* Non-zero: remove the letter; zero: keep it for a later pass. */
typedef int (*MailStatusCallback)(DWORD code, LPCSTR bodyPath);

typedef struct MAIL_QUEUE {
    HANDLE QueueStopEvent;
    HANDLE QueueWakeEvent;
    MailStatusCallback StatusCallback;
    volatile LONG DialUpAware;
} MAIL_QUEUE, *MailQueue;

/* ---- Identity (mailq/identity.cpp) ---- */
extern char MailerName[MAIL_NAME_CAPACITY + 1];
extern char MailerVersion[MAIL_NAME_CAPACITY + 1];
extern char QueueName[MAIL_QUEUE_CAPACITY + 1];

void   MailSetIdentity(LPCSTR name, LPCSTR version, LPCSTR queueName);

/* ---- Store (mailq/store.cpp) ---- */
LPCSTR MailQueueIndexPath(void);
LPSTR  MailQueueTempName(LPSTR buffer);   /* buffer of MAX_PATH; "" on failure */
void   MailQueueAdd(LPCSTR bodyPath, LPCSTR host, LPCSTR from, LPCSTR to, LPCSTR subject);
void   MailQueueGetValue(LPCSTR section, LPCSTR key, LPSTR buffer, DWORD capacity);
void   MailQueueSetValue(LPCSTR section, LPCSTR key, LPCSTR value);
void   MailQueueRemove(LPCSTR section);
/* True when a Warned value counts as true (first character T, Y, t or y). */
BOOL   MailQueueIsTrue(LPCSTR value);
/* Lists the waiting letters into list (MAIL_LIST_SIZE bytes): names each
 * ended by a NUL, the list by an empty name; a name cut by the listing
 * limit is never returned. Returns the number of names. */
DWORD  MailQueueList(LPSTR list);

/* ---- Worker (mailq/worker.cpp) ---- */
MailQueue MailQueueStart(BOOL dialUpAware, MailStatusCallback callback);
DWORD WINAPI MailQueueWorker(LPVOID queue);
void  MailQueueDeliver(MailQueue queue, LPCSTR bodyPath);
/* True for the codes after which a letter is retried until it expires. */
BOOL  MailIsPassingCode(DWORD code);

/* ---- Dial-up awareness (mailq/dialup.cpp) ---- */
BOOL DialUpConnected(void);
void DialUpUnload(void);

/* ---- Error texts (mailq/errtext.cpp) ---- */
BOOL MailErrorText(DWORD code, LPSTR buffer, DWORD capacity);

#endif
