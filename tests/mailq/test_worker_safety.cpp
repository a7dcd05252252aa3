/*
 * No letter lost, none sent twice: a delivered letter whose entry cannot be
 * deleted never goes out again, a body that reads short is decided by its
 * own code, an index that cannot be read keeps the short wait, and the
 * worker's start sweeps away bodies that no entry names.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include "eventcap.h"
#include "monitor/monitor.h"
#include "test_worker_support.h"
#include "testutil.h"

namespace {

class WorkerSafety : public ::testing::Test {
protected:
    MAIL_QUEUE queue{};

    void SetUp() override
    {
        QueueUseScratch();
        QueueClear();
        SendReset();
        StatusReset([](DWORD) { return 0; });
        EventCaptureReset();
        queue.QueueStopEvent = CreateEventA(NULL, FALSE, FALSE, NULL);
        queue.QueueWakeEvent = CreateEventA(NULL, FALSE, FALSE, NULL);
        queue.StatusCallback = MonitorMailStatus;
    }
    void TearDown() override
    {
        SendReset();
        QueueClear();
        CloseHandle(queue.QueueStopEvent);
        CloseHandle(queue.QueueWakeEvent);
    }
};

HANDLE HoldIndex()
{
    return CreateFileA(MailQueueIndexPath(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
}

}  // namespace

/* A backup tool holds the index just as the letter is accepted. */
TEST_F(WorkerSafety, ALetterDeliveredWhileItsEntryCannotBeDeletedNeverGoesOutAgain)
{
    std::string letter = QueueLetter("Once only.\r\n");
    HANDLE held = INVALID_HANDLE_VALUE;
    SendReset([&held](const SendCall &) {
        held = HoldIndex();
        return (DWORD)0;
    });
    MailQueueDeliver(&queue, letter.c_str());
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    CloseHandle(held);
    EXPECT_EQ(1u, SendCount());

    SendReset();
    MailQueueDeliver(&queue, letter.c_str());
    EXPECT_EQ(0u, SendCount()) << "the letter went out twice";
    EXPECT_TRUE(QueueNames().empty());
}

/* A file that reports more bytes than a read gives (a kernel status file
 * of the build machine, seen through drive Z:). */
TEST_F(WorkerSafety, ABodyThatReadsShortIsDecidedByItsOwnCodeNotSentCut)
{
    std::string shortFile = HostPath("/sys/devices/system/cpu/online");
    HANDLE probe = CreateFileA(shortFile.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (probe == INVALID_HANDLE_VALUE)
        GTEST_SKIP() << "no " << shortFile << " on this machine";
    DWORD size = GetFileSize(probe, NULL), read = 0;
    char buffer[8192];
    ReadFile(probe, buffer, sizeof buffer, &read, NULL);
    CloseHandle(probe);
    if (read >= size)
        GTEST_SKIP() << shortFile << " does not read short here";

    ASSERT_TRUE(MailQueueAdd(shortFile.c_str(), "127.0.0.1", "tsly@example.test",
                             "admin@example.test", "Cut"));
    queue.StatusCallback = ScriptedStatus;
    StatusReset([](DWORD) { return 0; });
    MailQueueDeliver(&queue, shortFile.c_str());
    EXPECT_EQ(0u, SendCount()) << "a cut letter went out";
    std::vector<StatusCall> calls = StatusCalls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ((DWORD)ERROR_HANDLE_EOF, calls[0].code);
    EXPECT_EQ(std::vector<std::string>{ shortFile }, QueueNames());
    MailQueueSetValue(shortFile.c_str(), NULL, NULL);
}

TEST(WorkerIndex, AnIndexHeldByAToolKeepsTheShortWaitAndStartSweepsOrphans)
{
    QueueUseScratch();
    QueueClear();
    SendReset();
    WorkerWaitsReset();
    /* An old body that no entry names, in the temporary directory. */
    char orphan[MAX_PATH];
    ASSERT_STRNE(MailQueueTempName(orphan), "");
    HANDLE file = CreateFileA(orphan, FILE_WRITE_ATTRIBUTES, 0, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULONGLONG t = (((ULONGLONG)now.dwHighDateTime << 32) | now.dwLowDateTime) - 7200ULL * 10000000ULL;
    FILETIME old = { (DWORD)t, (DWORD)(t >> 32) };
    SetFileTime(file, NULL, NULL, &old);
    CloseHandle(file);
    std::string letter = QueueLetter("Waiting.\r\n");

    HANDLE held = HoldIndex();
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    MailQueue worker = StartWorker(FALSE, MonitorMailStatus);
    ASSERT_NE(worker, nullptr);
    EXPECT_TRUE(FileExists(orphan)) << "swept while the index could not be read";
    EXPECT_TRUE(WaitUntil([] { return WorkerWaits().size() >= 2; }, 10000));
    std::vector<DWORD> waits = WorkerWaits();
    ASSERT_GE(waits.size(), 2u);
    EXPECT_EQ(30000u, waits[1]) << "an unreadable index read as an empty queue";
    EXPECT_EQ(0u, SendCount());
    CloseHandle(held);
    EXPECT_EQ(0u, StopWorker(worker));

    /* With the index readable, the start sweeps the orphan, not the letter. */
    SendReset([](const SendCall &) { return (DWORD)WSAETIMEDOUT; });
    worker = StartWorker(FALSE, MonitorMailStatus);
    ASSERT_NE(worker, nullptr);
    EXPECT_FALSE(FileExists(orphan));
    EXPECT_TRUE(FileExists(letter));
    StopWorker(worker);
    SendReset();
    QueueClear();
    DeleteFileA(orphan);
}
