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
#define SMTP_ERR_DEFERRED  970007   /* a 4xx reply: refused for now */
#define SMTP_ERR_REJECTED  970008   /* a 5xx to the greeting or the end of data */
/* Submission with TLS and a login; each failure keeps a detail (the
 * server's reply or the certificate's fault) that MailErrorText adds. A
 * temporary refusal of the login is a 4xx like any other. */
#define SMTP_ERR_TLS       970009   /* the TLS handshake failed */
#define SMTP_ERR_CERT      970010   /* the server certificate is not trusted */
#define SMTP_ERR_STARTTLS  970011   /* STARTTLS required but not offered or refused */
#define SMTP_ERR_AUTH      970012   /* the login was refused, or none is possible */
#define SMTP_ERR_SETTINGS  970013   /* the SMTP settings are unusable: passing */
/* Reported once after a delivery, never a failure of the letter: some
 * recipients were refused, the others took it. */
#define SMTP_ERR_PARTIAL   970014

#define MAIL_NAME_CAPACITY   253
/* Longest Host, From, To or Subject an entry may carry: room for every value
 * the alerts write (255 characters) and more, yet short enough that each
 * header line carrying one goes out whole. */
#define MAIL_VALUE_CAPACITY  511
#define MAIL_QUEUE_CAPACITY  30
#define MAIL_EXPIRE_SECONDS  432000   /* five days */
#define MAIL_LIST_SIZE       65536    /* first room tried for the section-name listing */
#define MAIL_KEY_CHARS       31
/* Body files left by no entry are removed at start once this old. */
#define MAIL_ORPHAN_SECONDS  3600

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
 * and Warned. It is read through the profile functions; every change
 * rewrites it as a copy beside it that is flushed and moved over it, so a
 * crash leaves the old file or the new one whole. All access in the
 * process is under one lock.
 * Texts that the format cannot hold unchanged are refused with
 * ERROR_INVALID_PARAMETER and nothing is written: a section name that is
 * empty, holds a control character or ']', begins or ends with a blank
 * or has MAX_PATH characters or more; a key that is empty, longer than
 * MAIL_KEY_CHARS, begins with '[' or a blank, ends with a blank or holds
 * '='; a key or value with a CR or LF; an envelope value longer than
 * MAIL_VALUE_CAPACITY, which the worker could only read cut (a recipient
 * cut into another address). A value with blanks or quotes at either end
 * is written inside one pair of double quotes, which reading strips, so it
 * reads back unchanged.
 * A tool that holds the index for a moment (ERROR_SHARING_VIOLATION and
 * the like) is waited for up to about a second before a write fails. */

/* Full path of the index file, fixed at the first call in the process (safe
 * from any thread); a later MailSetIdentity does not move it. */
LPCSTR MailQueueIndexPath(void);
/* Creates a new empty body file "ksmXXXX.tmp" in the temporary directory
 * (else the Windows directory, else "c:") and writes its path into buffer
 * (MAX_PATH). Returns buffer, holding "" when no file could be made. */
LPSTR  MailQueueTempName(LPSTR buffer);
/* The directory body files go to, with a trailing backslash, into dir
 * (MAX_PATH + 1). */
void   MailQueueTempDir(LPSTR dir);
/* The ExpireTime text of a letter added at now (seconds since 1970): the
 * unsigned decimal of now + five days, into text (16 characters). */
void   MailExpireText(DWORD now, LPSTR text);
/* Adds the entry of a complete body file, with ExpireTime = now + five days
 * and Warned = "False", in one rewrite: the entry appears whole or not at
 * all. An entry of the same name (left by a letter whose body is gone) is
 * replaced. TRUE when written, FALSE with the error otherwise. */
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
 * could not be deleted. While changes are held (MailQueueHold) the removal
 * is held too and the body goes once it is written; TRUE then. */
BOOL   MailQueueRemove(LPCSTR section);
/* Removes a delivered letter: its body first, so that it can never go out
 * again even when the entry cannot be deleted now (the next pass then finds
 * the body missing and drops the entry), then its section. TRUE when both
 * are gone (or the removal is held); FALSE with the error otherwise. */
