/*
 * The worker and its index: an index that a tool holds keeps the short
 * wait (letters may be waiting), and the worker's start sweeps away the
 * bodies that no entry names, but only when the index can be read.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include "monitor/monitor.h"
#include "storeutil.h"
#include "test_worker_support.h"
#include "testutil.h"

TEST(WorkerIndex, AnIndexHeldByAToolKeepsTheShortWaitAndStartSweepsOrphans)
{
    QueueUseScratch();
    QueueClear();
    SendReset();
    WorkerWaitsReset();
    /* A temporary directory of its own: other tests' workers sweep the
     * shared one. */
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    std::string dir = std::string(temp) + ScratchName("tslywi");
    ASSERT_TRUE(CreateDirectoryA(dir.c_str(), NULL));
    SetEnvironmentVariableA("TMP", dir.c_str());
    SetEnvironmentVariableA("TEMP", dir.c_str());
    /* An old body that no entry names, in the temporary directory. */
    char orphan[MAX_PATH];
    ASSERT_STRNE(MailQueueTempName(orphan), "");
    ASSERT_TRUE(AgeFile(orphan));
    std::string letter = QueueLetter("Waiting.\r\n");

    HANDLE held = CreateFileA(MailQueueIndexPath(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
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
    RemoveDirectoryA(dir.c_str());
    SetEnvironmentVariableA("TMP", temp);
    SetEnvironmentVariableA("TEMP", temp);
}
