/* The monitor thread's decision on each wake: which wakes check the groups,
 * the log-off deferral with its dropped wakes, and the tick wrap-around.
 * Ticks are plain numbers here: no test waits. */
#include <gtest/gtest.h>

#include "monitor/monitor.h"

namespace {

MON_ACTION Decide(DWORD index, BOOL retryMode, DWORD deadline, DWORD now, BOOL remote)
{
    MON_WAKE wake = { index, retryMode, deadline, now, remote };
    MON_ACTION action;
    memset(&action, 0xCC, sizeof action);   /* every field must be set */
    MonitorDecideWake(&wake, &action);
    return action;
}

const char *IndexName(DWORD index)
{
    static const char *names[] = { "stop", "regchange", "config", "logoff", "timeout" };
    return index <= MON_WAKE_TIMEOUT ? names[index] : "?";
}

/* The loop as the thread runs it, reduced to the deferral state. */
struct Deferral {
    BOOL retryMode = FALSE;
    DWORD deadline = 0;
    MON_ACTION Wake(DWORD index, DWORD now, BOOL remote = FALSE)
    {
        MON_ACTION a = Decide(index, retryMode, deadline, now, remote);
        if (!a.Leave && !a.Drop) {
            retryMode = a.NewRetryMode;
            deadline = a.NewRetryDeadline;
        }
        return a;
    }
};

} // namespace

TEST(LoopDecide, WakesOutsideADeferral)
{
    static const struct {
        DWORD index;
        BOOL remote;
        BOOL leave, check, rearm, readSource, deferral;
    } rows[] = {
        { MON_WAIT_STOP,    FALSE, TRUE,  FALSE, FALSE, FALSE, FALSE },
        { MON_WAIT_STOP,    TRUE,  TRUE,  FALSE, FALSE, FALSE, FALSE },
        { MON_WAIT_REGCHG,  FALSE, FALSE, TRUE,  TRUE,  FALSE, FALSE },
        { MON_WAIT_REGCHG,  TRUE,  FALSE, TRUE,  TRUE,  FALSE, FALSE },
        { MON_WAIT_CONFIG,  FALSE, FALSE, TRUE,  FALSE, TRUE,  FALSE },
        { MON_WAIT_CONFIG,  TRUE,  FALSE, TRUE,  FALSE, TRUE,  FALSE },
        { MON_WAIT_LOGOFF,  FALSE, FALSE, FALSE, FALSE, FALSE, TRUE },
        { MON_WAIT_LOGOFF,  TRUE,  FALSE, FALSE, FALSE, FALSE, TRUE },
        /* Only a Data Source machine is checked on the timer. */
        { MON_WAKE_TIMEOUT, FALSE, FALSE, FALSE, FALSE, FALSE, FALSE },
        { MON_WAKE_TIMEOUT, TRUE,  FALSE, TRUE,  FALSE, FALSE, FALSE },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(IndexName(row.index)) + (row.remote ? " remote" : " local"));
        MON_ACTION a = Decide(row.index, FALSE, 0, 5000, row.remote);
        EXPECT_EQ(a.Leave, row.leave);
        EXPECT_FALSE(a.Drop);
        EXPECT_FALSE(a.EndDeferral);
        EXPECT_EQ(a.Check, row.check);
        EXPECT_EQ(a.Rearm, row.rearm);
        EXPECT_EQ(a.ReadDataSource, row.readSource);
        EXPECT_EQ(a.StartDeferral, row.deferral);
        EXPECT_EQ(a.NewRetryMode, row.deferral);
        EXPECT_EQ(a.NewRetryDeadline, row.deferral ? 5000u + MON_LOGOFF_DEFER_MS : 0u);
    }
}

/* A log-off at each of these ticks defers for 120 s, whichever side of the
 * 2^32 wrap its deadline and its wakes fall on. */
