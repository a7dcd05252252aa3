/* The watch target from "Data Source": a Data Source machine's UNC form,
 * its cache sub-directory and groups key; the failure of the local watch
 * when the SAM key cannot be opened. */
#include <gtest/gtest.h>

#include "diag/diag.h"
#include "eventcap.h"
#include "loopcap.h"
#include "looputil.h"
#include "monitor/monitor.h"
#include "testutil.h"

#include <algorithm>

namespace {

class SamWatch : public ::testing::Test {
protected:
    std::string cacheDir;
    void SetUp() override
    {
        ZeroMemory(&MonitorState, sizeof MonitorState);
        cacheDir = MakeScratchDir("tslysam");
        lstrcpyA(MonitorState.CacheDir, cacheDir.c_str());
        lstrcpyA(MonitorState.ComputerName, "TESTPC");
        MonitorState.WaitHandles[MON_WAIT_REGCHG] = CreateEventA(NULL, FALSE, FALSE, NULL);
        DeleteValue(TEST_PARAMS_PATH, "Data Source");
        EventCaptureReset();
    }
    void TearDown() override
    {
        FailRegOpen("", 0);
        if (MonitorState.SamKey)
            RegCloseKey(MonitorState.SamKey);
        CloseHandle(MonitorState.WaitHandles[MON_WAIT_REGCHG]);
        ZeroMemory(&MonitorState, sizeof MonitorState);
        DeleteValue(TEST_PARAMS_PATH, "Data Source");
        RemoveTree(cacheDir);
    }
};

std::string Narrow(LPCWSTR w)
{
    std::string out;
    for (; w && *w; w++)
        out += (char)*w;
    return out;
}

} // namespace

TEST_F(SamWatch, DataSourceNamesTheWatchedMachine)
{
    static const struct {
        const char *value;      /* "Data Source" as the applet wrote it */
        const char *unc;        /* DataSourceUnc, and the value afterwards */
        const char *machine;    /* WatchedMachine: messages and cache sub-directory */
    } rows[] = {
        { "SERVER1", "\\\\SERVER1", "SERVER1" },
        { "\\\\SERVER2", "\\\\SERVER2", "SERVER2" },
        /* One backslash is used as it is; the name starts at the third character. */
        { "\\SERVER3", "\\SERVER3", "ERVER3" },
        { "srv.example.com", "\\\\srv.example.com", "srv.example.com" },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.value);
        /* What an earlier, longer target left behind must not show through. */
        lstrcpyA(MonitorState.DataSourceUnc, "\\\\STALEMACHINE");
        WriteValue(TEST_PARAMS_PATH, "Data Source", REG_SZ, SzData(row.value));
        CallLogStart();
        ASSERT_TRUE(SamWatchOpen());
        std::vector<std::string> calls = CallLogStop();

        EXPECT_STREQ(MonitorState.DataSourceUnc, row.unc);
        EXPECT_STREQ(MonitorState.WatchedMachine, row.machine);
        ASSERT_NE(MonitorState.RemoteServer, nullptr);
        EXPECT_EQ(Narrow(MonitorState.RemoteServer), row.unc);
        EXPECT_EQ(std::string(MonitorState.GroupsKey), std::string("\\Groups\\") + row.machine);
        EXPECT_EQ(MonitorState.SamKey, nullptr) << "no notification for another machine";
        EXPECT_EQ(ReadValue(TEST_PARAMS_PATH, "Data Source").data, SzData(row.unc));

        /* Its cache files live in a sub-directory of its own, with the cache DACL. */
        std::string sub = cacheDir + "\\" + row.machine;
        DWORD attributes = GetFileAttributesA(sub.c_str());
        EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES);
        EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
        EXPECT_NE(std::find(calls.begin(), calls.end(), "SetFileSecurityA " + sub), calls.end());
        EXPECT_EQ(std::string(CachePath("Admins")), sub + "\\Admins.dat");
    }
    EXPECT_TRUE(EventCaptureAll().empty()) << "a Data Source machine is watched without a report";
}

TEST_F(SamWatch, DataSourceRewriteHappensOnce)
{
    WriteValue(TEST_PARAMS_PATH, "Data Source", REG_SZ, SzData("SERVER1"));
    CallLogStart();
    ASSERT_TRUE(SamWatchOpen());
    ASSERT_TRUE(SamWatchOpen());
    std::vector<std::string> calls = CallLogStop();
    long writes = std::count_if(calls.begin(), calls.end(), [](const std::string &c) {
        return c.rfind("RegSetValueExA Data Source", 0) == 0;
    });
    EXPECT_EQ(writes, 1) << "the second call finds the UNC form already stored";
    /* An existing sub-directory is reused and its DACL applied again. */
    long dacls = std::count(calls.begin(), calls.end(), "SetFileSecurityA " + cacheDir + "\\SERVER1");
    EXPECT_EQ(dacls, 2);
}

