/*
 * The queue worker's life: when passes run, what ends it, its priority and
 * the dial-up check, with a scripted MailSend and the real queue store.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include "eventcap.h"
#include "monitor/monitor.h"
#include "test_worker_support.h"
#include "testutil.h"

namespace {

// Lengths of the worker's waits in milliseconds: before the first pass, after a pass that leaves
// letters, and after one that leaves none.
const DWORD FIRST = 1000, PENDING = 30000, EMPTY = 900000;

// Runs a real worker thread against the scratch queue. The tests steer it through its two events
// and read back the recorded waits, sends, status calls and captured events.
class Worker : public ::testing::Test {
protected:
    // Not null only while TearDown has a worker to stop. A test that stops its worker itself
    // clears this first, so it is not stopped twice.
    MailQueue queue = nullptr;

    void SetUp() override
    {
        QueueUseScratch();
        QueueClear();
        SendReset();
        // The answer 0 makes the scripted callback keep a letter that failed.
        StatusReset([](DWORD) { return 0; });
        EventCaptureReset();
        WorkerStartSuspended(false);
        SetEnvironmentVariableA("TSLY_RAS_CONNECTIONS", "");
    }
    void TearDown() override
    {
        SendRelease();
        if (queue) {
            EXPECT_EQ(0u, StopWorker(queue));
        }
        QueueClear();
        DialUpUnload();
    }
    void Start(MailStatusCallback callback = ScriptedStatus, BOOL aware = FALSE)
    {
        queue = StartWorker(aware, callback);
        ASSERT_NE(nullptr, queue);
    }
    /* Waits until the worker has begun its n-th wait (n passes behind it). */
    bool WaitForWaits(size_t n)
    {
        // The first wait comes before the first pass, so once wait n has begun, pass n - 1 is over
        // and its results can be checked without a race. WaitForWaits(2), for example, stands for
        // one finished pass.
        return WaitUntil([n] { return WorkerWaits().size() >= n; }, 10000);
    }
};

TEST_F(Worker, DeliversALeftoverQueueAboutASecondAfterStartAndRemovesItSilently)
{
    std::string a = QueueLetter("First body.\r\n", "127.0.0.7", "a@example.test",
                                "x@example.test", "One");
    std::string b = QueueLetter("Second body.\r\n", "mail.example.test", "b@example.test",
                                "y@example.test;z@example.test", "Two");
    DWORD started = GetTickCount();
    Start();
    ASSERT_TRUE(WaitUntil([] { return SendCount() >= 2; }, 10000));
    DWORD elapsed = GetTickCount() - started;
    // The second send is counted before its letter is gone from the queue. Only the start of the
    // next wait shows that the pass has ended.
    ASSERT_TRUE(WaitForWaits(2));

    // A little less than the 1000 ms of the first wait, as GetTickCount moves in steps of several
    // milliseconds.
    EXPECT_GE(elapsed, 900u) << "the first pass follows the first wait";
    std::vector<SendCall> calls = SendCalls();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ("127.0.0.7", calls[0].host);
    EXPECT_EQ("a@example.test", calls[0].from);
    EXPECT_EQ("x@example.test", calls[0].to);
    EXPECT_EQ("One", calls[0].subject);
    EXPECT_EQ("First body.\r\n", calls[0].text);
    EXPECT_EQ("mail.example.test", calls[1].host);
    EXPECT_EQ("y@example.test;z@example.test", calls[1].to);
    EXPECT_EQ("Second body.\r\n", calls[1].text);

    EXPECT_TRUE(QueueNames().empty());
    EXPECT_FALSE(FileExists(a));
    EXPECT_FALSE(FileExists(b));
    EXPECT_TRUE(StatusCalls().empty());
    EXPECT_TRUE(EventCaptureAll().empty());
    EXPECT_EQ((std::vector<DWORD>{FIRST, EMPTY}), WorkerWaits());

    EXPECT_EQ((DWORD)IDLE_PRIORITY_CLASS, GetPriorityClass(GetCurrentProcess()));
    EXPECT_EQ(THREAD_PRIORITY_LOWEST, calls[0].threadPriority);
}

