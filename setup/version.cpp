/* File versions: what decides whether setup replaces a file. */
#include "setup.h"

ULONGLONG SetupFileVersion(LPCSTR path)
{
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(path, &handle);
    ULONGLONG version = 0;
    /* One spare byte: some systems write past the size they gave. */
    void *block = size ? LocalAlloc(LPTR, size + 1) : NULL;
    if (!block)
        return 0;
    VS_FIXEDFILEINFO *fixed = NULL;
    UINT fixedSize = 0;
    if (GetFileVersionInfoA(path, 0, size, block) &&
        VerQueryValueA(block, "\\", (void **)&fixed, &fixedSize) && fixed &&
        fixedSize >= sizeof *fixed)
        version = ((ULONGLONG)fixed->dwFileVersionMS << 32) | fixed->dwFileVersionLS;
    LocalFree(block);
    return version;
}

BOOL SetupVersionNewer(ULONGLONG a, ULONGLONG b)
{
    /* Upper words as signed values, lower words as unsigned ones. */
    return (LONGLONG)a > (LONGLONG)b;
}

BOOL SetupStagingPath(LPCSTR target, LPSTR staged)
{
    int length = lstrlenA(target);
    LPCSTR dot = NULL;
    for (LPCSTR p = target; *p; p++)
        if (*p == '.')
            dot = p;
    if (length + (dot && dot[1] ? 0 : 4) >= MAX_PATH) {
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return FALSE;
    }
    lstrcpyA(staged, target);
    if (!dot) {
        lstrcatA(staged, ".new");
        return TRUE;
    }
    char *after = staged + (dot - target) + 1;
    /* A name ending in "." has no character to change: it gains "#". */
    if (!*after)
        after[1] = '\0';
    *after = *after == '#' ? '~' : '#';
    return TRUE;
}
