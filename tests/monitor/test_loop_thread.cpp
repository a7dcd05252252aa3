/* The monitor thread under the host's start, pause and stop: the first
 * check of a Data Source machine, the configuration event (and the watch it
 * moves), the log-off deferral, the pause held between wakes, a failed wait,
 * and the thread's own end. */
#include <gtest/gtest.h>

#include "diag/diag.h"
#include "eventcap.h"
#include "host/host.h"
#include "loopcap.h"
#include "looputil.h"
#include "monitor/monitor.h"
#include "netdir.h"
#include "testutil.h"

namespace {

GroupSettings Watched()
{
    GroupSettings s;
    ZeroMemory(&s, sizeof s);
    s.monitored = s.reportAdded = s.reportRemoved = s.toEventLog = 1;
    return s;
}

void SignalConfiguration()
{
    ASSERT_TRUE(SignalConfigurationEvent());
}

class Thread : public ::testing::Test {
protected:
    std::string systemDir, computer;
    std::vector<std::string> machines;
    std::vector<std::string> localGroups;
    void SetUp() override
    {
        ASSERT_TRUE(StandInNetapiLoaded()) << "the stand-in netapi32.dll is not loaded";
        ASSERT_EQ(CreateSamKey(), ERROR_SUCCESS);
        DeleteRegTree(TEST_PARAMS_PATH);
        WriteValue(TEST_PARAMS_PATH, "RASAware", REG_SZ, SzData("True"));   /* no letter is touched */
        WriteValue(TEST_PARAMS_PATH, "Check Frequency", REG_DWORD, DwordData(0));
        systemDir = UseScratchSystemDir("tslythread");
        computer = LocalComputerName();
        EventCaptureReset();
    }
    void TearDown() override
    {
        EXPECT_TRUE(StopServiceAndWait());
        for (const std::string &m : machines) {
            NetDirDeleteMachine(NetDirWide(m));
            DeleteRegTree(std::string(TEST_GROUPS_PATH) + "\\" + m);
        }
        for (const std::string &g : localGroups) {
            NetDirDeleteGroup(NetDirMachine(NULL), NETDIR_LOCAL, NetDirWide(g));
            DeleteValue(TEST_GROUPS_PATH, g);
        }
        DeleteRegTree(TEST_PARAMS_PATH);
        LeaveScratchSystemDir(systemDir);
        NetDirSetLookupDelay(NetDirMachine(NULL), 0);
    }
    std::string Machine()
    {
        machines.push_back(ScratchName("LOOPT"));
        EXPECT_EQ(NetDirCreateMachine(NetDirWide(machines.back())), ERROR_SUCCESS);
        return machines.back();
    }
    /* A watched group of one member on a machine ("" for this one). */
    std::string Group(const std::string &machine)
    {
        std::string g = ScratchName("G");
        std::wstring where = machine.empty() ? NetDirMachine(NULL) : NetDirWide(machine);
        EXPECT_EQ(NetDirSetMembers(where, NETDIR_LOCAL, NetDirWide(g), { L"m1" }), ERROR_SUCCESS);
        GroupSettings s = Watched();
        std::string key = machine.empty() ? TEST_GROUPS_PATH : std::string(TEST_GROUPS_PATH) + "\\" + machine;
        WriteValue(key, g, REG_BINARY, std::string((const char *)&s, sizeof s));
        if (machine.empty())
            localGroups.push_back(g);
        return g;
    }
    static std::string Started(const std::string &machine, const std::string &group)
    {
        return "Started monitoring the " + machine + "\\" + group + " group.";
    }
};

} // namespace

