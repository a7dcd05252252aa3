/* The configuration module in-process: the groups of a machine listed page
 * by page, records written whole, stopping to watch, and the signal. */
#include <gtest/gtest.h>

#include "cfgutil.h"
#include "config/config.h"
#include "netdir.h"
#include "testutil.h"

#include <algorithm>
#include <set>

namespace {

LONG LiveBuffers()
{
    typedef LONG(WINAPI * LiveBuffersFn)(void);
    LiveBuffersFn fn = (LiveBuffersFn)(void *)GetProcAddress(GetModuleHandleA("netapi32.dll"),
                                                            "NetDirLiveBuffers");
    return fn ? fn() : -1;
}

} // namespace

TEST(ConfigGroups, AMachinesGroupsAreListedWholeAcrossPagesLocalFirst)
{
    ASSERT_GE(LiveBuffers(), 0) << "the stand-in netapi32.dll is not loaded";
    std::wstring machine = NetDirWide(ScratchName("CFGL"));
    ASSERT_EQ(NetDirCreateMachine(machine), ERROR_SUCCESS);
    std::set<std::string> locals, globals;
    /* Far more than one page of 16 KB holds. */
    for (int i = 0; i < 900; i++) {
        std::string name = "Local Group Number " + std::to_string(i);
        locals.insert(name);
        ASSERT_EQ(NetDirCreateGroup(machine, NETDIR_LOCAL, NetDirWide(name)), ERROR_SUCCESS);
    }
    for (const char *name : {"Domain Admins", "Domain Users"}) {
        globals.insert(name);
        ASSERT_EQ(NetDirCreateGroup(machine, NETDIR_GLOBAL, NetDirWide(name)), ERROR_SUCCESS);
    }
    LONG before = LiveBuffers();
    LPSTR list = ConfigListMachineGroups(NetDirAnsi(L"\\\\" + machine).c_str());
    ASSERT_NE(list, nullptr) << GetLastError();
    EXPECT_EQ(LiveBuffers(), before) << "every page released";
    std::set<std::string> seenLocal, seenGlobal;
    bool globalSeen = false, order = true;
    size_t entries = 0;
    for (LPSTR e = list; *e; e += lstrlenA(e) + 1, entries++) {
        if (e[0] == CONFIG_GROUP_GLOBAL) {
            globalSeen = true;
            seenGlobal.insert(e + 1);
        } else {
            EXPECT_EQ(e[0], CONFIG_GROUP_LOCAL);
            order = order && !globalSeen;
            seenLocal.insert(e + 1);
        }
    }
    LocalFree(list);
    EXPECT_EQ(entries, locals.size() + globals.size()) << "no group twice";
    EXPECT_EQ(seenLocal, locals);
    EXPECT_EQ(seenGlobal, globals);
    EXPECT_TRUE(order) << "local groups come first";

    SetLastError(0xdeadbeef);
    std::string absent = "\\\\" + ScratchName("NOSUCH");
    EXPECT_EQ(ConfigListMachineGroups(absent.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_BAD_NETPATH);
    NetDirDeleteMachine(machine);
}

/* Records under a scratch key beside the product's, through the same
 * key-name rules: two leading backslashes name a path from the root. */
class ConfigRecords : public ::testing::Test {
protected:
    std::string path, key;
    void SetUp() override
    {
        path = "Software\\TessalyTest\\" + ScratchName("CfgRec");
        key = "\\\\" + path;
    }
    void TearDown() override { DeleteRegTree(path); }
};

TEST_F(ConfigRecords, ARecordIsWrittenWholeWithNothingBehindItsTerminators)
{
    GroupSettings s;
    FillMemory(&s, sizeof s, 'J');   /* what was in memory before */
    s.monitored = 1;
    s.reportAdded = 0;
    s.reportRemoved = 1;
    s.toEventLog = 1;
    s.toMail = 0;
    s.toPopup = 1;
    lstrcpyA(s.mailTo, "sec@example.com");
    lstrcpyA(s.popupTo, "admin");
    ASSERT_TRUE(ConfigWriteGroup(key.c_str(), "Auditors", &s));
    RegValue v = ReadRaw(path, "Auditors");
    EXPECT_EQ(v.type, (DWORD)REG_BINARY);
    EXPECT_EQ(v.data, RecordBytes("\1\0\1\1\0\1", "sec@example.com", "admin"));

    /* Stopping to watch zeroes the first byte and keeps every other one. */
    ASSERT_TRUE(ConfigUnwatchGroup(key.c_str(), "Auditors"));
    EXPECT_EQ(ReadRaw(path, "Auditors").data, RecordBytes("\0\0\1\1\0\1", "sec@example.com", "admin"));
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(ConfigUnwatchGroup(key.c_str(), "Nobody"));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(ReadRaw(path, "Nobody").type, (DWORD)REG_NONE) << "no record is made up";

    /* A value that is no record is not taken for one. */
    HKEY k;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, NULL, 0, KEY_SET_VALUE, NULL, &k, NULL), 0);
    RegSetValueExA(k, "Text", 0, REG_SZ, (const BYTE *)"x", 2);
    RegCloseKey(k);
    GroupSettings back;
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(ConfigReadGroup(key.c_str(), "Text", &back));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_DATA);
}

TEST(ConfigKeys, TheWatchedGroupsKeyFollowsTheDataSource)
{
    char key[CONFIG_KEY_SIZE];
    struct {
        const char *source, *key;
    } rows[] = {{NULL, "\\Groups"}, {"", "\\Groups"}, {"SERVER1", "\\Groups\\SERVER1"},
                {"\\\\SERVER1", "\\Groups\\SERVER1"}};
    for (auto &r : rows) {
        SCOPED_TRACE(r.source ? r.source : "(null)");
        EXPECT_STREQ(ConfigGroupsKey(r.source, key), r.key);
    }
}

TEST(ConfigSignal, TheSignalReachesAWaitingServiceAndNeedsNone)
{
    /* No service: the event is made with the service's access list and the
     * signal succeeds without anyone to hear it. */
    EXPECT_TRUE(ConfigSignalService());
    HANDLE event = MonitorConfigEventCreate();
    ASSERT_NE(event, nullptr);
    ResetEvent(event);
    EXPECT_TRUE(ConfigSignalService());
    EXPECT_EQ(WaitForSingleObject(event, 0), (DWORD)WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), (DWORD)WAIT_TIMEOUT) << "auto reset: one wake per signal";
    CloseHandle(event);
}
