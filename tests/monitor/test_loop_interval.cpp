/* The time-out of the monitor thread's waits: "Check Frequency" while a
 * Data Source machine is watched (clamped and written back), no time-out
 * for this machine, 1 s during a log-off deferral. */
#include <gtest/gtest.h>

#include "monitor/monitor.h"
#include "params/params.h"
#include "testutil.h"

namespace {

const char *PARAMS = "Software\\Kestrane\\Tessaly\\Parameters";
const char *FREQ = "Check Frequency";

struct Stored {
    bool present;
    DWORD type;
    std::string data;
};

Stored ReadFrequency()
{
    HKEY key;
    Stored s = { false, 0, "" };
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, PARAMS, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return s;
    char data[64];
    DWORD size = sizeof data;
    if (RegQueryValueExA(key, FREQ, NULL, &s.type, (BYTE *)data, &size) == ERROR_SUCCESS) {
        s.present = true;
        s.data.assign(data, size);
    }
    RegCloseKey(key);
    return s;
}

std::string Dword(DWORD v)
{
    return std::string((const char *)&v, 4);
}

void WriteFrequency(DWORD type, const std::string &data)
{
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, PARAMS, 0, NULL, 0, KEY_SET_VALUE, NULL, &key, NULL),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, FREQ, 0, type, (const BYTE *)data.data(), (DWORD)data.size()),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

void DeleteFrequency()
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, PARAMS, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        RegDeleteValueA(key, FREQ);
        RegCloseKey(key);
    }
}

class Interval : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZeroMemory(&MonitorState, sizeof MonitorState);
        DeleteFrequency();
    }
    void TearDown() override
    {
        DeleteFrequency();
        ZeroMemory(&MonitorState, sizeof MonitorState);
    }
    void WatchRemote()
    {
        lstrcpyW(MonitorState.RemoteServerText, L"\\\\SERVER1");
        MonitorState.RemoteServer = MonitorState.RemoteServerText;
    }
};

} // namespace

TEST_F(Interval, DataSourceFrequencyIsClampedAndWrittenBack)
{
    static const struct {
        const char *label;
        bool present;
        DWORD type;
        std::string data;
        DWORD expectMs;
        std::string expectStored;
    } rows[] = {
        { "missing", false, 0, "", 30 * 60000, "" },
        { "0", true, REG_DWORD, Dword(0), 60000, Dword(1) },
        { "1", true, REG_DWORD, Dword(1), 60000, Dword(1) },
        { "45", true, REG_DWORD, Dword(45), 45 * 60000, Dword(45) },
        { "2880", true, REG_DWORD, Dword(2880), 2880 * 60000, Dword(2880) },
        { "5000", true, REG_DWORD, Dword(5000), 2880 * 60000, Dword(2880) },
        { "0xFFFFFFFF (unsigned)", true, REG_DWORD, Dword(0xFFFFFFFF), 2880 * 60000, Dword(2880) },
        { "text 15", true, REG_SZ, std::string("15", 3), 30 * 60000, std::string("15", 3) },
    };
    WatchRemote();
    for (const auto &row : rows) {
        SCOPED_TRACE(row.label);
        DeleteFrequency();
        if (row.present)
            WriteFrequency(row.type, row.data);
        EXPECT_EQ(CheckInterval(), row.expectMs);
        Stored after = ReadFrequency();
        EXPECT_EQ(after.present, row.present) << "a missing value stays missing";
        if (row.present) {
            EXPECT_EQ(after.type, row.type);
            EXPECT_EQ(after.data, row.expectStored);
        }
    }
}

TEST_F(Interval, FrequencyIsNotReadWhileThisMachineIsWatchedOrDuringADeferral)
{
    static const struct {
        const char *label;
        bool remote;
        BOOL retry;
        DWORD expectMs;
    } rows[] = {
        { "local", false, FALSE, INFINITE },
        { "local, deferring", false, TRUE, 1000 },
        { "remote, deferring", true, TRUE, 1000 },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.label);
        ZeroMemory(&MonitorState, sizeof MonitorState);
        if (row.remote)
            WatchRemote();
        MonitorState.RetryMode = row.retry;
        WriteFrequency(REG_DWORD, Dword(0));
        EXPECT_EQ(CheckInterval(), row.expectMs);
        Stored after = ReadFrequency();
        EXPECT_TRUE(after.present);
        EXPECT_EQ(after.data, Dword(0)) << "left for the first remote check";
    }
}