TEST_F(Thread, DataSourceMachineIsCheckedAfterStartAndOnEveryConfigurationEvent)
{
    std::string m = Machine();
    std::string g1 = Group(m);
    WriteValue(TEST_PARAMS_PATH, "Data Source", REG_SZ, SzData("\\\\" + m));
    ASSERT_EQ(kssStart(), 1);
    EXPECT_TRUE(EventCaptureWaitFor(Started(m, g1), 5000)) << "the first wait lasts a second";
    EXPECT_EQ(ReadValue(TEST_PARAMS_PATH, "Check Frequency").data, DwordData(1))
        << "the first remote check fixes a frequency of 0";

    std::string g2 = Group(m);
    SignalConfiguration();
    EXPECT_TRUE(EventCaptureWaitFor(Started(m, g2), 5000));
}

TEST_F(Thread, ConfigurationEventMovesTheWatch)
{
    std::string m1 = Machine(), m2 = Machine();
    Group(m1);
    std::string g2 = Group(m2);
    std::string local = Group("");
    WriteValue(TEST_PARAMS_PATH, "Data Source", REG_SZ, SzData("\\\\" + m1));
    ASSERT_EQ(kssStart(), 1);

    WriteValue(TEST_PARAMS_PATH, "Data Source", REG_SZ, SzData(m2));   /* as typed, no backslashes */
    SignalConfiguration();
    EXPECT_TRUE(EventCaptureWaitFor(Started(m2, g2), 5000));
    EXPECT_EQ(ReadValue(TEST_PARAMS_PATH, "Data Source").data, SzData("\\\\" + m2));

    WriteValue(TEST_PARAMS_PATH, "Data Source", REG_SZ, SzData(""));
    SignalConfiguration();
    EXPECT_TRUE(EventCaptureWaitFor(Started(computer, local), 5000));
    EXPECT_TRUE(WaitUntil([] { return MonitorState.SamKey != NULL; }, 5000)) << "the local watch is back";
    EXPECT_EQ(MonitorState.RemoteServer, nullptr);
}

TEST_F(Thread, LogoffClosesTheWatchAndTheEndOfTheDeferralChecks)
{
    ASSERT_EQ(kssStart(), 1);
    ASSERT_NE(MonitorState.SamKey, nullptr);
    DWORD before = GetTickCount();
    kssConsoleHandler(CTRL_LOGOFF_EVENT);
    ASSERT_TRUE(WaitUntil([] { return MonitorState.SamKey == NULL && MonitorState.RetryMode; }, 5000));
    DWORD left = MonitorState.RetryDeadline - before;
    EXPECT_GE(left, 120000u);
    EXPECT_LT(left, 130000u);

    /* Wakes inside the deferral are dropped: a configuration change is not
     * acted on while the deadline lies ahead. */
    std::string g = Group("");
    SignalConfiguration();
    Sleep(300);
    EXPECT_TRUE(EventCaptureMatching(Started(computer, g)).empty());
    EXPECT_TRUE(MonitorState.RetryMode);

    /* Bring the deadline forward (the loop only reads it while deferring):
     * the next one-second wake reopens the watch and checks the groups. */
    MonitorState.RetryDeadline = GetTickCount();
    EXPECT_TRUE(EventCaptureWaitFor(Started(computer, g), 5000));
    EXPECT_TRUE(WaitUntil([] { return MonitorState.SamKey != NULL; }, 5000));
    EXPECT_FALSE(MonitorState.RetryMode);
}

TEST_F(Thread, PauseHoldsTheLoopBetweenWakes)
{
    std::string m = Machine();
    std::string g1 = Group(m);
    WriteValue(TEST_PARAMS_PATH, "Data Source", REG_SZ, SzData("\\\\" + m));
    ASSERT_EQ(kssStart(), 1);
    ASSERT_TRUE(EventCaptureWaitFor(Started(m, g1), 5000));

    kssPause();
    /* Reached once the cycle in progress (if any) has ended. */
    ASSERT_TRUE(WaitUntil([] { return kssState.Suspended != 0; }, 5000));
    std::string g2 = Group(m);
    SignalConfiguration();
    Sleep(500);
    EXPECT_TRUE(EventCaptureMatching(Started(m, g2)).empty()) << "no check while paused";
    kssContinue();
    EXPECT_TRUE(EventCaptureWaitFor(Started(m, g2), 5000));

    /* A stop while paused still ends the thread. */
    kssPause();
    SignalConfiguration();
    kssStop();
    EXPECT_TRUE(WaitUntil([] { return kssState.WorkerThread == NULL; }, 5000));
}

