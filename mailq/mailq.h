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
/* Longest Host, From, To or Subject an entry may carry: room for every value
 * the alerts write (255 characters) and more, yet short enough that each
 * header line carrying one goes out whole. */
#define MAIL_VALUE_CAPACITY  511
#define MAIL_QUEUE_CAPACITY  30
#define MAIL_EXPIRE_SECONDS  432000   /* five days */
#define MAIL_LIST_SIZE       65536    /* first room tried for the section-name listing */

/* Non-zero: remove the letter; zero: keep it for a later pass. */
typedef int (*MailStatusCallback)(DWORD code, LPCSTR bodyPath);

typedef struct MAIL_QUEUE {
    HANDLE QueueStopEvent;
    HANDLE QueueWakeEvent;
    MailStatusCallback StatusCallback;
    volatile LONG DialUpAware;
    volatile LONG References;   /* see MailQueueStart */
} MAIL_QUEUE, *MailQueue;

/* ---- Identity (mailq/identity.cpp) ---- */
extern char MailerName[MAIL_NAME_CAPACITY + 1];
extern char MailerVersion[MAIL_NAME_CAPACITY + 1];
extern char QueueName[MAIL_QUEUE_CAPACITY + 1];

void   MailSetIdentity(LPCSTR name, LPCSTR version, LPCSTR queueName);

/* ---- Store (mailq/store.cpp) ----
 * The index is a profile file: one section per letter, named by the full
 * path of its body file, with the keys ExpireTime, Host, From, To, Subject
 * and Warned. Texts that the format cannot hold unchanged are refused with
 * ERROR_INVALID_PARAMETER and nothing is written: a section name that is
 * empty, holds a control character or ']', begins or ends with a blank
 * or has MAX_PATH characters or more; a key or value with a CR or LF (a key
 * also with '='); an envelope value longer than MAIL_VALUE_CAPACITY, which
 * the worker could only read cut (a recipient cut into another address). */

/* Full path of the index file, fixed at the first call in the process (safe
 * from any thread); a later MailSetIdentity does not move it. */
LPCSTR MailQueueIndexPath(void);
/* Creates a new empty body file "ksmXXXX.tmp" in the temporary directory
 * (else the Windows directory, else "c:") and writes its path into buffer
 * (MAX_PATH). Returns buffer, holding "" when no file could be made. */
LPSTR  MailQueueTempName(LPSTR buffer);
/* Adds the entry of a complete body file, with ExpireTime = now + five days
 * and Warned = "False", in one profile write: the entry appears whole or not
 * at all. TRUE when written; callers may ignore the result. */
BOOL   MailQueueAdd(LPCSTR bodyPath, LPCSTR host, LPCSTR from, LPCSTR to, LPCSTR subject);
/* One value of an entry into buffer (capacity - 1 characters at most); ""
 * for a missing key or section. */
void   MailQueueGetValue(LPCSTR section, LPCSTR key, LPSTR buffer, DWORD capacity);
/* Writes one value; a NULL value deletes the key, a NULL key the section. */
BOOL   MailQueueSetValue(LPCSTR section, LPCSTR key, LPCSTR value);
/* Removes a letter: its index section first, then its body file, so that a
 * crash in between leaves an orphan body rather than an entry without one.
 * A body already gone is no error. FALSE (error in the last-error value)
 * when the section could not be deleted (the body is then kept) or the body
 * could not be deleted. */
BOOL   MailQueueRemove(LPCSTR section);
/* True when a Warned value counts as true (first character T, Y, t or y). */
BOOL   MailQueueIsTrue(LPCSTR value);
/* Lists every waiting letter, in the order of the index file, however long
 * the queue: returns a new allocation (LocalFree it) of section names, each
 * ended by a NUL, the list by an empty name; *count (may be NULL) gets the
 * number of names. The list is read in one profile call with as much room
 * as it needs, so a pass works on the whole queue as it stood when read and
 * no name is ever cut. NULL (ERROR_NOT_ENOUGH_MEMORY) when no room could be
 * had; an empty queue gives an empty list, not NULL. */
LPSTR  MailQueueList(DWORD *count);

/* ---- Worker (mailq/worker.cpp) ---- */
MailQueue MailQueueStart(BOOL dialUpAware, MailStatusCallback callback);
/* The record MailQueueStart hands out carries two references, the worker's
 * and the caller's. The worker gives its own back when it ends (after
 * QueueStopEvent); the caller gives its own back with MailQueueDropRef, and
 * whoever else uses the record holds a reference of its own for that use
 * (MailQueueAddRef, only while another is held). The last one closes the
 * events and frees the record: never a timer. */
void  MailQueueAddRef(MailQueue queue);
void  MailQueueDropRef(MailQueue queue);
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
