/* The local watch on HKLM\SAM\SAM: its notification is armed, fires for a
 * change anywhere below, and is asked for again; an emptied Data Source
 * switches back to it. */
#include <gtest/gtest.h>

#include "eventcap.h"
#include "looputil.h"
#include "monitor/monitor.h"
#include "testutil.h"

namespace {

const char *SAM = "SAM\\SAM";

class SamWatchLocal : public ::testing::Test {
protected:
    std::string cacheDir, scratchKey;
    HANDLE regChange = NULL;
    void SetUp() override
    {
        HKEY key;
        /* A new prefix has no SAM key; Windows always has one. */
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, SAM, 0, NULL, 0, KEY_READ, NULL, &key, NULL),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        ZeroMemory(&MonitorState, sizeof MonitorState);
        cacheDir = MakeScratchDir("tslysaml");
        lstrcpyA(MonitorState.CacheDir, cacheDir.c_str());
        DWORD size = sizeof MonitorState.ComputerName - 1;
        GetComputerNameA(MonitorState.ComputerName, &size);
        regChange = CreateEventA(NULL, FALSE, FALSE, NULL);
        MonitorState.WaitHandles[MON_WAIT_REGCHG] = regChange;
        scratchKey = std::string(SAM) + "\\" + ScratchName("tslytest");
        DeleteValue(TEST_PARAMS_PATH, "Data Source");
        EventCaptureReset();
    }
    void TearDown() override
    {
        if (MonitorState.SamKey)
            RegCloseKey(MonitorState.SamKey);
        ZeroMemory(&MonitorState, sizeof MonitorState);
        CloseHandle(regChange);
        DeleteRegTree(scratchKey);
        DeleteValue(TEST_PARAMS_PATH, "Data Source");
        RemoveTree(cacheDir);
    }
    /* One change somewhere below SAM\SAM. */
    void ChangeSam(const std::string &value)
    {
        WriteValue(scratchKey, value, REG_DWORD, DwordData(GetTickCount()));
    }
    bool Signalled(DWORD ms) { return WaitForSingleObject(regChange, ms) == WAIT_OBJECT_0; }
    void ExpectLocal()
    {
        EXPECT_NE(MonitorState.SamKey, nullptr);
        EXPECT_EQ(MonitorState.RemoteServer, nullptr);
        EXPECT_STREQ(MonitorState.DataSourceUnc, "");
        EXPECT_STREQ(MonitorState.WatchedMachine, MonitorState.ComputerName);
        EXPECT_STREQ(MonitorState.GroupsKey, "\\Groups");
    }
};

} // namespace

TEST_F(SamWatchLocal, ChangesBelowTheSamKeyAreNotified)
{
    ASSERT_TRUE(SamWatchOpen());
    ExpectLocal();
    EXPECT_TRUE(EventCaptureAll().empty());

    /* Other processes and tests may change SAM\SAM too; this test only
     * relies on its own change being seen. */
    ChangeSam("first");
    EXPECT_TRUE(Signalled(5000)) << "a new value below SAM\\SAM";

    /* One-shot: asked for again, the next change is seen too. */
    SamWatchArm();
    ChangeSam("second");
    EXPECT_TRUE(Signalled(5000)) << "after re-arming";

    SamWatchArm();
    DeleteRegTree(scratchKey);
    EXPECT_TRUE(Signalled(5000)) << "a deleted sub-key";
}

TEST_F(SamWatchLocal, EmptiedDataSourceSwitchesBackToTheLocalWatch)
{
    WriteValue(TEST_PARAMS_PATH, "Data Source", REG_SZ, SzData("SERVER1"));
    ASSERT_TRUE(SamWatchOpen());
    ASSERT_NE(MonitorState.RemoteServer, nullptr);
    std::string former = cacheDir + "\\SERVER1\\Admins.dat";
    ASSERT_TRUE(WriteWholeFile(former, std::string(4, '\0')));

    WriteValue(TEST_PARAMS_PATH, "Data Source", REG_SZ, SzData(""));
    ASSERT_TRUE(SamWatchOpen());
    ExpectLocal();
    EXPECT_EQ(std::string(CachePath("Admins")), cacheDir + "\\Admins.dat");
    EXPECT_TRUE(FileExists(former)) << "the former machine's cache stays in its sub-directory";

    ChangeSam("after-switch");
    EXPECT_TRUE(Signalled(5000));

    /* And away again: the key is closed and forgotten. */
    WriteValue(TEST_PARAMS_PATH, "Data Source", REG_SZ, SzData("\\\\SERVER1"));
    ASSERT_TRUE(SamWatchOpen());
    EXPECT_EQ(MonitorState.SamKey, nullptr);
}