TEST(LoopDecide, LogoffDefersEveryWakeForTwoMinutes)
{
    static const DWORD starts[] = {
        1000, 0x7FFFFFFF, 0xFFFFFFFFu - MON_LOGOFF_DEFER_MS,
        0xFFFFFFFFu - 60000, 0xFFFFFFFFu - 1, 0xFFFFFFFF,
    };
    for (DWORD start : starts) {
        SCOPED_TRACE(testing::Message() << "log-off at tick " << start);
        for (BOOL remote : { FALSE, TRUE }) {
            SCOPED_TRACE(remote ? "remote" : "local");
            Deferral d;
            MON_ACTION a = d.Wake(MON_WAIT_LOGOFF, start, remote);
            ASSERT_TRUE(a.StartDeferral);
            EXPECT_FALSE(a.Check);
            EXPECT_EQ(d.deadline, start + MON_LOGOFF_DEFER_MS);

            /* Closing the SAM key fires the notification; then 1 s waits, a
             * configuration change and another log-off: all dropped. */
            const struct { DWORD index, after; } dropped[] = {
                { MON_WAIT_REGCHG, 50 }, { MON_WAKE_TIMEOUT, 1050 },
                { MON_WAIT_CONFIG, 60000 }, { MON_WAIT_LOGOFF, 61000 },
                { MON_WAKE_TIMEOUT, MON_LOGOFF_DEFER_MS - 1 },
            };
            for (const auto &w : dropped) {
                SCOPED_TRACE(testing::Message() << IndexName(w.index) << " +" << w.after);
                a = d.Wake(w.index, start + w.after, remote);
                EXPECT_TRUE(a.Drop);
                EXPECT_FALSE(a.Check);
                EXPECT_FALSE(a.EndDeferral);
                EXPECT_TRUE(d.retryMode);
                EXPECT_EQ(d.deadline, start + MON_LOGOFF_DEFER_MS) << "a dropped log-off must not extend it";
            }

            /* A stop is never dropped. */
            EXPECT_TRUE(Decide(MON_WAIT_STOP, d.retryMode, d.deadline, start + 10, remote).Leave);

            /* At the deadline the watch is reopened and the groups checked. */
            a = d.Wake(MON_WAKE_TIMEOUT, start + MON_LOGOFF_DEFER_MS, remote);
            EXPECT_FALSE(a.Drop);
            EXPECT_TRUE(a.EndDeferral);
            EXPECT_TRUE(a.Check);
            EXPECT_FALSE(a.Rearm);
            EXPECT_FALSE(d.retryMode);

            /* Afterwards a local machine's time-out is quiet again. */
            a = d.Wake(MON_WAKE_TIMEOUT, start + MON_LOGOFF_DEFER_MS + 1000, remote);
            EXPECT_EQ(a.Check, remote);
        }
    }
}

TEST(LoopDecide, TheWakeThatEndsADeferralKeepsItsOwnMeaning)
{
    static const struct {
        DWORD index;
        BOOL check, rearm, readSource, newDeferral;
    } rows[] = {
        { MON_WAIT_REGCHG,  TRUE,  TRUE,  FALSE, FALSE },
        { MON_WAIT_CONFIG,  TRUE,  FALSE, TRUE,  FALSE },
        { MON_WAKE_TIMEOUT, TRUE,  FALSE, FALSE, FALSE },
        /* A log-off after the deadline reopens the watch and defers anew. */
        { MON_WAIT_LOGOFF,  FALSE, FALSE, FALSE, TRUE },
    };
    const DWORD deadline = 0x00001000;   /* wrapped: set just before the wrap */
    const DWORD late = deadline + 700000;
    for (const auto &row : rows) {
        SCOPED_TRACE(IndexName(row.index));
        MON_ACTION a = Decide(row.index, TRUE, deadline, late, FALSE);
        EXPECT_FALSE(a.Drop);
        EXPECT_TRUE(a.EndDeferral);
        EXPECT_EQ(a.Check, row.check);
        EXPECT_EQ(a.Rearm, row.rearm);
        EXPECT_EQ(a.ReadDataSource, row.readSource);
        EXPECT_EQ(a.StartDeferral, row.newDeferral);
        EXPECT_EQ(a.NewRetryMode, row.newDeferral);
        if (row.newDeferral) {
            EXPECT_EQ(a.NewRetryDeadline, late + MON_LOGOFF_DEFER_MS);
        }
    }
}

TEST(LoopDecide, DeadlineComparisonCountsElapsedTicks)
{
    static const struct { DWORD now, deadline; BOOL before; } rows[] = {
        { 0, 1, TRUE },
        { 1, 1, FALSE },
        { 2, 1, FALSE },
        { 0xFFFFFFF0, 0x00000100, TRUE },    /* deadline past the wrap */
        { 0x00000010, 0x00000100, TRUE },    /* both past it */
        { 0x00000100, 0x00000100, FALSE },
        { 0x00000200, 0xFFFFFF00, FALSE },   /* the wake came after the wrap */
        { 0x7FFFFFFF, 0x00000000, FALSE },   /* as late as can be told */
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << "now " << row.now << " deadline " << row.deadline);
        EXPECT_EQ(MonitorBeforeDeadline(row.now, row.deadline), row.before);
    }
}