TEST_F(SamWatch, UnopenableSamKeyFailsTheLocalWatch)
{
    static const LONG codes[] = { ERROR_ACCESS_DENIED, ERROR_FILE_NOT_FOUND };
    for (LONG code : codes) {
        SCOPED_TRACE(code);
        EventCaptureReset();
        FailRegOpen("SAM\\SAM", code);
        /* Whatever was watched before is given up first. */
        WriteValue(TEST_PARAMS_PATH, "Data Source", REG_SZ, SzData("SERVER1"));
        ASSERT_TRUE(SamWatchOpen());
        WriteValue(TEST_PARAMS_PATH, "Data Source", REG_SZ, SzData(""));

        SetLastError(0);
        EXPECT_FALSE(SamWatchOpen());
        EXPECT_EQ(GetLastError(), (DWORD)code);
        EXPECT_EQ(MonitorState.SamKey, nullptr);
        EXPECT_EQ(MonitorState.RemoteServer, nullptr);
        EXPECT_STREQ(MonitorState.DataSourceUnc, "");
        EXPECT_STREQ(MonitorState.WatchedMachine, "TESTPC");
        EXPECT_STREQ(MonitorState.GroupsKey, "\\Groups");

        auto events = EventCaptureAll();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].id, (DWORD)MSG_ERROR);
        EXPECT_EQ(events[0].text, "Could not open SAM key for monitoring groups on TESTPC.  " +
                                      ReportedSystemText(code));
    }
}

TEST_F(SamWatch, DataSourceNeedsNoSamKey)
{
    FailRegOpen("SAM\\SAM", ERROR_ACCESS_DENIED);
    WriteValue(TEST_PARAMS_PATH, "Data Source", REG_SZ, SzData("\\\\SERVER1"));
    EXPECT_TRUE(SamWatchOpen());
    EXPECT_TRUE(EventCaptureAll().empty());
}

/* A Data Source that names no machine ("\\", "\\\\") means this machine:
 * its groups and cache files are never mixed with this machine's under an
 * empty machine name. */
TEST_F(SamWatch, DataSourceWithoutAMachineNameMeansThisMachine)
{
    FailRegOpen("SAM\\SAM", ERROR_ACCESS_DENIED);   /* the local watch's own step, seen failing */
    for (const char *value : { "\\", "\\\\" }) {
        SCOPED_TRACE(value);
        EventCaptureReset();
        WriteValue(TEST_PARAMS_PATH, "Data Source", REG_SZ, SzData(value));
        EXPECT_FALSE(SamWatchOpen());
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED) << "the SAM key was asked for";
        EXPECT_EQ(MonitorState.RemoteServer, nullptr);
        EXPECT_STREQ(MonitorState.DataSourceUnc, "");
        EXPECT_STREQ(MonitorState.WatchedMachine, "TESTPC");
        EXPECT_STREQ(MonitorState.GroupsKey, "\\Groups");
        EXPECT_EQ(ReadValue(TEST_PARAMS_PATH, "Data Source").data, SzData(value)) << "left as it was";
        EXPECT_EQ(EventCaptureMatching("Could not open SAM key").size(), 1u);
        EXPECT_FALSE(SamWatchSourceChanged()) << "a configuration event does not move the watch";
    }
}

/* A Data Source that would lead cache paths out of the cache directory, or
 * that is too long to be held whole, is refused with a report: nothing is
 * watched, no directory made, and the value is left as it was. */
TEST_F(SamWatch, UnusableDataSourceIsRefused)
{
    std::string tooLong(254, 'm');   /* more than a Data Source holds */
    std::string deep(248 - cacheDir.size(), 'm');   /* its cache directory one past the limit */
    for (const std::string &value : { std::string("..\\..\\evil"), std::string("\\\\a\\b"),
                                      std::string("srv/x"), std::string("\\\\srv:1"),
                                      std::string("\\\\.."), tooLong, "\\\\" + tooLong, deep }) {
        SCOPED_TRACE(value);
        EventCaptureReset();
        lstrcpyA(MonitorState.DataSourceUnc, "\\\\FORMER");
        WriteValue(TEST_PARAMS_PATH, "Data Source", REG_SZ, SzData(value));
        CallLogStart();
        SetLastError(0);
        EXPECT_FALSE(SamWatchOpen());
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_NAME);
        std::vector<std::string> calls = CallLogStop();
        EXPECT_EQ(MonitorState.RemoteServer, nullptr);
        EXPECT_EQ(MonitorState.SamKey, nullptr);
        EXPECT_STREQ(MonitorState.GroupsKey, "") << "no groups key is walked";
        EXPECT_STREQ(MonitorState.DataSourceUnc, "");
        EXPECT_EQ(ReadValue(TEST_PARAMS_PATH, "Data Source").data, SzData(value));
        EXPECT_TRUE(std::none_of(calls.begin(), calls.end(), [](const std::string &c) {
            return c.rfind("SetFileSecurityA", 0) == 0;
        })) << "no cache directory is made";
        EXPECT_TRUE(SamWatchSourceChanged()) << "the next configuration event looks again";
        auto events = EventCaptureAll();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].id, (DWORD)MSG_ERROR);
        EXPECT_EQ(events[0].text.rfind("Could not watch the Data Source " + value + ": it must be a machine name without", 0), 0u)
            << events[0].text;
    }
}
