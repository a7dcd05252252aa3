/*
 * The monitor's mail status callback: its answer and its report for each
 * kind of code, read against a real queue entry.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include "eventcap.h"
#include "monitor/monitor.h"
#include "test_worker_support.h"
#include "testutil.h"

namespace {

class MailStatus : public ::testing::Test {
protected:
    void SetUp() override
    {
        QueueUseScratch();
        QueueClear();
        EventCaptureReset();
    }
    void TearDown() override { QueueClear(); }
};

TEST_F(MailStatus, ReportsAndAnswersByTheCode)
{
    const std::string tail = "Host: smtp.example.test\r\nFrom: Watcher <w@example.test>\r\n"
                             "To: a@example.test, b@example.test\r\nSubject: Members changed\r\n";
    struct Row {
        const char *name;
        DWORD code;
        std::string report;   /* %s: the body path; "" for none */
        int answer;
        const char *warnedAfter;
    };
    const Row rows[] = {
        {"passing, first", 10091,
         "Could not send email; will keep trying for 5 days.\r\n\r\n"
         "Error: Winsock: Socket subsystem not ready.\r\n" + tail, 0, "True"},
        {"file not found", 2, "Mail file %s expected but not found.", 1, "False"},
        {"access denied", 5, "Access denied to mail file %s.  Will try again later.", 0, "False"},
        {"sharing violation", 32, "Access denied to mail file %s.  Will try again later.", 0,
         "False"},
        {"lock violation", 33, "Access denied to mail file %s.  Will try again later.", 0,
         "False"},
        {"expired", 1460,
         "Could not send message for 5 days.  Letter deleted.\r\n\r\n" + tail, 1, "False"},
        {"rejected sender", 970004,
         "Error attempting to send mail.  Letter deleted.\r\n\r\nError message: "
         "The SMTP host rejected the sender email address.\r\n" + tail, 1, "False"},
        {"system code", 8,
         "Error attempting to send mail.  Letter deleted.\r\n\r\nError message: " +
             Spaced(SystemText(8)) + "\r\n" + tail, 1, "False"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EventCaptureReset();
        std::string letter = QueueLetter("x", "smtp.example.test", "Watcher <w@example.test>",
                                         "a@example.test, b@example.test", "Members changed");
        std::string expected = row.report;
        size_t at = expected.find("%s");
        if (at != std::string::npos)
            expected.replace(at, 2, letter);

        EXPECT_EQ(row.answer, MonitorMailStatus(row.code, letter.c_str()));

        std::vector<CapturedEvent> events = EventCaptureAll();
        ASSERT_EQ(1u, events.size());
        EXPECT_EQ(expected, events[0].text);
        EXPECT_EQ((WORD)EVENTLOG_WARNING_TYPE, events[0].type);
        EXPECT_EQ(row.warnedAfter, QueueValue(letter, "Warned"));
        EXPECT_TRUE(FileExists(letter)) << "the callback only answers; the worker removes";
        QueueClear();
    }
}

TEST_F(MailStatus, WarnsOnlyOnceForPassingFailures)
{
    std::string letter = QueueLetter("x");
    EXPECT_EQ(0, MonitorMailStatus(970006, letter.c_str()));
    EXPECT_EQ(0, MonitorMailStatus(970006, letter.c_str()));
    EXPECT_EQ(0, MonitorMailStatus(10051, letter.c_str()));
    EXPECT_EQ(1u, EventCaptureAll().size());
    EXPECT_EQ("True", QueueValue(letter, "Warned"));
}

TEST_F(MailStatus, AnEntryThatNoLongerExistsReadsEmpty)
{
    const std::string gone = "C:\\no\\such\\ksm0000.tmp";
    EXPECT_EQ(1, MonitorMailStatus(1460, gone.c_str()));
    std::vector<CapturedEvent> events = EventCaptureAll();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ("Could not send message for 5 days.  Letter deleted.\r\n\r\n"
              "Host: \r\nFrom: \r\nTo: \r\nSubject: \r\n",
              events[0].text);
}

} // namespace
