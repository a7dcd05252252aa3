/* Cost of the mail queue store as the queue grows: adding and removing
 * letters (each a whole rewrite of the index: a flushed copy moved over it) and
 * listing a long queue in one call. Run: wine-run PREFIX bench_mailq_store.exe */
#include <cstdio>
#include <string>
#include <vector>

#include "mailq/mailq.h"

static double Seconds(LARGE_INTEGER from, LARGE_INTEGER to)
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return double(to.QuadPart - from.QuadPart) / double(frequency.QuadPart);
}

static std::string BodyName(int i)
{
    char name[MAX_PATH];
    snprintf(name, sizeof name, "C:\\users\\root\\Temp\\ksm%04x.tmp", i);
    return name;
}

/* Writes a queue of n letters directly, as any tool could. */
static void WriteQueue(int n)
{
    std::string text;
    for (int i = 0; i < n; i++)
        text += "[" + BodyName(i) + "]\r\nExpireTime=1\r\nHost=mail.example.com\r\nFrom=a@example.com\r\n"
                "To=b@example.com\r\nSubject=Members of Administrators changed\r\nWarned=False\r\n";
    FILE *f = fopen(MailQueueIndexPath(), "wb");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

int main()
{
    char queue[32];
    snprintf(queue, sizeof queue, "tslybench%lu", (unsigned long)GetCurrentProcessId());
    MailSetIdentity("Tessaly", "1.2.b.19990915", queue);
    DeleteFileA(MailQueueIndexPath());
    LARGE_INTEGER t0, t1;

    /* Adding: the cost of one letter at a given queue length. */
    const int stops[] = { 100, 500, 1000 };
    int added = 0;
    for (int stop : stops) {
        QueryPerformanceCounter(&t0);
        int first = added;
        for (; added < stop; added++)
            MailQueueAdd(BodyName(added).c_str(), "mail.example.com", "a@example.com", "b@example.com",
                         "Members of Administrators changed");
        QueryPerformanceCounter(&t1);
        printf("add    letters %5d..%5d: %.2f ms per letter\n", first, stop, 1000 * Seconds(t0, t1) / (stop - first));
    }
    QueryPerformanceCounter(&t0);
    for (int i = 0; i < 100; i++)
        MailQueueRemove(BodyName(i).c_str());
    QueryPerformanceCounter(&t1);
    printf("remove at about %d letters: %.2f ms per letter\n", added, 10 * Seconds(t0, t1));

    /* Listing: one call, however long the queue. */
    const int sizes[] = { 1000, 3000, 10000, 30000 };
    for (int n : sizes) {
        WriteQueue(n);
        DWORD count = 0;
        QueryPerformanceCounter(&t0);
        LPSTR list = MailQueueList(&count);
        QueryPerformanceCounter(&t1);
        printf("list   %5d letters: %lu names in %.1f ms (list %lu bytes)\n", n, (unsigned long)count,
               1000 * Seconds(t0, t1), list ? (unsigned long)LocalSize(list) : 0UL);
        LocalFree(list);
    }
    DeleteFileA(MailQueueIndexPath());
    return 0;
}
