/* The mail queue store: the index profile file and the body files. Every
 * access to the index goes through the profile functions, so the file stays
 * an ordinary profile file that any tool can read. */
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

LPSTR MailQueueTempName(LPSTR buffer)
{
    char dir[MAX_PATH + 1];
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

/* A key name ends at its first '='; NULL (delete the section) is allowed. */
static BOOL MailKeyValid(LPCSTR key)
{
    if (!key)
        return TRUE;
    if (!key[0] || !MailValueValid(key))
        return FALSE;
    for (LPCSTR p = key; *p; p++)
        if (*p == '=')
            return FALSE;
    return TRUE;
}

static LONG MailUnixTime(void)
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULONGLONG ticks = ((ULONGLONG)now.dwHighDateTime << 32) | now.dwLowDateTime;
    return (LONG)((ticks - MAIL_UNIX_EPOCH) / 10000000ULL);
}

/* Appends "key=value" and its NUL to a section block. */
static LPSTR MailBlockPut(LPSTR at, LPCSTR key, LPCSTR value)
{
    lstrcpyA(at, key);
    at += lstrlenA(key);
    *at++ = '=';
    lstrcpyA(at, value ? value : "");
    return at + lstrlenA(at) + 1;
}

BOOL MailQueueAdd(LPCSTR bodyPath, LPCSTR host, LPCSTR from, LPCSTR to, LPCSTR subject)
{
    if (!MailSectionValid(bodyPath) || !MailEnvelopeValid(host) || !MailEnvelopeValid(from) ||
        !MailEnvelopeValid(to) || !MailEnvelopeValid(subject)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    char expire[16];
    wsprintfA(expire, "%d", MailUnixTime() + MAIL_EXPIRE_SECONDS);

    /* The whole entry in one profile call, so the worker never sees a part. */
    LPCSTR values[] = { host, from, to, subject };
    DWORD size = 64 + lstrlenA(expire);
    for (LPCSTR value : values)
        size += (value ? lstrlenA(value) : 0) + 16;
    LPSTR block = (LPSTR)LocalAlloc(LPTR, size);
    if (!block)
        return FALSE;
    LPSTR at = MailBlockPut(block, "ExpireTime", expire);
    at = MailBlockPut(at, "Host", host);
    at = MailBlockPut(at, "From", from);
    at = MailBlockPut(at, "To", to);
    at = MailBlockPut(at, "Subject", subject);
    at = MailBlockPut(at, "Warned", "False");
    *at = '\0';
    BOOL written = WritePrivateProfileSectionA(bodyPath, block, MailQueueIndexPath());
    DWORD error = GetLastError();
    LocalFree(block);
    SetLastError(written ? ERROR_SUCCESS : error);
    return written;
}

void MailQueueGetValue(LPCSTR section, LPCSTR key, LPSTR buffer, DWORD capacity)
{
    if (!buffer || capacity == 0)
        return;
    buffer[0] = '\0';
    if (section && key)
        GetPrivateProfileStringA(section, key, "", buffer, capacity, MailQueueIndexPath());
}

BOOL MailQueueSetValue(LPCSTR section, LPCSTR key, LPCSTR value)
{
    if (!MailSectionValid(section) || !MailKeyValid(key) || !MailValueValid(value)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return WritePrivateProfileStringA(section, key, value, MailQueueIndexPath());
}

BOOL MailQueueRemove(LPCSTR section)
{
    if (!section || !section[0]) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    /* The entry goes first: a crash between the two steps then leaves an
     * orphan body, never an entry whose body is already gone. */
    if (!WritePrivateProfileStringA(section, NULL, NULL, MailQueueIndexPath()))
        return FALSE;
    if (!DeleteFileA(section)) {
        DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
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

LPSTR MailQueueList(DWORD *count)
{
    LPCSTR index = MailQueueIndexPath();
    DWORD size = MAIL_LIST_SIZE;
    LPSTR list = NULL;
    if (count)
        *count = 0;
    for (;;) {
        list = (LPSTR)LocalAlloc(LPTR, size);
        if (!list) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return NULL;
        }
        /* Room for size - 2 bytes: the last two stay zero whatever comes back.
         * A listing that filled it may have been cut; ask again with more room. */
        DWORD limit = size - 2;
        DWORD length = GetPrivateProfileStringA(NULL, NULL, "", list, limit, index);
        if (length + 2 < limit)
            break;
        if (size >= MAIL_LIST_MAX) {
            MailListDropLast(list);
            break;
        }
        LocalFree(list);
        size *= 2;
    }
    DWORD names = 0;
    for (LPSTR p = list; *p; p += lstrlenA(p) + 1)
        names++;
    if (count)
        *count = names;
    SetLastError(ERROR_SUCCESS);
    return list;
}
