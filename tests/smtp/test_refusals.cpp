/* Refused recipients as the queue meets them: a letter that some
 * recipients took is delivered and gone, and the refusal is reported to
 * the status callback once; a letter nobody took stays only when a refusal
 * was temporary; the monitor's warning names each refused address with the
 * host's reply. The real worker and client against a scripted server. */
#include <gtest/gtest.h>

#include "eventcap.h"
#include "mailq/mailq.h"
#include "monitor/monitor.h"
#include "smtp/smtp.h"
#include "scriptserver.h"
#include "test_worker_support.h"
#include "testutil.h"

#include <algorithm>

static std::vector<DWORD> reported;

static int RecordStatus(DWORD code, LPCSTR)
{
    reported.push_back(code);
    /* As the monitor's callback: passing codes keep the letter. */
    return MailIsPassingCode(code) ? 0 : 1;
}

static bool Queued(const std::string &body)
{
    char host[64];
    MailQueueGetValue(body.c_str(), "Host", host, sizeof host);
    return host[0] != '\0';
}

/* A queued letter of one line to the refusals server. */
static std::string QueueOne(const char *to)
{
    return QueueLetter("A member was added.\r\n", TSLY_ADDR_SMTP_REFUSALS, "w@x", to, "s");
}

class Refusals : public ::testing::Test {
protected:
    ScriptServer server{TSLY_ADDR_SMTP_REFUSALS};
    MAIL_QUEUE queue = {};
    void SetUp() override
    {
        ASSERT_TRUE(server.Listening());
        QueueUseScratch();
        queue.QueueStopEvent = CreateEventA(NULL, FALSE, FALSE, NULL);
        queue.QueueWakeEvent = CreateEventA(NULL, FALSE, FALSE, NULL);
    }
    void TearDown() override
    {
        CloseHandle(queue.QueueStopEvent);
        CloseHandle(queue.QueueWakeEvent);
    }
};

TEST_F(Refusals, QueueKeepsOnlyWhatNobodyTookForNow)
{
    queue.StatusCallback = RecordStatus;

    struct Row {
        const char *name;
        Replies replies;
        bool delivered;                 /* DATA went out */
        std::vector<DWORD> reports;
        bool kept;
    } rows[] = {
        {"one of three refused", {{"RCPT#2", "550 no such user\r\n"}}, true, {SMTP_ERR_PARTIAL}, false},
        {"all accepted", {}, true, {}, false},
        {"none taken, all refused for good", {{"RCPT", "550 no\r\n"}}, false, {SMTP_ERR_RCPT}, false},
        {"none taken, one deferred", {{"RCPT", "550 no\r\n"}, {"RCPT#3", "451 later\r\n"}}, false,
         {SMTP_ERR_DEFERRED}, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::string body = QueueOne("a@x, b@y, c@z");
        ASSERT_FALSE(body.empty());

        reported.clear();
        server.Expect(row.replies);
        MailQueueDeliver(&queue, body.c_str());
        std::vector<std::string> t = server.Transcript();
        EXPECT_EQ(std::find(t.begin(), t.end(), "C: DATA") != t.end(), row.delivered);
        EXPECT_EQ(reported, row.reports);
        EXPECT_EQ(Queued(body), row.kept);
        MailQueueRemove(body.c_str());
    }
}

/* The monitor's one warning for a letter names each refused address with
 * the host's reply to it, and only those, whether the others took the
 * letter or nobody did. */
TEST_F(Refusals, TheWarningNamesEachRefusedAddressWithItsReply)
{
    queue.StatusCallback = MonitorMailStatus;
    const std::string deleted = "Error attempting to send mail.  Letter deleted.\r\n\r\n"
                                "Error message: The SMTP host rejected one or more recipients. ";
    const std::string partial = "Mail was delivered, but not to every recipient.\r\n\r\n"
                                "Error message: The SMTP host rejected one or more recipients; "
                                "the others received the letter. ";
    const std::string retrying = "Could not send email; will keep trying for 5 days.\r\n\r\n"
                                 "Error: The SMTP host refused the letter for now (temporary error). ";
    const std::string tail = std::string("\r\nHost: ") + TSLY_ADDR_SMTP_REFUSALS +
                             "\r\nFrom: w@x\r\nTo: a@x, b@y, c@z\r\nSubject: s\r\n";
    struct Row {
        const char *name;
        Replies replies;
        std::string warning;
        bool kept;
    } rows[] = {
        {"one of three refused", {{"RCPT#2", "550 5.1.1 mailbox unavailable\r\n"}},
         partial + "Refused: <b@y> 550 5.1.1 mailbox unavailable." + tail, false},
        {"two refused, each with its own reply",
         {{"RCPT#1", "550 5.1.1 unknown user\r\n"}, {"RCPT#3", "553 5.7.1 relaying denied\r\n"}},
         partial + "Refused: <a@x> 550 5.1.1 unknown user; <c@z> 553 5.7.1 relaying denied." + tail, false},
        {"a temporary refusal among takers", {{"RCPT#1", "452 4.2.2 mailbox full\r\n"}},
         partial + "Refused: <a@x> 452 4.2.2 mailbox full." + tail, false},
        {"none taken, all refused for good",
         {{"RCPT", "550 no\r\n"}, {"RCPT#2", "551 moved\r\n"}},
         deleted + "Refused: <a@x> 550 no; <b@y> 551 moved; <c@z> 550 no." + tail, false},
        {"none taken, one for now",
         {{"RCPT", "550 no\r\n"}, {"RCPT#3", "451 later\r\n"}},
         retrying + "Refused: <a@x> 550 no; <b@y> 550 no; <c@z> 451 later." + tail, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::string body = QueueOne("a@x, b@y, c@z");
        ASSERT_FALSE(body.empty());
        EventCaptureReset();
        server.Expect(row.replies);
        MailQueueDeliver(&queue, body.c_str());
        server.Transcript();
        std::vector<CapturedEvent> events = EventCaptureAll();
        ASSERT_EQ(1u, events.size());
        EXPECT_EQ(row.warning, events[0].text);
        EXPECT_EQ(Queued(body), row.kept);
        MailQueueRemove(body.c_str());
    }
}

/* More refusals than the report has room for: as many as fit are named in
 * order, the rest counted, and the letter's own lines still follow whole. */
TEST_F(Refusals, ManyRefusalsAreNamedAsFarAsTheyFitAndTheRestCounted)
{
    queue.StatusCallback = MonitorMailStatus;
    const int count = 30;
    std::string to;
    for (int i = 0; i < count; i++)
        to += (i ? "," : "") + std::string("r") + std::to_string(i) + "@x";
    std::string body = QueueOne(to.c_str());
    ASSERT_FALSE(body.empty());
    EventCaptureReset();
    server.Expect({{"RCPT", "550 5.1.1 the mailbox is unknown to this host\r\n"}});
    MailQueueDeliver(&queue, body.c_str());
    server.Transcript();
    std::vector<CapturedEvent> events = EventCaptureAll();
    ASSERT_EQ(1u, events.size());
    const std::string &text = events[0].text;
    EXPECT_NE(std::string::npos, text.find("\r\nTo: " + to + "\r\nSubject: s\r\n"));

    int named = 0;
    while (text.find("<r" + std::to_string(named) + "@x> 550 5.1.1 the mailbox is unknown") !=
           std::string::npos)
        named++;
    EXPECT_GE(named, 3);
    EXPECT_NE(std::string::npos,
              text.find("; and " + std::to_string(count - named) + " more.\r\nHost: "))
        << text;
    EXPECT_FALSE(Queued(body));
    MailQueueRemove(body.c_str());
}
