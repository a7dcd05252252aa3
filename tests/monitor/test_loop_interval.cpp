/* The time-out of the monitor thread's waits: "Check Frequency" while a
 * Data Source machine is watched (clamped and written back), no time-out
 * for this machine, 1 s during a log-off deferral. */
#include <gtest/gtest.h>

#include "monitor/monitor.h"
#include "params/params.h"
#include "looputil.h"
#include "testutil.h"

namespace {

const char *FREQ = "Check Frequency";

// CheckInterval is called directly, with no thread running. A zeroed MonitorState stands for this
// machine being watched with no deferral.
class Interval : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZeroMemory(&MonitorState, sizeof MonitorState);
        DeleteValue(TEST_PARAMS_PATH, FREQ);
    }
    void TearDown() override
    {
        DeleteValue(TEST_PARAMS_PATH, FREQ);
        ZeroMemory(&MonitorState, sizeof MonitorState);
    }
    // RemoteServer points into the same structure, so zeroing MonitorState undoes both lines.
    void WatchRemote()
    {
        lstrcpyW(MonitorState.RemoteServerText, L"\\\\SERVER1");
        MonitorState.RemoteServer = MonitorState.RemoteServerText;
    }
};

} // namespace

TEST_F(Interval, DataSourceFrequencyIsClampedAndWrittenBack)
{
    // The value is in minutes, the result in milliseconds. 0 is raised to 1, giving 60000, and
    // 5000 is lowered to 2880, giving 172800000; the corrected number is stored. 0xFFFFFFFF must
    // end at the upper limit, where a signed reading of -1 would end at the lower one. A missing
    // value or one of another type gives 30 minutes and is left alone.
    static const struct {
        const char *label;
        bool present;
        DWORD type;
        std::string data;
        DWORD expectMs;
        std::string expectStored;
    } rows[] = {
        { "missing", false, 0, "", 30 * 60000, "" },
        { "0", true, REG_DWORD, DwordData(0), 60000, DwordData(1) },
        { "1", true, REG_DWORD, DwordData(1), 60000, DwordData(1) },
        { "45", true, REG_DWORD, DwordData(45), 45 * 60000, DwordData(45) },
        { "2880", true, REG_DWORD, DwordData(2880), 2880 * 60000, DwordData(2880) },
        { "5000", true, REG_DWORD, DwordData(5000), 2880 * 60000, DwordData(2880) },
        { "0xFFFFFFFF (unsigned)", true, REG_DWORD, DwordData(0xFFFFFFFF), 2880 * 60000, DwordData(2880) },
        { "text 15", true, REG_SZ, std::string("15", 3), 30 * 60000, std::string("15", 3) },
    };
    WatchRemote();
    for (const auto &row : rows) {
        SCOPED_TRACE(row.label);
        // Each row starts without a value, so nothing stored by the row before can pass for its
        // result.
        DeleteValue(TEST_PARAMS_PATH, FREQ);
        if (row.present)
            WriteValue(TEST_PARAMS_PATH, FREQ, row.type, row.data);
        EXPECT_EQ(CheckInterval(), row.expectMs);
        StoredValue after = ReadValue(TEST_PARAMS_PATH, FREQ);
        EXPECT_EQ(after.present, row.present) << "a missing value stays missing";
        if (row.present) {
            // The type is compared too: text must not be replaced by a number.
            EXPECT_EQ(after.type, row.type);
            EXPECT_EQ(after.data, row.expectStored);
        }
    }
}

TEST_F(Interval, FrequencyIsNotReadWhileThisMachineIsWatchedOrDuringADeferral)
{
    // The deferral wins over the Data Source machine: the last row expects 1000, where the stored
    // frequency would give 60000.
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
        // Clears the server and the retry flag of the row before.
        ZeroMemory(&MonitorState, sizeof MonitorState);
        if (row.remote)
            WatchRemote();
        MonitorState.RetryMode = row.retry;
        // 0 is out of range, so reading it as a frequency would write 1 back. Finding 0 afterwards
        // shows that the value was not corrected on this path.
        WriteValue(TEST_PARAMS_PATH, FREQ, REG_DWORD, DwordData(0));
        EXPECT_EQ(CheckInterval(), row.expectMs);
        StoredValue after = ReadValue(TEST_PARAMS_PATH, FREQ);
        EXPECT_TRUE(after.present);
        EXPECT_EQ(after.data, DwordData(0)) << "left for the first remote check";
    }
}