TEST_F(Worker, WaitsThirtySecondsWhileLettersWaitAndTheWakeEventStartsAPassAtOnce)
{
    // A timeout is a passing failure and the scripted callback answers 0, so the letter stays
    // queued after each pass.
    SendReset([](const SendCall &) { return (DWORD)WSAETIMEDOUT; });
    QueueLetter("Kept.\r\n");
    Start();
    ASSERT_TRUE(WaitForWaits(2));
    EXPECT_EQ(PENDING, WorkerWaits()[1]) << "a letter still waits";
    EXPECT_EQ(1u, SendCount());

    // WaitForWaits gives up after 10 seconds, so the 30-second wait cannot have run out by itself:
    // the event must have ended it.
    SetEvent(queue->QueueWakeEvent);
    ASSERT_TRUE(WaitForWaits(3));
    EXPECT_EQ(2u, SendCount()) << "retried at the woken pass";
    EXPECT_EQ(1u, QueueNames().size());
}

TEST_F(Worker, AnEmptyQueueSleepsFifteenMinutesUntilWoken)
{
    Start();
    ASSERT_TRUE(WaitForWaits(2));
    EXPECT_EQ((std::vector<DWORD>{FIRST, EMPTY}), WorkerWaits());

    // The letter is stored before the event is set, so that the woken pass finds it.
    QueueLetter("Woken.\r\n");
    SetEvent(queue->QueueWakeEvent);
    EXPECT_TRUE(WaitUntil([] { return SendCount() == 1; }, 10000))
        << "the wake cut the 900-second wait short";
    ASSERT_TRUE(WaitForWaits(3));
    EXPECT_EQ(EMPTY, WorkerWaits()[2]);
}

TEST_F(Worker, BothEventsTogetherEndTheWorkerWithoutAPass)
{
    std::string letter = QueueLetter("Not now.\r\n");
    // The thread is created suspended, so that both events are already set when it reaches its
    // first wait. The flag is put back right after the start.
    WorkerStartSuspended(true);
    Start();
    WorkerStartSuspended(false);
    SetEvent(queue->QueueWakeEvent);
    MailQueue stopping = queue;
    queue = nullptr;
    SetEvent(stopping->QueueStopEvent);
    ResumeThread(WorkerThread());

    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(WorkerThread(), 10000));
    // Preset to a value other than 0, so that a failed GetExitCodeThread cannot look like a clean
    // end.
    DWORD code = STILL_ACTIVE;
    GetExitCodeThread(WorkerThread(), &code);
    EXPECT_EQ(0u, code);
    EXPECT_EQ(0u, SendCount());
    EXPECT_EQ(std::vector<std::string>{letter}, QueueNames());
    // One wait and no send: the stop event wins although the wake event was set before it.
    EXPECT_EQ(1u, WorkerWaits().size());
}

TEST_F(Worker, DialUpAwareWithoutAConnectionTouchesNoLetter)
{
    std::string letter = QueueLetter("Wait for the line.\r\n");
    Start(MonitorMailStatus, TRUE);
    ASSERT_TRUE(WaitForWaits(2));
    // The untouched letter still counts as waiting, so the pass is followed by the short wait and
    // not the 15-minute one.
    EXPECT_EQ((std::vector<DWORD>{FIRST, PENDING}), WorkerWaits());
    EXPECT_EQ(0u, SendCount());
    EXPECT_EQ(std::vector<std::string>{letter}, QueueNames());
    EXPECT_EQ("False", QueueValue(letter, "Warned"));
    EXPECT_TRUE(FileExists(letter));
    EXPECT_TRUE(EventCaptureAll().empty());

    /* The line comes up and the owner wakes the worker. */
    SetEnvironmentVariableA("TSLY_RAS_CONNECTIONS", "dc");
    SetEvent(queue->QueueWakeEvent);
    ASSERT_TRUE(WaitForWaits(3));
    EXPECT_EQ(1u, SendCount());
    EXPECT_TRUE(QueueNames().empty());
}

