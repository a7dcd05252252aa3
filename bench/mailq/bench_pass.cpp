/*
 * Passes of the queue worker over 100 and over 1,000 letters (or the
 * counts given), timed from the wake to the worker's next wait, five times
 * each, and how the best cost grows between the first count and the last,
 * in one run. MailSend
 * answers at once, so the figures measure the queue (listing, reading
 * entries and bodies, rewriting the index, removing, the status callback),
 * not the network.
 *
 *   bench_mailq_pass [letters...]
 */
#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include <vector>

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

#define MEASURE_ROUNDS 5

struct PassFigures {
    int letters;
    double first, again, delivered;
};

/* Fills the queue and times the three kinds of pass over it. */
static PassFigures Measure(MailQueue queue, size_t *waits, int letters)
{
    PassFigures f = { letters, 0, 0, 0 };
    EventCaptureReset();
    SendReset([](const SendCall &) { return (DWORD)WSAETIMEDOUT; });
    Fill(letters);
    f.first = TimedPass(queue, waits);      /* warns, writes Warned */
    f.again = TimedPass(queue, waits);      /* silent retries */
    size_t kept = QueueNames().size();
    size_t warnings = EventCaptureAll().size();

    SendReset([](const SendCall &) { return (DWORD)0; });
    f.delivered = TimedPass(queue, waits);  /* removes every letter */
    size_t left = QueueNames().size();

    printf("letters: %d\n", letters);
    printf("pass, first passing failure (warning + Warned): %8.3f s  %7.3f ms/letter  (%zu kept, %zu warnings)\n",
           f.first, f.first * 1000 / letters, kept, warnings);
    printf("pass, repeated passing failure (silent):         %8.3f s  %7.3f ms/letter\n",
           f.again, f.again * 1000 / letters);
    printf("pass, immediate success (removal):               %8.3f s  %7.3f ms/letter  (%zu left)\n",
           f.delivered, f.delivered * 1000 / letters, left);
    return f;
}

int main(int argc, char **argv)
{
    std::vector<int> counts;
    for (int i = 1; i < argc; i++)
        counts.push_back(atoi(argv[i]));
    if (counts.empty())
        counts = { 100, 1000 };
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

    /* Each count several times, alternating; the best of each kind counts, so
     * that a busy machine's pauses do not make the small queue's figure. */
    std::vector<PassFigures> figures(counts.size(), PassFigures{ 0, 1e9, 1e9, 1e9 });
    for (int round = 0; round < MEASURE_ROUNDS; round++)
        for (size_t i = 0; i < counts.size(); i++) {
            PassFigures f = Measure(queue, &waits, counts[i]);
            figures[i].letters = f.letters;
            figures[i].first = f.first < figures[i].first ? f.first : figures[i].first;
            figures[i].again = f.again < figures[i].again ? f.again : figures[i].again;
            figures[i].delivered = f.delivered < figures[i].delivered ? f.delivered : figures[i].delivered;
        }
    for (const PassFigures &f : figures)
        printf("best of %d, %5d letters: first failure %.3f s, silent retry %.3f s, removal %.3f s\n",
               MEASURE_ROUNDS, f.letters, f.first, f.again, f.delivered);
    if (figures.size() > 1) {
        const PassFigures &a = figures.front(), &b = figures.back();
        printf("growth %d -> %d letters (%.1fx the letters): first failure %.2fx, silent retry %.2fx, removal %.2fx\n",
               a.letters, b.letters, (double)b.letters / a.letters, b.first / a.first,
               b.again / a.again, b.delivered / a.delivered);
    }
    StopWorker(queue);
    QueueClear();
    DeleteFileA(MailQueueIndexPath());
    return 0;
}
