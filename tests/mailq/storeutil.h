/* Helpers of the mail queue store tests. */
#ifndef TSLY_TEST_STOREUTIL_H
#define TSLY_TEST_STOREUTIL_H

#include <windows.h>
#include <string>
#include <vector>

#include "mailq/mailq.h"

inline std::string WindowsDir()
{
    char dir[MAX_PATH];
    UINT n = GetWindowsDirectoryA(dir, sizeof dir);
    return std::string(dir, n);
}

/* The names of a MailQueueList result, which it releases. */
inline std::vector<std::string> ListNames(LPSTR list)
{
    std::vector<std::string> names;
    for (LPSTR p = list; p && *p; p += lstrlenA(p) + 1)
        names.push_back(p);
    if (list)
        LocalFree(list);
    return names;
}

inline std::string QueueValue(const std::string &section, const char *key)
{
    char buffer[256];
    MailQueueGetValue(section.c_str(), key, buffer, sizeof buffer);
    return buffer;
}

/* Sets a file's last write back by the given seconds (old enough for the
 * start-up sweep with two hours). */
inline bool AgeFile(const std::string &path, unsigned seconds = 7200)
{
    HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULONGLONG t = (((ULONGLONG)now.dwHighDateTime << 32) | now.dwLowDateTime) -
                  (ULONGLONG)seconds * 10000000ULL;
    FILETIME old = { (DWORD)t, (DWORD)(t >> 32) };
    bool done = SetFileTime(file, NULL, NULL, &old) != FALSE;
    CloseHandle(file);
    return done;
}

#endif
