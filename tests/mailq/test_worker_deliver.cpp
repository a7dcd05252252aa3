/*
 * One delivery: what MailQueueDeliver hands to MailSend, and how the result,
 * the expiry time and the body file decide the letter's fate, with the
 * monitor's status callback and with a scripted one.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include "eventcap.h"
#include "monitor/monitor.h"
#include "test_worker_support.h"
#include "testutil.h"

namespace {

// Calls MailQueueDeliver directly on the test's own thread, with no worker running. The queue
// structure is filled by hand: two events and the callback, the rest zero.
class Deliver : public ::testing::Test {
protected:
    MAIL_QUEUE queue{};

    void SetUp() override
    {
        QueueUseScratch();
        QueueClear();
        SendReset();
        StatusReset([](DWORD) { return 0; });
        EventCaptureReset();
        queue.QueueStopEvent = CreateEventA(NULL, FALSE, FALSE, NULL);
        queue.QueueWakeEvent = CreateEventA(NULL, FALSE, FALSE, NULL);
        // The default for these tests; those that look at the callback's part put ScriptedStatus
        // here instead.
        queue.StatusCallback = MonitorMailStatus;
    }
    void TearDown() override
    {
        SendReset();
        QueueClear();
        CloseHandle(queue.QueueStopEvent);
        CloseHandle(queue.QueueWakeEvent);
    }
};

/* The eight retried codes, the two of a name server or network that is
 * down for the moment (11002, 10050), and a host's temporary refusal. */
TEST(MailPassingCodes, AreExactlyTheRetriedOnes)
{
    const DWORD passing[] = {10050, 10051, 10060, 10061, 10065, 10091, 11001, 11002,
                             970002, 970006, 970007};
    // Mostly close neighbours of the passing codes, such as 10062 beside 10061 and 970003 beside
    // 970002, so that a test by range would fail. 1460 is ERROR_TIMEOUT, the code the callback
    // gets for an expired letter; it must not count as passing, or such a letter would be kept for
    // ever.
    const DWORD other[] = {0, 2, 5, 32, 87, 1460, 10052, 10062, 10064, 10066,
                           10093, 11004, 970001, 970003, 970004, 970005, 970008, 970009};
    for (DWORD code : passing) {
        SCOPED_TRACE(code);
        EXPECT_TRUE(MailIsPassingCode(code));
    }
    for (DWORD code : other) {
        SCOPED_TRACE(code);
        EXPECT_FALSE(MailIsPassingCode(code));
    }
}

