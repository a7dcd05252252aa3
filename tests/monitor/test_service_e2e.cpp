/* End to end under the service manager: the real service (the monitor
 * behind the real entry and runtime) is stopped while it composes an alert
 * (a slow full-name lookup in the stand-in directory) and started again: the
 * change is reported after the restart, not lost with the cut-off alert. */
#include <gtest/gtest.h>

#include "eventcap.h"
#include "looputil.h"
#include "monitor/monitor.h"
#include "netdir.h"
#include "testutil.h"

namespace {

#define MONITOR_SVC_KEY "Software\\TessalyTest\\MonitorSvc"

class ServiceEndToEnd : public ::testing::Test {
protected:
    SC_HANDLE manager = NULL, service = NULL;
    std::string eventFile, computer, group, cacheFile;

    void SetUp() override
    {
        HKEY key;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SAM\\SAM", 0, NULL, 0, KEY_READ, NULL, &key, NULL),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        char name[256], dir[MAX_PATH], temp[MAX_PATH];
        DWORD size = sizeof name;
        GetComputerNameA(name, &size);
        computer = name;
        GetSystemDirectoryA(dir, MAX_PATH);
        GetTempPathA(MAX_PATH, temp);
        eventFile = std::string(temp) + ScratchName("tslysvcevents") + ".txt";
        WriteValue(MONITOR_SVC_KEY, "EventFile", REG_SZ, SzData(eventFile));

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

        manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(manager, nullptr);
        Remove();   /* a leftover of an interrupted run */
        std::string path = "\"" + HostPath(MONITOR_SVC_EXE) + "\"";
        service = CreateServiceA(manager, "Tessaly", "Tessaly", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                 SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, path.c_str(), NULL, NULL, NULL,
                                 NULL, NULL);
        ASSERT_NE(service, nullptr) << GetLastError();
    }
    void TearDown() override
    {
        NetDirSetLookupDelay(NetDirMachine(NULL), 0);
        Remove();
        if (manager)
            CloseServiceHandle(manager);
        NetDirDeleteGroup(NetDirMachine(NULL), NETDIR_LOCAL, NetDirWide(group));
        DeleteValue(TEST_GROUPS_PATH, group);
        DeleteRegTree(TEST_PARAMS_PATH);
        DeleteRegTree(MONITOR_SVC_KEY);
        DeleteFileA(cacheFile.c_str());
        DeleteFileA(eventFile.c_str());
    }
    void Remove()
    {
        SC_HANDLE s = service ? service : OpenServiceA(manager, "Tessaly", SERVICE_ALL_ACCESS);
        service = NULL;
        if (!s)
            return;
        Stop(s);
        DeleteService(s);
        CloseServiceHandle(s);
        WaitUntil([this] {
            SC_HANDLE again = OpenServiceA(manager, "Tessaly", SERVICE_QUERY_STATUS);
            if (again)
                CloseServiceHandle(again);
            return again == NULL;
        }, 5000);
    }
    static bool InState(SC_HANDLE s, DWORD state, DWORD timeoutMs)
    {
        return WaitUntil([s, state] {
            SERVICE_STATUS st = {};
            return QueryServiceStatus(s, &st) && st.dwCurrentState == state;
        }, timeoutMs);
    }
    static bool Stop(SC_HANDLE s)
    {
        SERVICE_STATUS status = {};
        if (QueryServiceStatus(s, &status) && status.dwCurrentState != SERVICE_STOPPED)
            ControlService(s, SERVICE_CONTROL_STOP, &status);
        return InState(s, SERVICE_STOPPED, 10000);
    }
    bool Start() { return StartServiceA(service, 0, NULL) && InState(service, SERVICE_RUNNING, 5000); }
    /* The configuration applet's signal: a check of every group. */
    static void Check()
    {
        HANDLE e = OpenEventA(EVENT_MODIFY_STATE, FALSE, MON_CONFIG_EVENT);
        ASSERT_NE(e, nullptr);
        SetEvent(e);
        CloseHandle(e);
    }
    size_t EventsWith(const std::string &piece)
    {
        size_t n = 0;
        for (const CapturedEvent &e : EventFileRead(eventFile))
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
    ASSERT_TRUE(Start());
    Check();
    ASSERT_TRUE(WaitForEvent("Started monitoring the " + where + " group.", 5000));

    /* An administrator adds bob; the service composes the alert, looking up
     * his full name slowly, and is stopped meanwhile. */
    std::wstring here = NetDirMachine(NULL);
    ASSERT_EQ(NetDirSetLookupDelay(here, 4000), ERROR_SUCCESS);
    ASSERT_EQ(NetDirAddMember(here, NETDIR_LOCAL, NetDirWide(group), L"bob"), ERROR_SUCCESS);
    ASSERT_TRUE(WaitUntil([&] { return NetDirLookupsDelayed(here) >= 1; }, 5000))
        << "the change notification started the check";
    ASSERT_TRUE(Stop(service));
    EXPECT_EQ(EventsWith("added to the " + where + " group"), 0u) << "the alert was cut off";

    ASSERT_EQ(NetDirSetLookupDelay(here, 0), ERROR_SUCCESS);
    ASSERT_TRUE(Start());
    Check();
    EXPECT_TRUE(WaitForEvent("The following user was added to the " + where + " group:\r\n    bob\r\n", 5000))
        << "the change is reported after the restart";
    EXPECT_EQ(EventsWith("Started monitoring the " + where), 1u) << "the group was known already";
}