BOOL   MailQueueDelivered(LPCSTR section);
/* From MailQueueHold to MailQueueRelease, value changes and removals are
 * held in memory and written together (when they have waited a second, or
 * ten times what a rewrite costs, and at the release), so a pass over a
 * long queue costs a few rewrites, not one per letter. Reads and listings
 * see held changes; an add writes them with it. A crash loses only what is
 * still held: Warned marks (a warning given again) and removals (a
 * delivered letter's body is already gone; other letters are decided
 * again). MailQueueRelease returns FALSE with the error when the held
 * changes could not be written; they stay held for the next write. One
 * thread (the worker) holds at a time. */
void   MailQueueHold(void);
BOOL   MailQueueRelease(void);
/* Removes the body files in MailQueueTempDir that no entry names: files
 * of the names MailQueueTempName makes ("ksm", one to four hexadecimal
 * digits, ".tmp"), last written at least MAIL_ORPHAN_SECONDS ago. Nothing
 * is removed when the index cannot be read. Returns how many went. */
DWORD  MailQueueSweep(void);
/* True when a Warned value counts as true (first character T, Y, t or y). */
BOOL   MailQueueIsTrue(LPCSTR value);
/* Lists every waiting letter, in the order of the index file, however long
 * the queue: returns a new allocation (LocalFree it) of section names, each
 * ended by a NUL, the list by an empty name; *count (may be NULL) gets the
 * number of names. The list is read in one profile call with as much room
 * as it needs, so a pass works on the whole queue as it stood when read and
 * no name is ever cut. NULL (ERROR_NOT_ENOUGH_MEMORY) when no room could be
 * had, and NULL with the error (ERROR_SHARING_VIOLATION...) when the index
 * exists but cannot be read: letters may be waiting. An empty queue gives
 * an empty list, not NULL. */
LPSTR  MailQueueList(DWORD *count);

/* ---- Index writer (mailq/indexfile.cpp), for the store only ---- */
enum { MAIL_CHANGE_REMOVE = 1, MAIL_CHANGE_KEY, MAIL_CHANGE_ADD };
/* Made once with the index path. */
void MailIndexInit(void);
void MailIndexLock(void);
void MailIndexUnlock(void);
/* Under the lock: records or writes one change. REMOVE drops a section
 * (deleteBody: delete the body once a held removal is written); KEY sets a
 * key (value NULL deletes it); ADD replaces the section by value, the
 * entry's lines. Held while holding (ADD never is: it writes at once with
 * everything held). TRUE when written or held, FALSE with the error. */
BOOL MailIndexChange(int kind, LPCSTR section, LPCSTR key, LPCSTR value, BOOL deleteBody);
/* Under the lock: TRUE when a held change decides the value (written into
 * buffer, "" for a held removal). */
BOOL MailIndexHeldValue(LPCSTR section, LPCSTR key, LPSTR buffer, DWORD capacity);
BOOL MailIndexHeldRemoved(LPCSTR section);
BOOL MailIndexHolding(void);
/* Holding starts with a snapshot of the index; the release drops it. */
void MailIndexHold(void);
BOOL MailIndexRelease(void);
/* Writes "key=value" and CR LF at at and returns the end (no NUL
 * counted). A value reading would change (blanks or a quote at either end)
 * goes inside one pair of double quotes. Room: key, value and 5. */
LPSTR MailEntryLine(LPSTR at, LPCSTR key, LPCSTR value);
/* Case-folded hash of a name (length -1: up to its NUL). */
DWORD MailNameHash(LPCSTR name, int length);

/* ---- Index snapshot (mailq/indexsnap.cpp), for the store only; all under
 * the lock ---- */
/* Takes the text (a LocalAlloc'd, NUL-terminated index) and parses it;
 * the snapshot owns it from then on. */
void MailSnapshotTake(LPSTR text, DWORD length);
void MailSnapshotDrop(void);
/* TRUE while a snapshot exists: the value (or "") is in buffer. */
BOOL MailSnapshotValue(LPCSTR section, LPCSTR key, LPSTR buffer, DWORD capacity);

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
