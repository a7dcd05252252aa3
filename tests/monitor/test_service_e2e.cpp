/* End to end under the service manager: the real service (the monitor
 * behind the real entry and runtime) is stopped while it composes an alert
 * (a slow full-name lookup in the stand-in directory) and started again: the
 * change is reported after the restart, not lost with the cut-off alert. */
#include <gtest/gtest.h>

#include "../host/svcfixture.h"
#include "looputil.h"
#include "monitor/monitor.h"
#include "netdir.h"
#include "testutil.h"

namespace {

class ServiceEndToEnd : public ServiceFixture {
protected:
    std::string computer, group, cacheFile;

    void SetUp() override
    {
        ServiceFixture::SetUp();
        ASSERT_EQ(CreateSamKey(), ERROR_SUCCESS);
        char dir[MAX_PATH];
        computer = LocalComputerName();
        GetSystemDirectoryA(dir, MAX_PATH);

        DeleteRegTree(TEST_PARAMS_PATH);
        WriteValue(TEST_PARAMS_PATH, "Data Source", REG_SZ, SzData(""));
        WriteValue(TEST_PARAMS_PATH, "RASAware", REG_SZ, SzData("True"));   /* no letter goes out */
        group = ScratchName("SVC");
        cacheFile = std::string(dir) + "\\TSLYCache\\" + group + ".dat";
        ASSERT_EQ(NetDirSetMembers(NetDirMachine(NULL), NETDIR_LOCAL, NetDirWide(group), { L"alice" }),
                  ERROR_SUCCESS);
        GroupSettings s;
        ZeroMemory(&s, sizeof s);
        s.monitored = s.reportAdded = s.reportRemoved = s.toEventLog = 1;
        WriteValue(TEST_GROUPS_PATH, group, REG_BINARY, std::string((const char *)&s, sizeof s));
        Install();
    }
    void TearDown() override
    {
        NetDirSetLookupDelay(NetDirMachine(NULL), 0);
        ServiceFixture::TearDown();
        NetDirDeleteGroup(NetDirMachine(NULL), NETDIR_LOCAL, NetDirWide(group));
        DeleteValue(TEST_GROUPS_PATH, group);
        DeleteRegTree(TEST_PARAMS_PATH);
        DeleteFileA(cacheFile.c_str());
    }
    bool Stop()
    {
        SERVICE_STATUS status = {};
        ControlService(service, SERVICE_CONTROL_STOP, &status);
        return WaitState(SERVICE_STOPPED, 10000);
    }
    /* The configuration applet's signal: a check of every group. */
    static void Check() { ASSERT_TRUE(SignalConfigurationEvent()); }
    size_t EventsWith(const std::string &piece)
    {
        size_t n = 0;
        for (const CapturedEvent &e : Events())
            n += e.text.find(piece) != std::string::npos;
        return n;
    }
    bool WaitForEvent(const std::string &piece, DWORD timeoutMs)
    {
        return WaitUntil([&] { return EventsWith(piece) > 0; }, timeoutMs);
    }
};

} // namespace

TEST_F(ServiceEndToEnd, AChangeWhoseAlertAStopCutOffIsReportedAfterTheRestart)
{
    std::string where = computer + "\\" + group;
    StartRunning();
    Check();
    ASSERT_TRUE(WaitForEvent("Started monitoring the " + where + " group.", 5000));

    /* An administrator adds bob; the service composes the alert, looking up
     * his full name slowly, and is stopped meanwhile. */
    std::wstring here = NetDirMachine(NULL);
    ASSERT_EQ(NetDirSetLookupDelay(here, 4000), ERROR_SUCCESS);
    ASSERT_EQ(NetDirAddMember(here, NETDIR_LOCAL, NetDirWide(group), L"bob"), ERROR_SUCCESS);
    ASSERT_TRUE(WaitUntil([&] { return NetDirLookupsDelayed(here) >= 1; }, 5000))
        << "the change notification started the check";
    ASSERT_TRUE(Stop());
    EXPECT_EQ(EventsWith("added to the " + where + " group"), 0u) << "the alert was cut off";

    ASSERT_EQ(NetDirSetLookupDelay(here, 0), ERROR_SUCCESS);
    StartRunning();
    Check();
    EXPECT_TRUE(WaitForEvent("The following user was added to the " + where + " group:\r\n    bob\r\n", 5000))
        << "the change is reported after the restart";
    EXPECT_EQ(EventsWith("Started monitoring the " + where), 1u) << "the group was known already";
}
