/* End to end with the running service on this machine: a group watched
 * through tslycfg is checked at once, without a restart; a member added
 * afterwards gives the warning, the pop-up and the letter; the same group
 * unwatched through the applet loses its value and its snapshot file. */
#include <gtest/gtest.h>

#include "appletdrive.h"
#include "applet/resource.h"
#include "cfgutil.h"
#include "eventcap.h"
#include "host/host.h"
#include "looputil.h"
#include "mailq/mailq.h"
#include "monitor/monitor.h"
#include "netdir.h"
#include "queueutil.h"
#include "testutil.h"

#include <cpl.h>

namespace {

// Runs the service inside the test process while tslycfg and the directory tool run as separate
// processes, so changes reach it from outside as they would on a live machine. The fixture
// prepares the registry, a group holding only alice and a scratch system directory before the
// service starts. The test then takes that group through watching, a new member and unwatching,
// polling for each effect because the service works in its own time. Teardown stops the service
// before removing what it uses.
class EditorsEndToEnd : public ::testing::Test {
protected:
    std::string systemDir, computer, group, letter;
    void SetUp() override
    {
        ASSERT_TRUE(StandInNetapiLoaded()) << "the stand-in netapi32.dll is not loaded";
        ASSERT_EQ(CreateSamKey(), ERROR_SUCCESS);
        computer = LocalComputerName();

        // Deleting comes first: done after the next call, it would take the mail parameters stored
        // under the product key with it.
        DeleteRegTree(CFG_PRODUCT_PATH);
        WriteHeldMailParameters(TSLY_ADDR_QUEUE_HOST);
        group = ScratchName("CfgE2E");
        ASSERT_EQ(NetDirSetMembers(NetDirMachine(NULL), NETDIR_LOCAL, NetDirWide(group), {L"alice"}),
                  ERROR_SUCCESS);
        NetDirClearMessages(NetDirWide(computer));
        systemDir = UseScratchSystemDir("tslycfge2e");
        EventCaptureReset();
    }
    void TearDown() override
    {
        StopServiceAndWait();
        // Stays empty when the test ended before a letter was found, and then there is nothing to
        // remove from the queue.
        if (!letter.empty()) {
            MailQueueRemove(letter.c_str());
            DeleteFileA(letter.c_str());
        }
        NetDirDeleteGroup(NetDirMachine(NULL), NETDIR_LOCAL, NetDirWide(group));
        NetDirClearMessages(NetDirWide(computer));
        DeleteRegTree(CFG_PRODUCT_PATH);
        LeaveScratchSystemDir(systemDir);
    }
};

} // namespace

TEST_F(EditorsEndToEnd, WatchedByTslycfgAlertedThenUnwatchedByTheApplet)
{
    ASSERT_EQ(kssStart(), 1);
    ASSERT_NE(MonitorState.SamKey, nullptr) << "this machine is watched";
    const std::string where = computer + "\\" + group;

    Captured watch = RunCaptured("\"" + std::string(TSLYCFG_PATH) + "\" watch " + group +
                                 " --mail-to admin@example.com --popup-to admin");
    ASSERT_EQ(watch.code, 0u) << watch.err;
    ASSERT_TRUE(EventCaptureWaitFor("Started monitoring the " + where + " group.", 5000))
        << "the running service took the new group at tslycfg's signal";
    std::string cache = CachePath(group.c_str());
    // The snapshot has to exist before bob is added. It records alice alone, and a later check
    // finds new members by comparing with it.
    ASSERT_TRUE(WaitUntil([&] { return FileExists(cache); }, 2000)) << cache;

    ASSERT_EQ(RunProcess("\"" + HostPath(NETDIR_TOOL_PATH) + "\" add-member . local " + group + " bob", 30000), 0u);
    ASSERT_TRUE(EventCaptureWaitFor("The following user was added to the " + where + " group:", 5000));
    // Only bob is named: alice was already a member when watching began. Index 0 is valid because
    // the wait above has seen such an event.
    EXPECT_EQ(EventCaptureMatching("was added to the " + where)[0].text,
              "The following user was added to the " + where + " group:\r\n    bob\r\n\r\n");
    // The assignment inside the condition keeps the path in the fixture, so TearDown can remove
    // the letter even if a later assertion ends the test.
    EXPECT_TRUE(WaitUntil([&] { return !(letter = QueuedLetter("Tessaly Alert - " + group + " Group")).empty(); },
                          5000));
    ASSERT_FALSE(letter.empty()) << "a letter was queued";
    EXPECT_EQ(QueueValue(letter, "To"), "admin@example.com") << "the group's own recipients";
    std::vector<NetDirMessage> popups;
    EXPECT_TRUE(WaitUntil([&] { return !(popups = NetDirMessages(NetDirWide(computer))).empty(); }, 5000));
    ASSERT_FALSE(popups.empty());
    EXPECT_EQ(NetDirAnsi(popups[0].to), "admin");

    /* The applet, as the administrator opens it, stops watching the group. */
    HMODULE applet = LoadLibraryA(HostPath(TSLY_CPL_PATH).c_str());
    ASSERT_NE(applet, nullptr);
    typedef LONG(APIENTRY * CplEntry)(HWND, UINT, LPARAM, LPARAM);
    CplEntry entry = (CplEntry)(void *)GetProcAddress(applet, "CPlApplet");
    ASSERT_NE(entry, nullptr);
    // A control panel applet expects CPL_INIT before other messages, and CPL_STOP and then
    // CPL_EXIT before its library is freed.
    entry(NULL, CPL_INIT, 0, 0);
    std::string problem = DriveDialog([&] { entry(NULL, CPL_DBLCLK, 0, 0); }, [&](HWND d) -> std::string {
        if (!PickGroup(d, group))
            return group + " is not listed";
        if (!Ticked(d, IDC_WATCHED))
            return group + " is not shown as watched";
        SetTicked(d, IDC_WATCHED, false);
        Press(d, IDOK);
        return "";
    });
    entry(NULL, CPL_STOP, 0, 0);
    entry(NULL, CPL_EXIT, 0, 0);
    FreeLibrary(applet);
    // Checked only now, so that a problem in the dialog still lets the applet be closed down and
    // unloaded.
    ASSERT_EQ(problem, "");
    EXPECT_TRUE(EventCaptureWaitFor("Stopped monitoring the " + where + " group", 5000));
    EXPECT_TRUE(WaitUntil([&] { return ReadRaw(CFG_GROUPS_PATH, group).type == REG_NONE; }, 5000))
        << "the service deleted the group's value";
    EXPECT_TRUE(WaitUntil([&] { return !FileExists(cache); }, 5000)) << "and its snapshot file";
}
