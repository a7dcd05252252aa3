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

#endif