// Each row runs one delivery with a fresh letter through the monitor's callback. Success removes
// the letter silently. A passing failure keeps it until the expiry, with a report only if Warned
// reads as false. Any other failure reports the error and removes it, expired or not.
TEST_F(Deliver, ResultExpiryAndWarnedDecideTheLetter)
{
    const std::string past = std::to_string(NowSeconds() - 10);
    const std::string tail = "Host: 127.0.0.1\r\nFrom: tsly@example.test\r\n"
                             "To: admin@example.test\r\nSubject: Group change\r\n";
    const std::string keepTrying = "Could not send email; will keep trying for 5 days.\r\n\r\n";
    const std::string fiveDays = "Could not send message for 5 days.  Letter deleted.\r\n\r\n";
    const std::string error = "Error attempting to send mail.  Letter deleted.\r\n\r\n";
    struct Row {
        const char *name;
        DWORD result;
        // A single "-" removes the key altogether.
        std::string expire;   /* "" leaves the value written by MailQueueAdd */
        std::string warned;   /* "" leaves "False" */
        std::string report;   /* "" for none */
        bool kept;
        std::string warnedAfter;
    };
    // Warned is read as a truth value: "yes" and "t" count as true, "0" as false. A value that
    // already counts as true stays as it was written, while a new warning stores "True". For the
    // expiry, "-1" taken as an unsigned 32-bit number is 4294967295, far ahead of now, whereas a
    // text without a number or a missing key leaves the letter expired.
    const Row rows[] = {
        {"delivered", 0, "", "", "", false, ""},
        {"delivered after expiry", 0, past, "", "", false, ""},
        {"first passing failure", 10060, "", "",
         keepTrying + "Error: Winsock: Transaction timed out.\r\n" + tail, true, "True"},
        {"no greeting", 970002, "", "",
         keepTrying + "Error: The SMTP host did not respond to connection attempt.\r\n" + tail,
         true, "True"},
        {"passing failure, already warned", 10061, "", "yes", "", true, "yes"},
        {"passing failure, Warned lower-case t", 11001, "", "t", "", true, "t"},
        {"passing failure, Warned 0 counts false", 10065, "", "0",
         keepTrying + "Error: Winsock: Destination host unreachable.\r\n" + tail, true, "True"},
        {"passing failure after expiry", 10060, past, "True", fiveDays + tail, false, ""},
        {"unreadable expiry counts as expired", 970006, "soon", "", fiveDays + tail, false, ""},
        {"missing expiry counts as expired", 10051, "-", "", fiveDays + tail, false, ""},
        {"a negative writing is a moment far ahead", 10060, "-1", "",
         keepTrying + "Error: Winsock: Transaction timed out.\r\n" + tail, true, "True"},
        {"rejected recipient", 970001, "", "",
         error + "Error message: The SMTP host rejected one or more recipients.\r\n" + tail,
         false, ""},
        {"rejected recipient after expiry", 970001, past, "",
         error + "Error message: The SMTP host rejected one or more recipients.\r\n" + tail,
         false, ""},
        {"invalid parameter", 87, "", "",
         error + "Error message: " + Spaced(SystemText(87)) + "\r\n" + tail, false, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EventCaptureReset();
        // The script refers to the row itself, so it must be replaced before the loop moves on to
        // the next one.
        SendReset([&row](const SendCall &) { return row.result; });
        std::string letter = QueueLetter("Body of the letter.\r\n");
        if (row.expire == "-")
            MailQueueSetValue(letter.c_str(), "ExpireTime", NULL);
        else if (!row.expire.empty())
            MailQueueSetValue(letter.c_str(), "ExpireTime", row.expire.c_str());
        if (!row.warned.empty())
            MailQueueSetValue(letter.c_str(), "Warned", row.warned.c_str());

        MailQueueDeliver(&queue, letter.c_str());

        // Expired letters are sent once as well: the expiry counts only after an attempt has
        // failed. That is why "delivered after expiry" ends without a report.
        ASSERT_EQ(1u, SendCount());
        EXPECT_EQ("Body of the letter.\r\n", SendCalls()[0].text);
        std::vector<CapturedEvent> events = EventCaptureAll();
        if (row.report.empty()) {
            EXPECT_TRUE(events.empty());
        } else {
            ASSERT_EQ(1u, events.size());
            EXPECT_EQ(row.report, events[0].text);
            EXPECT_EQ((DWORD)0x800203E9, events[0].id);
        }
        // For a letter that should be gone this only shows that the list is not exactly that
        // letter; the check for an empty list follows below.
        EXPECT_EQ(row.kept, QueueNames() == std::vector<std::string>{letter});
        EXPECT_EQ(row.kept, FileExists(letter));
        if (row.kept) {
            EXPECT_EQ(row.warnedAfter, QueueValue(letter, "Warned"));
        } else {
            EXPECT_TRUE(QueueNames().empty());
        }
        // Letters that were kept must go now, or the next row would find two names in the queue.
        QueueClear();
    }
}

TEST_F(Deliver, AMissingBodyIsReportedAndRemovedWithoutSending)
{
    std::string letter = QueueLetter("Gone soon.\r\n");
    // Expired too, yet the report must be the one about the missing file, not the one about the
    // five days.
    MailQueueSetValue(letter.c_str(), "ExpireTime", "0");
    ASSERT_TRUE(DeleteFileA(letter.c_str()));

    MailQueueDeliver(&queue, letter.c_str());

    EXPECT_EQ(0u, SendCount());
    std::vector<CapturedEvent> events = EventCaptureAll();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ("Mail file " + letter + " expected but not found.", events[0].text);
    EXPECT_TRUE(QueueNames().empty());
}

TEST_F(Deliver, ACallbackKeepingAnExpiredLetterHasItTriedAgain)
{
    queue.StatusCallback = ScriptedStatus;
    SendReset([](const SendCall &) { return (DWORD)WSAETIMEDOUT; });
    std::string letter = QueueLetter("Expired.\r\n");
    MailQueueSetValue(letter.c_str(), "ExpireTime", std::to_string(NowSeconds() - 60).c_str());

    // The callback answers 0, as set in SetUp, so the first call leaves the expired letter in the
    // queue and the second sends it again.
    MailQueueDeliver(&queue, letter.c_str());
    MailQueueDeliver(&queue, letter.c_str());

    EXPECT_EQ(2u, SendCount());
    std::vector<StatusCall> calls = StatusCalls();
    ASSERT_EQ(2u, calls.size());
    for (const StatusCall &call : calls) {
        // The send failed with 10060, but once the expiry has passed the callback is told
        // ERROR_TIMEOUT in place of the send's own code.
        EXPECT_EQ((DWORD)ERROR_TIMEOUT, call.code);
        EXPECT_EQ(letter, call.path);
    }
    EXPECT_EQ(std::vector<std::string>{letter}, QueueNames());
    EXPECT_TRUE(FileExists(letter));
}

TEST_F(Deliver, TheCallbackSeesTheCodeAndItsAnswerDecides)
{
    queue.StatusCallback = ScriptedStatus;
    // An answer of 0 keeps the letter and 1 removes it, whether or not the code is a passing one.
    struct Row { const char *name; DWORD result; int answer; bool kept; };
    const Row rows[] = {
        {"passing code kept", 10061, 0, true},
        {"passing code removed", 10061, 1, false},
        {"other code kept", 970003, 0, true},
        {"other code removed", 970003, 1, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        StatusReset([&row](DWORD) { return row.answer; });
        SendReset([&row](const SendCall &) { return row.result; });
        std::string letter = QueueLetter("Decide.\r\n");
        MailQueueDeliver(&queue, letter.c_str());
        std::vector<StatusCall> calls = StatusCalls();
        ASSERT_EQ(1u, calls.size());
        // The letter has not expired, so the callback gets the result of MailSend unchanged.
        EXPECT_EQ(row.result, calls[0].code);
        EXPECT_EQ(row.kept, FileExists(letter));
        EXPECT_EQ(row.kept, !QueueNames().empty());
        QueueClear();
    }
}

/* Every value the alerts can write (up to 255 characters) reaches MailSend
 * whole: a recipient list cut on reading would end in another address. */
TEST_F(Deliver, EnvelopeValuesGoOutWhole)
{
    /* Recipient lists whose last address ends exactly at the length. */
    auto list = [](size_t length) {
        std::string to;
        // Each full address with its comma takes 21 characters. For a length of 255 the loop adds
        // eleven of them, 231 characters, and stops because 231 + 35 is more than 255. The last
        // address then gets 255 - 231 - 13 = 11 letters b before its 13-character domain. The 14
        // kept free guarantee at least one b.
        while (to.size() + 21 + 14 <= length)   /* room left for "b@example.test" */
            to += "someone@example.test,";
        return to + std::string(length - to.size() - 13, 'b') + "@example.test";
    };
    // MAIL_VALUE_CAPACITY itself must still pass whole; the next test shows that one character
    // more is refused.
    for (size_t length : {(size_t)253, (size_t)254, (size_t)255, (size_t)MAIL_VALUE_CAPACITY}) {
        SCOPED_TRACE(length);
        SendReset();
        const std::string to = list(length);
        // The numbers taken off are the lengths of the fixed parts: 5 for ".test", 13 for
        // "@example.test", and 16 + 6 for the two ends of the subject. Each value thus comes out
        // at exactly the wanted length.
        const std::string host = std::string(length - 5, 'h') + ".test";
        const std::string from = std::string(length - 13, 'f') + "@example.test";
        const std::string subject = "Tessaly Alert - " + std::string(length - 22, 's') + " Group";
        ASSERT_EQ(length, to.size());
        std::string letter = QueueLetter("Whole.\r\n", host, from, to, subject);
        ASSERT_EQ(std::vector<std::string>{letter}, QueueNames());

        MailQueueDeliver(&queue, letter.c_str());

        ASSERT_EQ(1u, SendCount());
        EXPECT_EQ(host, SendCalls()[0].host);
        EXPECT_EQ(from, SendCalls()[0].from);
        EXPECT_EQ(to, SendCalls()[0].to);
        EXPECT_EQ(subject, SendCalls()[0].subject);
        EXPECT_TRUE(QueueNames().empty());
        QueueClear();
    }
}

/* An entry written by hand with a value longer than any letter carries is
 * refused like a bad letter, before the body is read; never sent cut. */
TEST_F(Deliver, AValueTooLongToReadWholeIsRefusedNotCut)
{
    // One key at a time, with the other three left valid, so that each value's own length check is
    // shown to work.
    for (const char *key : {"Host", "From", "To", "Subject"}) {
        SCOPED_TRACE(key);
        EventCaptureReset();
        std::string letter = QueueLetter("Too long.\r\n");
        ASSERT_TRUE(MailQueueSetValue(letter.c_str(), key,
                                      std::string(MAIL_VALUE_CAPACITY + 1, 'x').c_str()));

        MailQueueDeliver(&queue, letter.c_str());

        EXPECT_EQ(0u, SendCount());
        std::vector<CapturedEvent> events = EventCaptureAll();
        ASSERT_EQ(1u, events.size());
        // Only the start of the report is compared: code 87, ERROR_INVALID_PARAMETER, goes the way
        // of any failure that is not passing, so the letter is deleted at once.
        EXPECT_EQ(0u, events[0].text.find("Error attempting to send mail.  Letter deleted.\r\n\r\n"
                                          "Error message: " + Spaced(SystemText(87)) + "\r\n"))
            << events[0].text;
        EXPECT_TRUE(QueueNames().empty());
        EXPECT_FALSE(FileExists(letter));
        QueueClear();
    }
}

TEST_F(Deliver, TheTextEndsAtTheFirstNulOfTheBody)
{
    // The length is given because a string built from the bare literal would end at the NUL. The
    // 15 characters are the 8 of the first line, the NUL, "after" and the literal's own
    // terminator.
    std::string letter = QueueLetter(std::string("Before\r\n\0after", 15));
    MailQueueDeliver(&queue, letter.c_str());
    ASSERT_EQ(1u, SendCount());
    EXPECT_EQ("Before\r\n", SendCalls()[0].text);
}

} // namespace
