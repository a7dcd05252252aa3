/*
 * A cache write cut off (a stop, a crash, a power loss) leaves its
 * temporary file beside the cache files. At start, the old ones of exactly
 * the names CacheWrite makes are removed from the cache directory and from
 * each Data Source machine's sub-directory in it.
 */
#include "monitor.h"

#include <string.h>

#define CACHE_SWEEP_AGE   (10ULL * 60 * 10000000)   /* ten minutes, in file-time units */
#define CACHE_SWEEP_HEX   4                         /* GetTempFileName's unique part */

/* "tsc" + one to four hexadecimal digits + ".tmp", in any letter case. */
static BOOL CacheIsTemporaryName(LPCSTR name)
{
    size_t prefix = strlen(CACHE_TEMP_PREFIX);
    if (_strnicmp(name, CACHE_TEMP_PREFIX, prefix) != 0)
        return FALSE;
    LPCSTR p = name + prefix;
    int digits = 0;
    while (digits <= CACHE_SWEEP_HEX && ((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f') ||
                                         (*p >= 'A' && *p <= 'F'))) {
        p++;
        digits++;
    }
    return digits >= 1 && digits <= CACHE_SWEEP_HEX && lstrcmpiA(p, ".tmp") == 0;
}

static ULONGLONG CacheFileTime(const FILETIME *t)
{
    return ((ULONGLONG)t->dwHighDateTime << 32) | t->dwLowDateTime;
}

/* One directory, and with descend its machine sub-directories (only real
 * ones: a link could lead anywhere). */
static void CacheSweepDir(LPCSTR dir, ULONGLONG before, BOOL descend)
{
    char pattern[MAX_PATH], path[MAX_PATH];
    /* Every name, matched here: a file system may match patterns by case. */
    if (lstrlenA(dir) + 3 >= MAX_PATH)
        return;
    wsprintfA(pattern, "%s\\*", dir);
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA(pattern, &found);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        LPCSTR name = found.cFileName;
        DWORD kind = found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
        BOOL sub = kind == FILE_ATTRIBUTE_DIRECTORY && descend && lstrcmpA(name, ".") != 0 &&
                   CacheNameUsable(name);
        BOOL stale = kind == 0 && CacheIsTemporaryName(name) &&
                     CacheFileTime(&found.ftLastWriteTime) < before;
        if ((!sub && !stale) || lstrlenA(dir) + 1 + lstrlenA(name) >= MAX_PATH)
            continue;
        wsprintfA(path, "%s\\%s", dir, name);
        if (sub)
            CacheSweepDir(path, before, FALSE);
        else
            DeleteFileA(path);
    } while (FindNextFileA(find, &found));
    FindClose(find);
}

void CacheSweepTemporaries(void)
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    CacheSweepDir(MonitorState.CacheDir, CacheFileTime(&now) - CACHE_SWEEP_AGE, TRUE);
}
