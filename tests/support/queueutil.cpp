/* The mail queue as tests look into it. */
#include "queueutil.h"
#include "mailq/mailq.h"

std::string QueueValue(const std::string &section, const char *key)
{
    char value[MAIL_NAME_CAPACITY + 1] = "";
    MailQueueGetValue(section.c_str(), key, value, sizeof value);
    return value;
}

std::string QueuedLetter(const std::string &subject)
{
    std::string found;
    DWORD count = 0;
    LPSTR list = MailQueueList(&count);
    for (LPSTR name = list; list && *name; name += lstrlenA(name) + 1)
        if (QueueValue(name, "Subject") == subject)
            found = name;
    if (list)
        LocalFree(list);
    return found;
}

std::set<std::string> QueuedLetters()
{
    std::set<std::string> out;
    LPSTR list = MailQueueList(NULL);
    for (LPCSTR p = list; p && *p; p += lstrlenA(p) + 1)
        out.insert(p);
    if (list)
        LocalFree(list);
    return out;
}
