/* Operating system classification of a version record. */
#include "host.h"

// Turns a version record into one OS_ code plus NT and Win9x flags, and spells out the supported
// systems as text. A platform of neither family gives 0 with both flags FALSE, while an NT release
// that fits no case, such as 3.50, gives 0 with isNT TRUE.
DWORD HostClassifyOs(const OSVERSIONINFOA *version, BOOL *isNT, BOOL *isWin9x)
{
    *isNT = FALSE;
    *isWin9x = FALSE;
    if (version->dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
        *isWin9x = TRUE;
        return version->dwMinorVersion == 0 ? OS_WIN95 : OS_WIN98;
    }
    if (version->dwPlatformId != VER_PLATFORM_WIN32_NT)
        return 0;
    *isNT = TRUE;
    if (version->dwMajorVersion == 3 && version->dwMinorVersion >= 51)
        return OS_NT351;
    if (version->dwMajorVersion == 4)
        return OS_NT4;
    if (version->dwMajorVersion >= 5)
        return OS_WIN2000;
    return 0;
}

void HostRefusalList(char *list)
{
    static const struct { DWORD code; LPCSTR name; } names[] = {
        { OS_WIN95, "Win95" }, { OS_WIN98, "Win98" }, { OS_NT351, "NT 3.51" },
        { OS_NT4, "NT 4" }, { OS_WIN2000, "Windows 2000" },
    };
    list[0] = '\0';
    for (unsigned i = 0; i < sizeof names / sizeof names[0]; i++) {
        if (!(OS_SUPPORTED & names[i].code))
            continue;
        if (list[0])
            lstrcatA(list, ", ");
        lstrcatA(list, names[i].name);
    }
    /* The last comma becomes " or"; the blank after it stays. */
    char *comma = NULL;
    for (char *p = list; *p; p++)
        if (*p == ',')
            comma = p;
    // "Win95, Win98, NT 4" becomes "Win95, Win98 or NT 4". The tail is saved first because " or"
    // and its NUL overwrite the start of it.
    if (comma) {
        char rest[MAX_PATH];
        lstrcpynA(rest, comma + 1, MAX_PATH);
        lstrcpyA(comma, " or");
        lstrcatA(comma, rest);
    }
}
