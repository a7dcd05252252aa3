/* Refused recipients as the queue meets them: a letter that some
 * recipients took is delivered and gone, and the refusal is reported to
 * the status callback once; a letter nobody took stays only when a refusal
 * was temporary. The real worker and client against a scripted server. */
#include <gtest/gtest.h>

#include "mailq/mailq.h"
#include "smtp/smtp.h"
#include "scriptserver.h"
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

TEST(Refusals, QueueKeepsOnlyWhatNobodyTookForNow)
{
    ScriptServer server(TSLY_ADDR_SMTP_REFUSALS);
    ASSERT_TRUE(server.Listening());
    MailSetIdentity("Tessaly", "1.2.b.19990915", "tslyqueue");
    MAIL_QUEUE queue = {};
    queue.QueueStopEvent = CreateEventA(NULL, FALSE, FALSE, NULL);
    queue.QueueWakeEvent = CreateEventA(NULL, FALSE, FALSE, NULL);
    queue.StatusCallback = RecordStatus;

    struct Row {
        const char *name;
        Replies replies;
        bool delivered;                 /* DATA went out */
        std::vector<DWORD> reports;
        bool kept;
    } rows[] = {
        {"one of three refused", {{"RCPT#2", "550 no such user\r\n"}}, true, {SMTP_ERR_RCPT}, false},
        {"all accepted", {}, true, {}, false},
        {"none taken, all refused for good", {{"RCPT", "550 no\r\n"}}, false, {SMTP_ERR_RCPT}, false},
        {"none taken, one deferred", {{"RCPT", "550 no\r\n"}, {"RCPT#3", "451 later\r\n"}}, false,
         {SMTP_ERR_DEFERRED}, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        char body[MAX_PATH];
        ASSERT_TRUE(MailQueueTempName(body)[0]);
        HANDLE f = CreateFileA(body, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        DWORD written = 0;
        WriteFile(f, "A member was added.\r\n", 21, &written, NULL);
        CloseHandle(f);
        ASSERT_TRUE(MailQueueAdd(body, TSLY_ADDR_SMTP_REFUSALS, "w@x", "a@x, b@y, c@z", "s"));

        reported.clear();
        server.Expect(row.replies);
        MailQueueDeliver(&queue, body);
        std::vector<std::string> t = server.Transcript();
        EXPECT_EQ(std::find(t.begin(), t.end(), "C: DATA") != t.end(), row.delivered);
        EXPECT_EQ(reported, row.reports);
        EXPECT_EQ(Queued(body), row.kept);
        MailQueueRemove(body);
    }
    CloseHandle(queue.QueueStopEvent);
    CloseHandle(queue.QueueWakeEvent);
}
