/* The mail queue store: the index profile file and the body files. The
 * index is read through the profile functions and written whole by the
 * index writer (indexfile.cpp), so it stays an ordinary profile file that
 * any tool, and an older build, can read. One lock covers every access in
 * the process. */
#include "mailq.h"

#define MAIL_WINDIR_CHARS   253
#define MAIL_TEMP_PREFIX    "ksm"
#define MAIL_UNIX_EPOCH     116444736000000000ULL   /* 1970-01-01 in FILETIME units */
#define MAIL_LIST_MAX       (64UL * 1024 * 1024)     /* no listing grows beyond this */

static char IndexPath[MAIL_WINDIR_CHARS + 1 + MAIL_QUEUE_CAPACITY + sizeof ".ini"];
static volatile LONG IndexState;   /* 0 not yet, 1 being worked out, 2 fixed */

static void MailIndexPathBuild(void)
{
    char dir[MAIL_WINDIR_CHARS + 1];
    UINT length = GetWindowsDirectoryA(dir, sizeof dir);
    if (length == 0 || length >= sizeof dir)
        length = 0;   /* a bare file name lands in the Windows directory all the same */
    dir[length] = '\0';
    lstrcpyA(IndexPath, dir);
    if (length && dir[length - 1] != '\\')
        lstrcatA(IndexPath, "\\");
    lstrcatA(IndexPath, QueueName);
    lstrcatA(IndexPath, ".ini");
    MailIndexInit();
}

LPCSTR MailQueueIndexPath(void)
{
    /* The producer's thread and the worker may arrive together: one builds,
     * the other waits for it (no lock object, so nothing to create or free). */
    if (IndexState != 2) {
        if (InterlockedCompareExchange(&IndexState, 1, 0) == 0) {
            MailIndexPathBuild();
            InterlockedExchange(&IndexState, 2);
        } else {
            while (IndexState != 2)
                Sleep(1);   /* not Sleep(0): the builder may run at a lower priority */
        }
    }
    return IndexPath;
}

void MailQueueTempDir(LPSTR dir)
{
    DWORD length = GetTempPathA(MAX_PATH, dir);
    if (length == 0 || length >= MAX_PATH)
        length = GetWindowsDirectoryA(dir, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        lstrcpyA(dir, "c:\\");
        length = 3;
    }
    dir[length] = '\0';
    if (dir[length - 1] != '\\')
        lstrcatA(dir, "\\");
}

LPSTR MailQueueTempName(LPSTR buffer)
{
    char dir[MAX_PATH + 1];
    MailQueueTempDir(dir);
    if (!GetTempFileNameA(dir, MAIL_TEMP_PREFIX, 0, buffer))
        buffer[0] = '\0';
    return buffer;
}

/* A section name the profile format can hold and give back unchanged: not
 * empty, one line, no closing bracket (readers end the name at one), no
 * blanks at either end (readers trim them), shorter than a path. */
static BOOL MailSectionValid(LPCSTR section)
{
    if (!section || !section[0])
        return FALSE;
    int length = lstrlenA(section);
    if (length >= MAX_PATH || section[0] == ' ' || section[0] == '\t' ||
        section[length - 1] == ' ' || section[length - 1] == '\t')
        return FALSE;
    for (LPCSTR p = section; *p; p++)
        if ((unsigned char)*p < 0x20 || *p == ']')
            return FALSE;
    return TRUE;
}

/* A value (or key) must stay on its line: a line break would add keys or
 * whole sections of its own. */
static BOOL MailValueValid(LPCSTR value)
{
    for (LPCSTR p = value; p && *p; p++)
        if (*p == '\r' || *p == '\n')
            return FALSE;
    return TRUE;
}

/* An envelope value the worker reads back whole. */
static BOOL MailEnvelopeValid(LPCSTR value)
{
    return MailValueValid(value) && (!value || lstrlenA(value) <= MAIL_VALUE_CAPACITY);
}

/* A key name ends at its first '=' and loses blanks at either end; a key
 * line beginning with '[' would read as a section. NULL (delete the
 * section) is allowed. */
