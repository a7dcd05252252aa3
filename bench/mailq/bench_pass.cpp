/*
 * One pass of the queue worker over 1,000 letters, timed from the wake to
 * the worker's next wait. MailSend answers at once, so the figures measure
 * the queue (listing, reading entries and bodies, removing, the status
 * callback), not the network.
 *
 *   bench_mailq_pass [letters]
 */
#include <windows.h>
#include <cstdio>
#include <cstdlib>

#include "eventcap.h"
#include "monitor/monitor.h"
#include "test_worker_support.h"
#include "testutil.h"

static const char BODY[] =
    "Members were added to the group Administrators on HOST:\r\n\r\n"
    "    alice (Alice Example)\r\n    bob (Bob Example)\r\n";

static double Seconds(LARGE_INTEGER a, LARGE_INTEGER b, LARGE_INTEGER f)
{
    return (double)(b.QuadPart - a.QuadPart) / (double)f.QuadPart;
}

/* Wakes the worker and times the pass up to its next wait. */
static double TimedPass(MailQueue queue, size_t *waits)
{
    LARGE_INTEGER f, a, b;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&a);
    SetEvent(queue->QueueWakeEvent);
    size_t want = *waits + 1;
    WaitUntil([want] { return WorkerWaits().size() >= want; }, 600000);
    QueryPerformanceCounter(&b);
    *waits = WorkerWaits().size();
    return Seconds(a, b, f);
}

static void Fill(int letters)
{
    for (int i = 0; i < letters; i++)
        QueueLetter(BODY, "127.0.0.1", "tsly@example.test", "admin@example.test",
                    "Group change " + std::to_string(i));
}

int main(int argc, char **argv)
{
    int letters = argc > 1 ? atoi(argv[1]) : 1000;
    QueueUseScratch();
    QueueClear();

    /* The worker's first pass (after 1 s) sees an empty queue; the timed
     * passes then start from its 900-second wait. */
    MailQueue queue = StartWorker(FALSE, MonitorMailStatus);
    if (!queue) {
        fprintf(stderr, "the worker did not start (%lu)\n", GetLastError());
        return 1;
    }
    WaitUntil([] { return WorkerWaits().size() >= 2; }, 10000);
    size_t waits = WorkerWaits().size();

    SendReset([](const SendCall &) { return (DWORD)WSAETIMEDOUT; });
    Fill(letters);
    double first = TimedPass(queue, &waits);     /* warns, writes Warned */
    double again = TimedPass(queue, &waits);     /* silent retries */
    size_t kept = QueueNames().size();
    size_t warnings = EventCaptureAll().size();

    SendReset([](const SendCall &) { return (DWORD)0; });
    double delivered = TimedPass(queue, &waits); /* removes every letter */
    size_t left = QueueNames().size();

    printf("letters: %d\n", letters);
    printf("pass, first passing failure (warning + Warned): %8.3f s  %7.3f ms/letter  (%zu kept, %zu warnings)\n",
           first, first * 1000 / letters, kept, warnings);
    printf("pass, repeated passing failure (silent):         %8.3f s  %7.3f ms/letter\n",
           again, again * 1000 / letters);
    printf("pass, immediate success (removal):               %8.3f s  %7.3f ms/letter  (%zu left)\n",
           delivered, delivered * 1000 / letters, left);
    StopWorker(queue);
    QueueClear();
    DeleteFileA(MailQueueIndexPath());
    return 0;
}
