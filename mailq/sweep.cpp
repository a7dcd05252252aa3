/* The start-up sweep: body files that no entry names are left by a crash
 * between the two steps of a removal, a body that could not be deleted, or
 * an entry lost; nothing else would ever remove them. */
#include "mailq.h"

#define MAIL_TICKS_PER_SECOND 10000000ULL

/* A name MailQueueTempName makes: "ksm", one to four hexadecimal digits,
 * ".tmp" (any case). */
static BOOL MailSweepNameOurs(LPCSTR name)
{
    char prefix[4];
    lstrcpynA(prefix, name, sizeof prefix);
    if (lstrcmpiA(prefix, "ksm") != 0)
        return FALSE;
    int digits = 0;
    for (LPCSTR p = name + 3; (*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f') ||
                              (*p >= 'A' && *p <= 'F'); p++)
        digits++;
    return digits >= 1 && digits <= 4 && lstrcmpiA(name + 3 + digits, ".tmp") == 0;
}

/* The file name part of a path. */
static LPCSTR MailSweepTail(LPCSTR path)
{
    LPCSTR tail = path;
    for (LPCSTR p = path; *p; p++)
        if (*p == '\\' || *p == '/' || *p == ':')
            tail = p + 1;
    return tail;
}

/* True when an entry names the file. Only the name is compared, not the
 * directory: a path spelt another way (a short name) must not make a
 * queued body look orphaned. */
static BOOL MailSweepNamed(LPCSTR list, LPCSTR file)
{
    for (LPCSTR p = list; *p; p += lstrlenA(p) + 1)
        if (lstrcmpiA(MailSweepTail(p), file) == 0)
            return TRUE;
    return FALSE;
}

DWORD MailQueueSweep(void)
{
    char dir[MAX_PATH + 1];
    char pattern[MAX_PATH + 16];
    char path[MAX_PATH + 16];
    DWORD removed = 0;
    MailQueueTempDir(dir);
    LPSTR list = MailQueueList(NULL);
    if (!list)
        return 0;   /* unreadable: any body may be a waiting letter's */

    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULONGLONG limit = (((ULONGLONG)now.dwHighDateTime << 32) | now.dwLowDateTime) -
                      MAIL_ORPHAN_SECONDS * MAIL_TICKS_PER_SECOND;
    wsprintfA(pattern, "%sksm*.tmp", dir);
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern, &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            ULONGLONG written = ((ULONGLONG)found.ftLastWriteTime.dwHighDateTime << 32) |
                                found.ftLastWriteTime.dwLowDateTime;
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || written > limit ||
                !MailSweepNameOurs(found.cFileName) || MailSweepNamed(list, found.cFileName) ||
                lstrlenA(dir) + lstrlenA(found.cFileName) >= MAX_PATH)
                continue;
            wsprintfA(path, "%s%s", dir, found.cFileName);
            if (DeleteFileA(path))
                removed++;
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    LocalFree(list);
    return removed;
}
