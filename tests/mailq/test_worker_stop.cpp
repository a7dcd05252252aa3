/*
 * Stopping the worker in the middle of a delivery, as the service's stop
 * path does: signal the stop event, release the dial-up library and shut
 * Windows Sockets down without waiting for the worker.
 */
#include <gtest/gtest.h>
#include <winsock.h>
#include <windows.h>

#include "eventcap.h"
#include "monitor/monitor.h"
#include "test_worker_support.h"
#include "testutil.h"

namespace {

bool SocketWorks()
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET)
        return false;
    closesocket(s);
    return true;
}

TEST(WorkerStop, ADeliveryCutByTheStopKeepsItsLetterAndTheWorkerEnds)
{
    QueueUseScratch();
    QueueClear();
    EventCaptureReset();
    WSADATA data;
    ASSERT_EQ(0, WSAStartup(MAKEWORD(1, 1), &data));   /* the owner's reference */

    volatile bool socketDuringStop = false;
    SendReset([&socketDuringStop](const SendCall &) {
        socketDuringStop = SocketWorks();
        /* What a delivery meets when the library has gone: not a passing
         * code, so the callback would give the letter up. */
        return (DWORD)WSANOTINITIALISED;
    });
    SendHold();
    std::string first = QueueLetter("In flight.\r\n");
    std::string second = QueueLetter("Next in line.\r\n");

    MailQueue queue = StartWorker(FALSE, MonitorMailStatus);
    ASSERT_NE(nullptr, queue);
    ASSERT_TRUE(WaitUntil([] { return SendCount() == 1; }, 10000));

    SetEvent(queue->QueueStopEvent);
    DialUpUnload();
    ASSERT_EQ(0, WSACleanup());
    SendRelease();

    HANDLE thread = WorkerThread();
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 10000));
    DWORD code = STILL_ACTIVE;
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(0u, code);

    EXPECT_TRUE(socketDuringStop) << "the delivery still had a working library";
    EXPECT_EQ(1u, SendCount()) << "the pass ended at the stop";
    EXPECT_EQ((std::vector<std::string>{first, second}), QueueNames());
    EXPECT_TRUE(FileExists(first));
    EXPECT_TRUE(EventCaptureAll().empty());
    EXPECT_FALSE(SocketWorks()) << "the worker gave its own reference back";
    EXPECT_EQ(WSANOTINITIALISED, WSAGetLastError());
    QueueClear();
}

TEST(WorkerStop, ADeliveryThatSucceedsDuringTheStopStillRemovesItsLetter)
{
    QueueUseScratch();
    QueueClear();
    SendReset();
    SendHold();
    std::string letter = QueueLetter("Accepted.\r\n");
    MailQueue queue = StartWorker(FALSE, MonitorMailStatus);
    ASSERT_NE(nullptr, queue);
    ASSERT_TRUE(WaitUntil([] { return SendCount() == 1; }, 10000));
    SetEvent(queue->QueueStopEvent);
    SendRelease();
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(WorkerThread(), 10000));
    EXPECT_TRUE(QueueNames().empty());
    EXPECT_FALSE(FileExists(letter));
}

} // namespace