static BOOL MailKeyValid(LPCSTR key)
{
    if (!key)
        return TRUE;
    int length = lstrlenA(key);
    if (!length || !MailValueValid(key) || key[0] == '[' || key[0] == ' ' || key[0] == '\t' ||
        key[length - 1] == ' ' || key[length - 1] == '\t')
        return FALSE;
    for (LPCSTR p = key; *p; p++)
        if (*p == '=')
            return FALSE;
    return TRUE;
}

static DWORD MailUnixTime(void)
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULONGLONG ticks = ((ULONGLONG)now.dwHighDateTime << 32) | now.dwLowDateTime;
    return (DWORD)((ticks - MAIL_UNIX_EPOCH) / 10000000ULL);
}

void MailExpireText(DWORD now, LPSTR text)
{
    /* Unsigned: a signed sum overflows in the last five days before 2038.
     * Up to then the decimal is the one a signed writing gave. */
    wsprintfA(text, "%lu", (unsigned long)(now + MAIL_EXPIRE_SECONDS));
}

/* Adds the entry; a tool holding the index for a moment is waited for
 * briefly by the writer. */
BOOL MailQueueAdd(LPCSTR bodyPath, LPCSTR host, LPCSTR from, LPCSTR to, LPCSTR subject)
{
    if (!MailSectionValid(bodyPath) || !MailEnvelopeValid(host) || !MailEnvelopeValid(from) ||
        !MailEnvelopeValid(to) || !MailEnvelopeValid(subject)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    char expire[16];
    MailExpireText(MailUnixTime(), expire);

    /* The whole entry in one rewrite, so the worker never sees a part. */
    LPCSTR values[] = { host, from, to, subject };
    DWORD size = 80 + lstrlenA(expire);
    for (LPCSTR value : values)
        size += (value ? lstrlenA(value) : 0) + 16;
    LPSTR block = (LPSTR)LocalAlloc(LPTR, size);
    if (!block)
        return FALSE;
    LPSTR at = MailEntryLine(block, "ExpireTime", expire);
    at = MailEntryLine(at, "Host", host);
    at = MailEntryLine(at, "From", from);
    at = MailEntryLine(at, "To", to);
    at = MailEntryLine(at, "Subject", subject);
    MailEntryLine(at, "Warned", "False");
    MailIndexLock();
    BOOL written = MailIndexChange(MAIL_CHANGE_ADD, bodyPath, NULL, block, FALSE);
    DWORD error = GetLastError();
    MailIndexUnlock();
    LocalFree(block);
    SetLastError(written ? ERROR_SUCCESS : error);
    return written;
}

void MailQueueGetValue(LPCSTR section, LPCSTR key, LPSTR buffer, DWORD capacity)
{
    if (!buffer || capacity == 0)
        return;
    buffer[0] = '\0';
    if (!section || !key)
        return;
    MailIndexLock();
    if (!MailIndexHeldValue(section, key, buffer, capacity) &&
        !MailSnapshotValue(section, key, buffer, capacity))
        GetPrivateProfileStringA(section, key, "", buffer, capacity, MailQueueIndexPath());
    MailIndexUnlock();
}

BOOL MailQueueSetValue(LPCSTR section, LPCSTR key, LPCSTR value)
{
    if (!MailSectionValid(section) || !MailKeyValid(key) || !MailValueValid(value) ||
        (key && lstrlenA(key) > MAIL_KEY_CHARS)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    MailIndexLock();
    BOOL written = key ? MailIndexChange(MAIL_CHANGE_KEY, section, key, value, FALSE)
                       : MailIndexChange(MAIL_CHANGE_REMOVE, section, NULL, NULL, FALSE);
    DWORD error = GetLastError();
    MailIndexUnlock();
    SetLastError(error);
    return written;
}

static BOOL MailBodyDelete(LPCSTR section)
{
    if (DeleteFileA(section))
        return TRUE;
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

BOOL MailQueueRemove(LPCSTR section)
{
    if (!section || !section[0] || lstrlenA(section) >= MAX_PATH) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    MailIndexLock();
    BOOL held = MailIndexHolding();
    /* The entry goes first: a crash between the two steps then leaves an
     * orphan body, never an entry whose body is already gone. A held
     * removal deletes the body once it is written. */
    BOOL removed = MailIndexChange(MAIL_CHANGE_REMOVE, section, NULL, NULL, held);
    DWORD error = GetLastError();
    MailIndexUnlock();
    if (!removed) {
        SetLastError(error);
        return FALSE;
    }
    if (!held && !MailBodyDelete(section))
        return FALSE;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL MailQueueDelivered(LPCSTR section)
{
    if (!section || !section[0] || lstrlenA(section) >= MAX_PATH) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    /* The body goes first: once it is gone the letter can never go out
     * again, whatever becomes of the entry (the next pass finds the body
     * missing and drops it). */
    BOOL bodyGone = MailBodyDelete(section);
    DWORD bodyError = GetLastError();
    MailIndexLock();
    BOOL held = MailIndexHolding();
    BOOL removed = MailIndexChange(MAIL_CHANGE_REMOVE, section, NULL, NULL, !bodyGone && held);
    DWORD error = GetLastError();
    MailIndexUnlock();
    if (removed && !bodyGone && !held)
        bodyGone = MailBodyDelete(section);
    SetLastError(!removed ? error : bodyGone ? ERROR_SUCCESS : bodyError);
    return removed && bodyGone;
}

void MailQueueHold(void)
{
    MailIndexHold();
}

BOOL MailQueueRelease(void)
{
    return MailIndexRelease();
}

BOOL MailQueueIsTrue(LPCSTR value)
{
    char first = value ? value[0] : '\0';
    return first == 'T' || first == 't' || first == 'Y' || first == 'y';
}

/* Drops the last name of a listing that was cut: it may be shortened. */
static void MailListDropLast(LPSTR list)
{
    LPSTR last = NULL;
    for (LPSTR p = list; *p; p += lstrlenA(p) + 1)
        last = p;
    if (last)
        ZeroMemory(last, lstrlenA(last));
}

/* A listing that came back empty: was the index there but unreadable? */
static DWORD MailIndexUnreadable(void)
{
    HANDLE file = CreateFileA(MailQueueIndexPath(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return 0;
    }
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : error;
}

/* Takes out the names whose removal is held; the caller holds the lock. */
static void MailListDropHeld(LPSTR list)
{
    LPSTR to = list;
    for (LPSTR p = list; *p;) {
        int length = lstrlenA(p) + 1;
        if (!MailIndexHeldRemoved(p)) {
            MoveMemory(to, p, length);
            to += length;
        }
        p += length;
    }
    *to = '\0';   /* the empty name that ends the list */
}

LPSTR MailQueueList(DWORD *count)
{
    LPCSTR index = MailQueueIndexPath();
    DWORD size = MAIL_LIST_SIZE;
    LPSTR list = NULL;
    DWORD error = 0;
    if (count)
        *count = 0;
    MailIndexLock();
    for (;;) {
        list = (LPSTR)LocalAlloc(LPTR, size);
        if (!list) {
            error = ERROR_NOT_ENOUGH_MEMORY;
            break;
        }
        /* Room for size - 2 bytes: the last two stay zero whatever comes back.
         * A listing that filled it may have been cut; ask again with more room. */
        DWORD limit = size - 2;
        DWORD length = GetPrivateProfileStringA(NULL, NULL, "", list, limit, index);
        if (length == 0 && (error = MailIndexUnreadable()) != 0) {
            /* Letters may be waiting: never an empty queue. */
            LocalFree(list);
            list = NULL;
            break;
        }
        if (length + 2 < limit)
            break;
        if (size >= MAIL_LIST_MAX) {
            MailListDropLast(list);
            break;
        }
        LocalFree(list);
        size *= 2;
    }
    if (list)
        MailListDropHeld(list);
    MailIndexUnlock();
    if (!list) {
        SetLastError(error);
        return NULL;
    }
    DWORD names = 0;
    for (LPSTR p = list; *p; p += lstrlenA(p) + 1)
        names++;
    if (count)
        *count = names;
    SetLastError(ERROR_SUCCESS);
    return list;
}
