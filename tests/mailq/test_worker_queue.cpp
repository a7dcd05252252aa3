/* Queue helpers over the real store for the worker tests; see
 * test_worker_support.h. */
#include "test_worker_support.h"

#include "testutil.h"

#include <cstdlib>

// The static flag makes the first call do the work and later ones return at once, so each test can
// call it. The identity has to be set before the index path is asked for, here and at exit.
void QueueUseScratch()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    MailSetIdentity("Tessaly", "1.2.b.19990915", ScratchName("tq").c_str());
    DeleteFileA(MailQueueIndexPath());
    /* The scratch index goes with the process. */
    atexit([] { DeleteFileA(MailQueueIndexPath()); });
}

std::string QueueLetter(const std::string &body, const std::string &host,
                        const std::string &from, const std::string &to,
                        const std::string &subject)
{
    char path[MAX_PATH] = "";
    MailQueueTempName(path);
    WriteWholeFile(path, body);
    MailQueueAdd(path, host.c_str(), from.c_str(), to.c_str(), subject.c_str());
    return path;
}

std::vector<std::string> QueueNames()
{
    std::vector<std::string> names;
    LPSTR list = MailQueueList(NULL);
    // The names lie end to end, each closed by a NUL, with an empty name as the end: "a\0bc\0\0"
    // steps by 2, then by 3, and gives "a" and "bc". A null list gives no names.
    for (const char *p = list; p && *p; p += lstrlenA(p) + 1)
        names.push_back(p);
    if (list)
        LocalFree(list);
    return names;
}

std::string QueueValue(const std::string &section, const std::string &key)
{
    char value[MAIL_NAME_CAPACITY + 1];
    MailQueueGetValue(section.c_str(), key.c_str(), value, sizeof value);
    return value;
}

void QueueClear()
{
    // QueueNames returns a copy, so removing entries does not disturb the loop.
    for (const std::string &name : QueueNames())
        MailQueueRemove(name.c_str());
}

DWORD NowSeconds()
{
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    ULONGLONG t = ((ULONGLONG)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
    // FILETIME counts 100 ns ticks from 1601: dividing by 10,000,000 gives seconds, and
    // 11,644,473,600 seconds lie between 1601 and 1970.
    return (DWORD)(t / 10000000ULL - 11644473600ULL);
}
