/*
 * Mail queue worker: one idle-priority thread that runs passes over the
 * persistent queue, hands each letter to MailSend and lets the status
 * callback decide about every failure.
 *
 * The worker holds a Windows Sockets reference of its own for its whole
 * life, so the owner's clean-up at service stop cannot pull the library
 * from under a delivery in progress; a delivery that fails once the stop
 * has been asked for keeps its letter, since the failure may come from the
 * shutdown itself.
 */
#include <winsock.h>
#include "mailq.h"
#include "../smtp/smtp.h"

#define MAIL_WAIT_FIRST_MS   1000
#define MAIL_WAIT_PENDING_MS 30000
#define MAIL_WAIT_EMPTY_MS   900000
#define MAIL_EXPIRE_CHARS    30
#define MAIL_BODY_SLACK      64

/* Seconds between 1601-01-01 (file time) and 1970-01-01. */
#define MAIL_EPOCH_SECONDS   11644473600ULL

/* The record handed out is the first member of the worker's own block. */
typedef struct MAIL_WORKER {
    MAIL_QUEUE Queue;
    BOOL SocketsHeld;
} MAIL_WORKER;

BOOL MailIsPassingCode(DWORD code)
{
    switch (code) {
    case WSAENETUNREACH:
    case WSAETIMEDOUT:
    case WSAECONNREFUSED:
    case WSAEHOSTUNREACH:
    case WSASYSNOTREADY:
    case WSAHOST_NOT_FOUND:
    case WSATRY_AGAIN:
    case WSAENETDOWN:
    case SMTP_ERR_CONNECT:
    case SMTP_ERR_TRANSFER:
    case SMTP_ERR_DEFERRED:
    case SMTP_ERR_SETTINGS:
        return TRUE;
    default:
        return FALSE;
    }
}

/* Current time in seconds since 1970, cut to 32 bits. */
static DWORD MailNow(void)
{
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    ULONGLONG t = ((ULONGLONG)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
    return (DWORD)(t / 10000000ULL - MAIL_EPOCH_SECONDS);
}

/* A decimal text with an optional sign, taken modulo 2^32 so that both a
 * signed ("%d") and an unsigned writing give the same moment; a text that
 * does not begin with a number reads as 0. */
static DWORD MailParseTime(LPCSTR text)
{
    BOOL negative = FALSE;
    DWORD value = 0;
    if (*text == '-' || *text == '+')
        negative = *text++ == '-';
    while (*text >= '0' && *text <= '9')
        value = value * 10 + (DWORD)(*text++ - '0');
    return negative ? 0 - value : value;
}

/* True once the owner has asked the worker to end. The event is
 * auto-reset, so a seen signal is put back for the worker's wait. */
static BOOL MailStopRequested(MailQueue queue)
{
    if (WaitForSingleObject(queue->QueueStopEvent, 0) != WAIT_OBJECT_0)
        return FALSE;
    SetEvent(queue->QueueStopEvent);
    return TRUE;
}

/* Hands the failure to the callback and removes the letter if it says so. */
static void MailQueueDecide(MailQueue queue, LPCSTR bodyPath, DWORD code)
{
    if (queue->StatusCallback && queue->StatusCallback(code, bodyPath))
        MailQueueRemove(bodyPath);
}

void MailQueueDeliver(MailQueue queue, LPCSTR bodyPath)
{
    /* One byte more than a value may hold: a value that fills its room was
     * cut on reading, and a cut recipient may be another address. */
    char host[MAIL_VALUE_CAPACITY + 2];
    char from[MAIL_VALUE_CAPACITY + 2];
    char to[MAIL_VALUE_CAPACITY + 2];
    char subject[MAIL_VALUE_CAPACITY + 2];
    char expire[MAIL_EXPIRE_CHARS + 1];
    char *text = NULL;
    DWORD result = 0;

    MailQueueGetValue(bodyPath, "Host", host, sizeof host);
    MailQueueGetValue(bodyPath, "From", from, sizeof from);
    MailQueueGetValue(bodyPath, "To", to, sizeof to);
    MailQueueGetValue(bodyPath, "Subject", subject, sizeof subject);
    MailQueueGetValue(bodyPath, "ExpireTime", expire, sizeof expire);
    if (lstrlenA(host) > MAIL_VALUE_CAPACITY || lstrlenA(from) > MAIL_VALUE_CAPACITY ||
        lstrlenA(to) > MAIL_VALUE_CAPACITY || lstrlenA(subject) > MAIL_VALUE_CAPACITY) {
        /* Refused like any bad letter, never sent cut. */
        MailQueueDecide(queue, bodyPath, ERROR_INVALID_PARAMETER);
        return;
    }

    HANDLE file = CreateFileA(bodyPath, GENERIC_READ, 0, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        /* The body cannot be read now: its own error decides, not expiry. */
        MailQueueDecide(queue, bodyPath, GetLastError());
        return;
    }
    DWORD size = GetFileSize(file, NULL);
    if (size != INVALID_FILE_SIZE && size <= MAXDWORD - MAIL_BODY_SLACK)
        text = (char *)LocalAlloc(LPTR, size + MAIL_BODY_SLACK);
    if (!text) {
        DWORD code = GetLastError();
        CloseHandle(file);
        MailQueueDecide(queue, bodyPath, code ? code : ERROR_NOT_ENOUGH_MEMORY);
        return;
    }
    /* A failed or short read is decided by its own code, like a failed
     * open: the letter is neither sent cut nor taken for an empty one. */
    DWORD read = 0;
    DWORD readError = 0;
    if (!ReadFile(file, text, size, &read, NULL))
        readError = GetLastError();
    else if (read != size)
        readError = ERROR_HANDLE_EOF;
    CloseHandle(file);
    if (readError) {
        LocalFree(text);
        MailQueueDecide(queue, bodyPath, readError);
        return;
    }

    SMTP_REFUSALS *refusals = (SMTP_REFUSALS *)LocalAlloc(LPTR, sizeof(SMTP_REFUSALS));
    result = MailSendReport(host, from, to, subject, text, refusals);
    LocalFree(text);

    if (result == 0) {
        /* Delivered to the recipients the host took: the others are
         * reported once, and the letter goes all the same. */
        if (refusals && refusals->Count && queue->StatusCallback)
            queue->StatusCallback(SMTP_ERR_PARTIAL, bodyPath);
        MailQueueDelivered(bodyPath);
    } else if (MailStopRequested(queue)) {
        /* Possibly a casualty of the shutdown: the letter waits for the
         * next run and the callback is not asked. */
    } else if (MailIsPassingCode(result)) {
        MailQueueDecide(queue, bodyPath,
                        MailNow() > MailParseTime(expire) ? ERROR_TIMEOUT : result);
    } else {
        MailQueueDecide(queue, bodyPath, result);
    }
    if (refusals)
        LocalFree(refusals);
}

/* One pass over the list as it stands now; ends early once the stop has
 * been asked for, leaving the remaining letters queued. The pass's changes
 * to the index are written together, not one rewrite per letter. */
static void MailQueuePass(MailQueue queue)
{
    LPSTR list = MailQueueList(NULL);
    if (!list)
        return;
    MailQueueHold();
    for (LPSTR name = list; *name; name += lstrlenA(name) + 1) {
        if (MailStopRequested(queue))
            break;
        if (queue->DialUpAware && !DialUpConnected())
            continue;
        MailQueueDeliver(queue, name);
    }
    MailQueueRelease();
    LocalFree(list);
}

/* The wait before the next pass: short while letters wait (or the list
 * cannot be read), long when the queue is empty. */
static DWORD MailQueueNextWait(void)
{
    DWORD count = 1;
    LPSTR list = MailQueueList(&count);
    if (!list)
        return MAIL_WAIT_PENDING_MS;
    LocalFree(list);
    return count ? MAIL_WAIT_PENDING_MS : MAIL_WAIT_EMPTY_MS;
}

DWORD WINAPI MailQueueWorker(LPVOID parameter)
{
    MAIL_WORKER *worker = (MAIL_WORKER *)parameter;
    MailQueue queue = &worker->Queue;
    HANDLE events[2] = { queue->QueueStopEvent, queue->QueueWakeEvent };
    DWORD wait = MAIL_WAIT_FIRST_MS;

    SetPriorityClass(GetCurrentProcess(), IDLE_PRIORITY_CLASS);
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST);

    /* Index 0 is the stop event: when both are signalled it is reported. */
    while (WaitForMultipleObjects(2, events, FALSE, wait) != WAIT_OBJECT_0) {
        if (queue->DialUpAware && !DialUpConnected()) {
            wait = MAIL_WAIT_PENDING_MS;
            continue;
        }
        MailQueuePass(queue);
        wait = MailQueueNextWait();
    }

    if (worker->SocketsHeld)
        WSACleanup();
    MailQueueDropRef(queue);   /* the record lives on while its owner still holds it */
    return 0;
}