TEST_F(Worker, TheFirstPassingFailureWarnsOnceAndExpiryGivesTheLetterUp)
{
    SendReset([](const SendCall &) { return (DWORD)WSAETIMEDOUT; });
    std::string letter = QueueLetter("Retry me.\r\n", "10.9.8.7", "from@example.test",
                                     "to@example.test", "Retry");
    Start(MonitorMailStatus);
    ASSERT_TRUE(WaitForWaits(2));
    const std::string warning =
        "Could not send email; will keep trying for 5 days.\r\n\r\n"
        "Error: Winsock: Transaction timed out.\r\nHost: 10.9.8.7\r\n"
        "From: from@example.test\r\nTo: to@example.test\r\nSubject: Retry\r\n";
    // The monitor's callback writes one warning and marks the letter as warned; the mark is what
    // keeps the later passes silent.
    std::vector<CapturedEvent> events = EventCaptureAll();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(warning, events[0].text);
    EXPECT_EQ((DWORD)0x800203E9, events[0].id);
    EXPECT_EQ("True", QueueValue(letter, "Warned"));

    // The counter numbers waits, not passes: waits 3 and 4 close passes 2 and 3, which makes three
    // sends. Each wait is awaited before the next SetEvent, as an event set twice before the
    // worker sees it starts only one pass.
    for (size_t pass = 3; pass <= 4; pass++) {
        SetEvent(queue->QueueWakeEvent);
        ASSERT_TRUE(WaitForWaits(pass));
    }
    EXPECT_EQ(3u, SendCount());
    EXPECT_EQ(1u, EventCaptureAll().size()) << "later failures are silent";
    EXPECT_EQ(std::vector<std::string>{letter}, QueueNames());

    // Moves the expiry five seconds into the past instead of waiting five days. The worker is in
    // its wait at this moment, so the change does not meet a running pass.
    MailQueueSetValue(letter.c_str(), "ExpireTime", std::to_string(NowSeconds() - 5).c_str());
    SetEvent(queue->QueueWakeEvent);
    ASSERT_TRUE(WaitForWaits(5));
    events = EventCaptureAll();
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ("Could not send message for 5 days.  Letter deleted.\r\n\r\n"
              "Host: 10.9.8.7\r\nFrom: from@example.test\r\nTo: to@example.test\r\n"
              "Subject: Retry\r\n",
              events[1].text);
    EXPECT_TRUE(QueueNames().empty());
    EXPECT_FALSE(FileExists(letter));
}

TEST_F(Worker, ABodyHeldOpenIsReportedAtEveryPassAndKeptWithoutExpiry)
{
    std::string letter = QueueLetter("Locked.\r\n");
    // Long expired, to show that a body that cannot be opened is not given up for its age: the
    // letter is never tried, so its expiry is never judged.
    MailQueueSetValue(letter.c_str(), "ExpireTime", "0");
    // Share mode 0 makes every other attempt to open or delete the file fail until this handle is
    // closed.
    HANDLE held = CreateFileA(letter.c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    Start(MonitorMailStatus);
    ASSERT_TRUE(WaitForWaits(2));
    SetEvent(queue->QueueWakeEvent);
    ASSERT_TRUE(WaitForWaits(3));
    CloseHandle(held);

    const std::string report = "Access denied to mail file " + letter + ".  Will try again later.";
    std::vector<CapturedEvent> events = EventCaptureAll();
    // One report for each of the two passes. Unlike the warning for a failed send, this one is not
    // held back by Warned, which stays "False".
    ASSERT_EQ(2u, events.size());
    for (const CapturedEvent &e : events)
        EXPECT_EQ(report, e.text);
    EXPECT_EQ(0u, SendCount());
    EXPECT_EQ(std::vector<std::string>{letter}, QueueNames());
    EXPECT_EQ("False", QueueValue(letter, "Warned"));
    EXPECT_EQ(PENDING, WorkerWaits()[2]);
}

TEST_F(Worker, EndsWithExitCodeZeroWhenStoppedWhileWaiting)
{
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        Start();
        // Makes sure that the stop meets a worker already waiting, and not one that has yet to
        // reach its first wait.
        ASSERT_TRUE(WaitForWaits(1)) << "the worker never began its first wait";
        MailQueue q = queue;
        queue = nullptr;
        EXPECT_EQ(0u, StopWorker(q));
        // Holds in every round because the record of waits begins anew with each start.
        EXPECT_EQ(1u, WorkerWaits().size()) << "the stop ended the first wait, no pass ran";
    }
}

TEST_F(Worker, AStartWhoseThreadCannotBeCreatedGivesNoQueueAndTheReason)
{
    QueueLetter("Stays for a later start.\r\n");
    WorkerFailNextStart(ERROR_NOT_ENOUGH_MEMORY);
    // A value no step here would set, so the code read afterwards must come from the failed start.
    SetLastError(0xdeadbeef);
    // The result is not stored in the fixture's queue, which stays null, so TearDown has nothing
    // to stop.
    EXPECT_EQ(nullptr, MailQueueStart(FALSE, ScriptedStatus));
    EXPECT_EQ((DWORD)ERROR_NOT_ENOUGH_MEMORY, GetLastError());
    EXPECT_EQ(1u, QueueNames().size());
    EXPECT_EQ(0u, SendCount());
}

} // namespace
