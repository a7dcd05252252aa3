/* End to end on this machine: the service's start, an administrator adding
 * a member to a watched local group from another process, and the warning,
 * the letter's body file and its queue entry that follow. */
#include <gtest/gtest.h>

#include "diag/diag.h"
#include "eventcap.h"
#include "host/host.h"
#include "looputil.h"
#include "mailq/mailq.h"
#include "monitor/monitor.h"
#include "netdir.h"
#include "queueutil.h"
#include "testutil.h"

namespace {

// Runs the tool in a process of its own, so the change reaches the service only through the
// directory and its notification. Callers take 0 as success.
int RunTool(const std::string &args)
{
    return (int)RunProcess("\"" + HostPath(NETDIR_TOOL_PATH) + "\" " + args, 30000);
}

// SetUp prepares the group, its settings and the mail parameters but starts nothing. Each test
// starts the service or the bare thread itself, once all of these are in place.
class EndToEnd : public ::testing::Test {
protected:
    std::string systemDir, computer, group, letter;
    void SetUp() override
    {
        ASSERT_TRUE(StandInNetapiLoaded()) << "the stand-in netapi32.dll is not loaded";
        ASSERT_EQ(CreateSamKey(), ERROR_SUCCESS);
        computer = LocalComputerName();

        DeleteRegTree(TEST_PARAMS_PATH);
        WriteHeldMailParameters("127.0.0.1");

        group = ScratchName("E2E");
        // alice is a member before the first check, so she belongs to the recorded state and only
        // bob can count as added later.
        ASSERT_EQ(NetDirSetMembers(NetDirMachine(NULL), NETDIR_LOCAL, NetDirWide(group), { L"alice" }),
                  ERROR_SUCCESS);
        GroupSettings s;
        // The structure is stored byte for byte, so it is zeroed first: flags not set below read
        // as 0 and no stack contents reach the registry.
        ZeroMemory(&s, sizeof s);
        s.monitored = s.reportAdded = s.reportRemoved = s.toEventLog = s.toMail = 1;
        lstrcpyA(s.mailTo, "admin@example.com");
        WriteValue(TEST_GROUPS_PATH, group, REG_BINARY, std::string((const char *)&s, sizeof s));

        systemDir = UseScratchSystemDir("tslye2e");
        EventCaptureReset();
    }
    void TearDown() override
    {
        // The service stops first, so its thread no longer uses the group, the settings or the
        // directory removed below.
        StopServiceAndWait();
        // Still empty when the test ended before a letter was queued.
        if (!letter.empty()) {
            MailQueueRemove(letter.c_str());
            DeleteFileA(letter.c_str());
        }
        NetDirDeleteGroup(NetDirMachine(NULL), NETDIR_LOCAL, NetDirWide(group));
        DeleteValue(TEST_GROUPS_PATH, group);
        DeleteRegTree(TEST_PARAMS_PATH);
        LeaveScratchSystemDir(systemDir);
    }
};

} // namespace

TEST_F(EndToEnd, MemberAddedByAnotherProcessIsReportedAndMailed)
{
    ASSERT_EQ(kssStart(), 1);
    ASSERT_NE(MonitorState.SamKey, nullptr) << "this machine is watched";

    /* The applet's signal makes the first check, which records the group. */
    ASSERT_TRUE(SignalConfigurationEvent());
    // The recorded state must exist before bob is added. Otherwise the first check would record
    // alice and bob together and report no addition.
    ASSERT_TRUE(EventCaptureWaitFor("Started monitoring the " + computer + "\\" + group + " group.", 5000));

    ASSERT_EQ(RunTool("add-member . local " + group + " bob"), 0);
    std::string where = computer + "\\" + group;
    // The wait for this machine has no time-out, so this check can come only from the change
    // notification.
    ASSERT_TRUE(EventCaptureWaitFor("The following user was added to the " + where + " group:", 1000))
        << "the change notification woke the check within a second";
    auto added = EventCaptureMatching("was added to the " + where);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].id, (DWORD)MSG_WARNING);
    EXPECT_EQ(added[0].text, "The following user was added to the " + where + " group:\r\n    bob\r\n\r\n");

    std::string subject = "Tessaly Alert - " + group + " Group";
    // The letter may be queued after the event is logged, hence a second wait. The path is kept in
    // the fixture, so TearDown removes the file and its entry even if a later check fails.
    EXPECT_TRUE(WaitUntil([&] { return !(letter = QueuedLetter(subject)).empty(); }, 1000));
    ASSERT_FALSE(letter.empty()) << "a queue entry for the letter";
    EXPECT_EQ(QueueValue(letter, "To"), "admin@example.com");
    EXPECT_EQ(QueueValue(letter, "From"), "tsly@example.com");
    EXPECT_EQ(QueueValue(letter, "Host"), "127.0.0.1");
    EXPECT_EQ(ReadWholeFile(letter),
              "This is an automated alert from machine " + computer +
                  " to notify you of a change in the membership of the " + where + " group.\r\n\r\n"
                  "The following user(s) were added:\r\n    bob\r\n\r\n");
}

TEST_F(EndToEnd, ChangesStillWakeTheCheckWithoutTheConfigurationEvent)
{
    // The hook sets up the state without starting the thread, which leaves room to take the event
    // away before the loop runs.
    ASSERT_EQ(kssAppHook(HOOK_START), 1);
    ASSERT_NE(MonitorState.SamKey, nullptr) << "this machine is watched";
    /* As if another process held the event's name and shut the service out. */
    CloseHandle(MonitorState.WaitHandles[MON_WAIT_CONFIG]);
    // The slot is cleared as well, so the thread neither waits on the closed handle nor closes it
    // again.
    MonitorState.WaitHandles[MON_WAIT_CONFIG] = NULL;
    HANDLE thread = CreateThread(NULL, 0, MonitorThread, NULL, 0, NULL);
    ASSERT_NE(thread, nullptr);

    ASSERT_EQ(RunTool("add-member . local " + group + " bob"), 0);
    // No check has run yet, so bob is part of the first recorded state and the message is the
    // start of monitoring, not an addition.
    EXPECT_TRUE(EventCaptureWaitFor("Started monitoring the " + computer + "\\" + group + " group.", 5000))
        << "the change notification still wakes the check";
    EXPECT_EQ(EventCaptureMatching("Could not wait for group change events").size(), 1u);

    kssAppHook(HOOK_STOP);
    EXPECT_EQ(WaitForSingleObject(thread, 5000), (DWORD)WAIT_OBJECT_0) << "the stop is still seen";
    CloseHandle(thread);
}