void MailQueueAddRef(MailQueue queue)
{
    InterlockedIncrement(&queue->References);
}

void MailQueueDropRef(MailQueue queue)
{
    if (InterlockedDecrement(&queue->References) != 0)
        return;
    CloseHandle(queue->QueueStopEvent);
    CloseHandle(queue->QueueWakeEvent);
    LocalFree(queue);   /* the record is the first member of the worker's block */
}

MailQueue MailQueueStart(BOOL dialUpAware, MailStatusCallback callback)
{
    MAIL_WORKER *worker = (MAIL_WORKER *)LocalAlloc(LPTR, sizeof(MAIL_WORKER));
    HANDLE thread = NULL;
    DWORD id = 0;
    WSADATA data;

    if (!worker)
        return NULL;
    worker->Queue.QueueStopEvent = CreateEventA(NULL, FALSE, FALSE, NULL);
    worker->Queue.QueueWakeEvent = CreateEventA(NULL, FALSE, FALSE, NULL);
    worker->Queue.StatusCallback = callback;
    worker->Queue.DialUpAware = dialUpAware ? 1 : 0;
    worker->Queue.References = 2;   /* the worker's and the caller's */
    /* Taken here, before the thread exists, so that no clean-up by the
     * owner can come between; a failure leaves delivery to the owner's own
     * reference, as before. */
    worker->SocketsHeld = WSAStartup(MAKEWORD(1, 1), &data) == 0;
    /* Fixes the index path before a second thread can ask for it, and
     * clears away the bodies that earlier runs left without an entry,
     * before any producer runs. */
    MailQueueIndexPath();
    MailQueueSweep();

    if (worker->Queue.QueueStopEvent && worker->Queue.QueueWakeEvent)
        thread = CreateThread(NULL, 0, MailQueueWorker, worker, 0, &id);
    if (thread) {
        CloseHandle(thread);
        return &worker->Queue;
    }

    DWORD code = GetLastError();
    if (worker->Queue.QueueStopEvent)
        CloseHandle(worker->Queue.QueueStopEvent);
    if (worker->Queue.QueueWakeEvent)
        CloseHandle(worker->Queue.QueueWakeEvent);
    if (worker->SocketsHeld)
        WSACleanup();
    LocalFree(worker);
    SetLastError(code);
    return NULL;
}