TEST_F(Thread, StopEndsTheThreadWhichClosesItsOwnEvents)
{
    ASSERT_EQ(kssStart(), 1);
    HANDLE logoff = kssState.LogoffEvent;
    ASSERT_NE(kssState.WorkerThread, nullptr);
    kssStop();
    EXPECT_TRUE(WaitUntil([] { return kssState.WorkerThread == NULL; }, 5000))
        << "the thread hands its handle back as it ends";
    for (int i = MON_WAIT_STOP; i <= MON_WAIT_CONFIG; i++)
        EXPECT_EQ(MonitorState.WaitHandles[i], nullptr) << i;
    EXPECT_EQ(MonitorState.SamKey, nullptr);
    EXPECT_NE(WaitForSingleObject(logoff, 0), (DWORD)WAIT_FAILED) << "the host's event stays open";
}

TEST_F(Thread, FailedWaitIsReportedOnceAndTheLoopGoesOn)
{
    std::string m = Machine();
    std::string g = Group(m);
    WriteValue(TEST_PARAMS_PATH, "Data Source", REG_SZ, SzData("\\\\" + m));
    ASSERT_EQ(kssAppHook(HOOK_START), 1);
    /* As if an event could not be created: the wait goes on without it. */
    MonitorState.WaitHandles[MON_WAIT_LOGOFF] = NULL;

    HANDLE thread = CreateThread(NULL, 0, MonitorThread, NULL, 0, NULL);
    ASSERT_NE(thread, nullptr);
    /* The time-out still comes: the Data Source machine is still checked. */
    EXPECT_TRUE(EventCaptureWaitFor(Started(m, g), 5000));

    kssAppHook(HOOK_STOP);
    EXPECT_EQ(WaitForSingleObject(thread, 5000), (DWORD)WAIT_OBJECT_0) << "the stop is still seen";
    CloseHandle(thread);
    /* The missing event is reported once, however often the loop waits. */
    auto reports = EventCaptureMatching("Could not wait for group change events");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].id, (DWORD)MSG_ERROR);
}

/* The notification is asked for again before the groups are read: a change
 * made while a cycle composes its alert wakes the next check. */
TEST_F(Thread, AChangeMadeWhileACycleRunsIsCheckedNext)
{
    std::string g = Group("");
    ASSERT_EQ(kssStart(), 1);
    ASSERT_NE(MonitorState.SamKey, nullptr) << "this machine is watched";
    SignalConfiguration();
    ASSERT_TRUE(EventCaptureWaitFor(Started(computer, g), 5000));

    std::wstring here = NetDirMachine(NULL);
    std::string where = computer + "\\" + g;
    ASSERT_EQ(NetDirSetLookupDelay(here, 1000), ERROR_SUCCESS);
    ASSERT_EQ(NetDirAddMember(here, NETDIR_LOCAL, NetDirWide(g), L"bob"), ERROR_SUCCESS);
    ASSERT_TRUE(WaitUntil([&] { return NetDirLookupsDelayed(here) >= 1; }, 5000))
        << "the notification started a cycle, which composes bob's alert";
    ASSERT_EQ(NetDirAddMember(here, NETDIR_LOCAL, NetDirWide(g), L"carol"), ERROR_SUCCESS);
    EXPECT_TRUE(EventCaptureWaitFor("added to the " + where + " group:\r\n    bob\r\n", 5000));
    ASSERT_EQ(NetDirSetLookupDelay(here, 0), ERROR_SUCCESS);
    EXPECT_TRUE(EventCaptureWaitFor("added to the " + where + " group:\r\n    carol\r\n", 5000))
        << "carol came while the cycle ran; no other change follows";
}
