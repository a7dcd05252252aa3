/*
 * The monitor's mail status callback: its answer and its report for each
 * kind of code, read against a real queue entry.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include "eventcap.h"
#include "monitor/monitor.h"
#include "smtp/smtp.h"
#include "test_worker_support.h"
#include "testutil.h"

namespace {

// Queues a letter, hands a result code and the letter's path to the monitor's callback, then
// compares the returned answer, the one captured event and the entry's Warned value. An answer of
// 1 goes with a letter that is given up or whose file is missing, 0 with one that stays for
// another try. The queue and the event capture outlive a single test, so both are emptied in SetUp
// and the queue again in TearDown.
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
    // The letter's own four lines, with the same values that QueueLetter gets below. Reports about
    // a missing or locked file name the body path and leave these lines out.
    const std::string tail = "Host: smtp.example.test\r\nFrom: Watcher <w@example.test>\r\n"
                             "To: a@example.test, b@example.test\r\nSubject: Members changed\r\n";
    struct Row {
        const char *name;
        DWORD code;
        std::string report;   /* %s: the body path; "" for none */
        int answer;
        // Only the passing failure marks the entry. The access and sharing rows also answer 0, yet
        // leave Warned at False.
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
        // Emptied for each row, so that the count of one below covers this call alone.
        EventCaptureReset();
        std::string letter = QueueLetter("x", "smtp.example.test", "Watcher <w@example.test>",
                                         "a@example.test, b@example.test", "Members changed");
        std::string expected = row.report;
        // The body path exists only once the letter is queued, so it is filled in here. A report
        // without %s gives npos and stays as written.
        size_t at = expected.find("%s");
        if (at != std::string::npos)
            expected.replace(at, 2, letter);

        EXPECT_EQ(row.answer, MonitorMailStatus(row.code, letter.c_str()));

        std::vector<CapturedEvent> events = EventCaptureAll();
        // Must stop the test on a wrong count, since events[0] does not exist in an empty vector.
        ASSERT_EQ(1u, events.size());
        EXPECT_EQ(expected, events[0].text);
        EXPECT_EQ((WORD)EVENTLOG_WARNING_TYPE, events[0].type);
        EXPECT_EQ(row.warnedAfter, QueueValue(letter, "Warned"));
        EXPECT_TRUE(FileExists(letter)) << "the callback only answers; the worker removes";
        QueueClear();
    }
}

/* What a dialogue kept beside its code (a server's reply, the refused
 * recipients) reaches the warning whole while the report has room for it
 * beside the letter's own lines, and those lines stay whole. */
TEST_F(MailStatus, ALongDetailReachesTheReportWholeBesideTheLettersLines)
{
    const std::string host = "smtp.mail.example.test";
    const std::string from = "Group Watcher <watcher@example.test>";
    // Twelve recipients make 252 characters: ten addresses of 19, two of 20 and eleven separators
    // of 2. With the subject of 120 the letter's own lines are long as well.
    std::string to, subject(120, 's');
    for (int i = 0; i < 12; i++)
        to += (i ? ", " : "") + std::string("admin") + std::to_string(i) + "@example.test";
    // 24 characters of text and 380 of filler, so the detail is 404 characters long.
    const std::string reply = "Server reply: 535 5.7.8 " + std::string(380, 'r');
    // Begins with a line break, unlike the tail in the test above, because the reply before it
    // ends without one.
    const std::string tail = "\r\nHost: " + host + "\r\nFrom: " + from + "\r\nTo: " + to +
                             "\r\nSubject: " + subject + "\r\n";
    struct Row {
        const char *name;
        DWORD code;
        std::string report;
        int answer;
    } rows[] = {
        {"refused login", SMTP_ERR_AUTH,
         "Error attempting to send mail.  Letter deleted.\r\n\r\nError message: "
         "The SMTP host refused the login. " + reply + tail, 1},
        {"refused for now", SMTP_ERR_DEFERRED,
         "Could not send email; will keep trying for 5 days.\r\n\r\nError: "
         "The SMTP host refused the letter for now (temporary error). " + reply + tail, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EventCaptureReset();
        std::string letter = QueueLetter("x", host, from, to, subject);
        // Has to come before the callback, which receives only the code and the path and so must
        // find the reply elsewhere. Passing it through "%s" keeps a percent sign in a reply from
        // being read as a format.
        SmtpFail(row.code, "%s", reply.c_str());
        EXPECT_EQ(row.answer, MonitorMailStatus(row.code, letter.c_str()));
        std::vector<CapturedEvent> events = EventCaptureAll();
        ASSERT_EQ(1u, events.size());
        EXPECT_EQ(row.report, events[0].text);
        // The fixture does not clear the detail, so it is dropped here before another row or test
        // reports.
        SmtpClearDetail();
        QueueClear();
    }
}

// The single warning belongs to the letter, not to the code: 970006 uses it up, and the later
// 10051 stays silent too. The capture is not reset between the calls, so the count of one spans
// all three.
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
    // Never queued, so there is no section and no body. The expiry is still answered with 1, and
    // the report keeps its four labels with nothing after them.
    const std::string gone = "C:\\no\\such\\ksm0000.tmp";
    EXPECT_EQ(1, MonitorMailStatus(1460, gone.c_str()));
    std::vector<CapturedEvent> events = EventCaptureAll();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ("Could not send message for 5 days.  Letter deleted.\r\n\r\n"
              "Host: \r\nFrom: \r\nTo: \r\nSubject: \r\n",
              events[0].text);
}

} // namespace
