/* The SMTP dialogue as a scripted server sees it: every line each side
 * sent is the assertion. */
#include <gtest/gtest.h>

#include "mailq/mailq.h"
#include "smtp/smtp.h"
#include "scriptserver.h"
#include "qpdecode.h"

#include <algorithm>
#include <regex>

/* This executable's own address: tests in other executables run beside it. */
#define SERVER_ADDRESS TSLY_ADDR_SMTP_SCRIPT
/* No server listens here. */
#define NO_LISTENER_ADDRESS TSLY_ADDR_SMTP_NOBODY

typedef std::vector<std::string> Lines;

static ScriptServer *server;

class Dialogue : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server = new ScriptServer(SERVER_ADDRESS);
        MailSetIdentity("Tessaly", "1.2.b.19990915", "tslyqueue");
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(server->Listening()) << "cannot listen on " SERVER_ADDRESS ":25"; }

    /* Delivers one letter through MailSend against the given replies. */
    Lines Deliver(const Replies &replies, DWORD *result, LPCSTR sender = "watch@example.com",
                  LPCSTR to = "admin@example.com", LPCSTR subject = "Group change",
                  LPCSTR text = "Line one\r\nLine two\r\n")
    {
        server->Expect(replies);
        *result = MailSend(SERVER_ADDRESS, sender, to, subject, text);
        return server->Transcript();
    }
};

static bool Qualified(const char *name)
{
    const char *dot = name ? strchr(name, '.') : nullptr;
    return dot && dot != name && dot[1];
}

/* What the client says for HELO: this machine's fully qualified name, or
 * the address the server saw it connect from, as an address literal. */
static std::string HeloLine()
{
    char name[256] = "";
    gethostname(name, sizeof name);
    if (Qualified(name))
        return std::string("HELO ") + name;
    if (hostent *entry = gethostbyname(name)) {
        if (Qualified(entry->h_name))
            return std::string("HELO ") + entry->h_name;
        for (char **alias = entry->h_aliases; alias && *alias; alias++)
            if (Qualified(*alias))
                return std::string("HELO ") + *alias;
    }
    return "HELO [" + server->LastPeer() + "]";
}

/* The client's Date and Message-ID lines in the forms RFC 5322 gives,
 * replaced by markers so that a transcript can be compared whole. */
static Lines Stamped(Lines t)
{
    static const std::regex date("C: Date: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), [1-3]?[0-9] "
                                 "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) 20[0-9][0-9] "
                                 "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] [+-][0-9]{4}");
    static const std::regex id("C: Message-ID: <[0-9A-Za-z.]+@[^<>@ ]+>");
    for (std::string &line : t) {
        if (std::regex_match(line, date))
            line = "C: Date: <date>";
        else if (std::regex_match(line, id))
            line = "C: Message-ID: <id>";
    }
    return t;
}

/* The X-Sender lines as this machine gives their facts. */
static Lines SenderLines()
{
    Lines out;
    char name[256] = "";
    if (gethostname(name, sizeof name) == 0) {
        hostent *entry = gethostbyname(name);
        if (entry && entry->h_addr_list[0]) {
            in_addr address;
            memcpy(&address, entry->h_addr_list[0], sizeof address);
            out.push_back(std::string("X-Sender-Host: ") + entry->h_name + " (" + inet_ntoa(address) + ")");
        }
    }
    char user[256];
    DWORD size = sizeof user;
    if (GetUserNameA(user, &size))
        out.push_back(std::string("X-Sender-Logon: ") + user);
    return out;
}

/* The codes after which the queue keeps a letter for another try. */
static bool IsPassing(DWORD code)
{
    static const DWORD passing[] = {10050, 10051, 10060, 10061, 10065, 10091, 11001, 11002,
                                    SMTP_ERR_CONNECT, SMTP_ERR_TRANSFER, SMTP_ERR_DEFERRED};
    return std::find(std::begin(passing), std::end(passing), code) != std::end(passing);
}

static bool Has(const Lines &lines, const std::string &line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

/* The client's lines between the empty line that ends the header block and
 * the end-of-data line. */
static Lines DataLines(const Lines &t)
{
    auto start = std::find(t.begin(), t.end(), "C: ");
    auto end = std::find(t.begin(), t.end(), "C: .");
    return start < end ? Lines(start + 1, end) : Lines();
}

static std::string LastClientLine(const Lines &t)
{
    for (auto it = t.rbegin(); it != t.rend(); ++it)
        if (it->compare(0, 3, "C: ") == 0)
            return *it;
    return "";
}

/* Whether the client's last line begins with the prefix; an empty prefix
 * means the client said nothing at all. */
static bool StopsAt(const Lines &t, const std::string &prefix)
{
    std::string last = LastClientLine(t);
    if (prefix.empty())
        return last.empty();
    return last.compare(0, prefix.size(), prefix) == 0;
}

TEST_F(Dialogue, NormalLetterIsTheWholeDialogue)
{
    DWORD result = 1;
    Lines t = Stamped(Deliver({}, &result));
    EXPECT_EQ(result, 0u);

    Lines expected = {
        "S: 220 scripted ready",
        "C: " + HeloLine(),
        "S: 250 hello",
        "C: MAIL FROM:<watch@example.com>",
        "S: 250 sender ok",
        "C: RCPT TO:<admin@example.com>",
        "S: 250 recipient ok",
        "C: DATA",
        "S: 354 go ahead",
        "C: From: watch@example.com",
        "C: To: admin@example.com",
        "C: Subject: Group change",
        "C: Errors-to: watch@example.com",
        "C: Reply-to: watch@example.com",
    };
    for (const std::string &line : SenderLines())
        expected.push_back("C: " + line);
    Lines rest = {
        "C: X-Original-Sender: watch@example.com",
        "C: X-Mailer: Tessaly",
        "C: X-Mailer-Version: 1.2.b.19990915",
        "C: Date: <date>",
        "C: Message-ID: <id>",
        "C: ",
        "C: Line one",
        "C: Line two",
        "C: ",
        "C: " + std::string(80, ' '),
        "C: " + std::string(220, ' '),
        "C: ",
        "C: .",
        "S: 250 queued",
        "C: QUIT",
    };
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(t, expected);
}

TEST_F(Dialogue, MissingSubjectBecomesNoSubject)
{
    for (LPCSTR subject : {"", (LPCSTR)NULL}) {
        SCOPED_TRACE(subject ? "empty subject" : "no subject");
        DWORD result = 1;
        Lines t = Deliver({}, &result, "watch@example.com", "admin@example.com", subject);
        EXPECT_EQ(result, 0u);
        EXPECT_TRUE(Has(t, "C: Subject: (no subject)"));
    }
}

TEST_F(Dialogue, EnvelopeTakesBareAddressesHeadersKeepTheText)
{
    DWORD result = 1;
    Lines t = Deliver({}, &result, "Group Watch <watch@example.com>", "a@x, b@y;;c@z");
    EXPECT_EQ(result, 0u);
    Lines envelope;
    for (const std::string &line : t)
        if (line.compare(0, 8, "C: MAIL ") == 0 || line.compare(0, 8, "C: RCPT ") == 0)
            envelope.push_back(line);
    EXPECT_EQ(envelope, (Lines{"C: MAIL FROM:<watch@example.com>", "C: RCPT TO:<a@x>",
                               "C: RCPT TO:<b@y>", "C: RCPT TO:<c@z>"}));
    for (const char *label : {"From", "Errors-to", "Reply-to", "X-Original-Sender"})
        EXPECT_TRUE(Has(t, std::string("C: ") + label + ": Group Watch <watch@example.com>")) << label;
    EXPECT_TRUE(Has(t, "C: To: a@x, b@y;;c@z"));
}

/* Replies of each kind at each step: the code, and where the client stopped. */
TEST_F(Dialogue, RepliesDecideEachStep)
{
    const std::string longText(2000, 'x');
    struct Row {
        const char *name;
        Replies replies;
        DWORD result;
        std::string lastClient;  /* prefix of the client's last line */
    } rows[] = {
        {"multi-line greeting", {{"GREETING", "220-first\r\n220-second\r\n220 last\r\n"}}, 0, "C: QUIT"},
        {"greeting refused for good", {{"GREETING", "554 go away\r\n"}}, SMTP_ERR_REJECTED, ""},
        {"greeting refused for now", {{"GREETING", "421 shutting down\r\n"}}, SMTP_ERR_DEFERRED, ""},
        {"greeting that is no reply", {{"GREETING", "hello\r\n"}}, SMTP_ERR_CONNECT, ""},
        {"HELO refused", {{"HELO", "501 bad name\r\n"}}, SMTP_ERR_HELO, "C: HELO "},
        {"HELO refused for now", {{"HELO", "421 too busy\r\n"}}, SMTP_ERR_DEFERRED, "C: HELO "},
        {"three digits are enough", {{"HELO", "250ok\r\n"}}, 0, "C: QUIT"},
        {"another 2xx where 250 is expected", {{"HELO", "220 hi\r\n"}, {"MAIL", "252 ok\r\n"}}, 0, "C: QUIT"},
        {"multi-line reply of another code", {{"HELO", "500-one\r\n500 two\r\n"}}, SMTP_ERR_HELO, "C: HELO "},
        {"multi-line reply ending in another code", {{"HELO", "250-one\r\n251 two\r\n"}}, SMTP_ERR_HELO, "C: HELO "},
        {"sender refused", {{"MAIL", "553 no such sender\r\n"}}, SMTP_ERR_FROM, "C: MAIL FROM:"},
        {"sender greylisted", {{"MAIL", "451 4.7.1 greylisted\r\n"}}, SMTP_ERR_DEFERRED, "C: MAIL FROM:"},
        {"recipient deferred", {{"RCPT", "450 mailbox busy\r\n"}}, SMTP_ERR_DEFERRED, "C: RCPT TO:"},
        {"recipient refused", {{"RCPT", "550 no such user\r\n"}}, SMTP_ERR_RCPT, "C: RCPT TO:"},
        {"recipient forwarded (251)", {{"RCPT", "251 user not local; will forward\r\n"}}, 0, "C: QUIT"},
        {"DATA refused", {{"DATA", "503 bad sequence\r\n"}}, SMTP_ERR_DATA, "C: DATA"},
        {"DATA deferred", {{"DATA", "452 rate limit\r\n"}}, SMTP_ERR_DEFERRED, "C: DATA"},
        {"DATA answered with 250", {{"DATA", "250 ok\r\n"}}, SMTP_ERR_DATA, "C: DATA"},
        {"end of data refused", {{".", "554 rejected\r\n"}}, SMTP_ERR_REJECTED, "C: ."},
        {"end of data deferred", {{".", "451 try later\r\n"}}, SMTP_ERR_DEFERRED, "C: ."},
        {"end of data that is no reply", {{".", "ok\r\n"}}, SMTP_ERR_TRANSFER, "C: ."},
        {"bare LF line ends",
         {{"GREETING", "220 ready\n"}, {"HELO", "250 hi\n"}, {"MAIL", "250 ok\n"},
          {"RCPT", "250 ok\n"}, {"DATA", "354 go\n"}, {".", "250 ok\n"}},
         0, "C: QUIT"},
        {"2 KB final line", {{"HELO", "250 " + longText + "\r\n"}}, SMTP_ERR_HELO, "C: HELO "},
        {"2 KB continuation line", {{"GREETING", "220-" + longText + "\r\n220 ready\r\n"}}, 0, "C: QUIT"},
        {"accepted letter whose QUIT meets a reset", {{".", "250 queued\r\n" REPLY_RESET}}, 0, "C: ."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        DWORD result = 1;
        Lines t = Deliver(row.replies, &result);
        ASSERT_FALSE(t.empty());
        EXPECT_EQ(result, row.result);
        EXPECT_TRUE(StopsAt(t, row.lastClient)) << LastClientLine(t);
        if (row.lastClient == "C: QUIT" || row.result) {
            EXPECT_EQ(Has(t, "C: QUIT"), row.result == 0) << "QUIT only after success";
        }
        /* RFC 5321 section 4.2.1: 4yz may be repeated, 5yz must not be. */
        EXPECT_EQ(IsPassing(result), row.result == SMTP_ERR_DEFERRED || row.result == SMTP_ERR_CONNECT ||
                                         row.result == SMTP_ERR_TRANSFER);
    }
}

/* Every address gets its RCPT whatever the others met; the letter goes to
 * those accepted, and each refusal comes back with the host's reply. */
TEST_F(Dialogue, EveryRecipientIsTriedAndRefusalsReported)
{
    struct Row {
        const char *name;
        Replies replies;
        DWORD result;
        std::vector<std::pair<std::string, std::string>> refused;  /* address, reply */
        DWORD accepted;
    } rows[] = {
        {"one of three refused", {{"RCPT#2", "550 5.1.1 no such user\r\n"}}, 0,
         {{"b@y", "550 5.1.1 no such user"}}, 2},
        {"one of three deferred", {{"RCPT#1", "450 4.2.1 busy\r\n"}}, 0, {{"a@x", "450 4.2.1 busy"}}, 2},
        {"all refused for good",
         {{"RCPT", "550 no\r\n"}}, SMTP_ERR_RCPT, {{"a@x", "550 no"}, {"b@y", "550 no"}, {"c@z", "550 no"}}, 0},
        {"none taken, one refusal temporary",
         {{"RCPT#1", "550 no\r\n"}, {"RCPT#2", "451 later\r\n"}, {"RCPT#3", "553 bad\r\n"}},
         SMTP_ERR_DEFERRED, {{"a@x", "550 no"}, {"b@y", "451 later"}, {"c@z", "553 bad"}}, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        SMTP_REFUSALS refusals;
        memset(&refusals, 0xCC, sizeof refusals);
        server->Expect(row.replies);
        DWORD result = MailSendReport(SERVER_ADDRESS, "w@x", "a@x, b@y; c@z", "s", "text\r\n", &refusals);
        Lines t = server->Transcript();
        EXPECT_EQ(result, row.result);
        for (const char *rcpt : {"C: RCPT TO:<a@x>", "C: RCPT TO:<b@y>", "C: RCPT TO:<c@z>"})
            EXPECT_TRUE(Has(t, rcpt)) << rcpt;
        EXPECT_EQ(Has(t, "C: DATA"), row.accepted > 0) << "the letter goes only to someone";
        EXPECT_EQ(refusals.Accepted, row.accepted);
        ASSERT_EQ(refusals.Count, row.refused.size());
        for (size_t i = 0; i < row.refused.size(); i++) {
            EXPECT_EQ(refusals.Entry[i].Address, row.refused[i].first);
            EXPECT_EQ(refusals.Entry[i].Reply.Text, row.refused[i].second);
            EXPECT_EQ(refusals.Entry[i].Code,
                      row.refused[i].second[0] == '4' ? (DWORD)SMTP_ERR_DEFERRED : (DWORD)SMTP_ERR_RCPT);
        }
    }
}

TEST_F(Dialogue, LoneSpaceRecipientIsSentAsItIs)
{
    DWORD result = 1;
    Lines t = Deliver({{"RCPT#2", "501 syntax\r\n"}}, &result, "watch@example.com", "a@x; ");
    EXPECT_EQ(result, 0u) << "a@x took the letter";
    EXPECT_TRUE(Has(t, "C: RCPT TO:< >"));
}

/* A host that closes while a reply is awaited: the greeting and the end of
 * data have codes of their own, every step between counts as a broken
 * transfer; all of them keep the letter in the queue. */
TEST_F(Dialogue, DisconnectAtEachStep)
{
    struct Row {
        const char *key;
        DWORD result;
        std::string lastClient;
    } rows[] = {
        {"GREETING", SMTP_ERR_CONNECT, ""},
        {"HELO", SMTP_ERR_TRANSFER, "C: HELO "},
        {"MAIL", SMTP_ERR_TRANSFER, "C: MAIL FROM:"},
        {"RCPT", SMTP_ERR_TRANSFER, "C: RCPT TO:"},
        {"DATA", SMTP_ERR_TRANSFER, "C: DATA"},
        {".", SMTP_ERR_TRANSFER, "C: ."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.key);
        DWORD result = 1;
        Lines t = Deliver({{row.key, REPLY_CLOSE}}, &result);
        ASSERT_FALSE(t.empty());
        EXPECT_EQ(t.back(), "S: " REPLY_CLOSE);
        EXPECT_EQ(result, row.result);
        EXPECT_TRUE(StopsAt(t, row.lastClient)) << LastClientLine(t);
        EXPECT_TRUE(IsPassing(result));
    }
}

/* A host that aborts the connection (a reset rather than an orderly close)
 * at any step, the transfer of the text included, has not taken the letter:
 * the codes are those of a close, and the letter stays queued. */
TEST_F(Dialogue, ResetAtEachStep)
{
    const std::string text = std::string(4 * 1024 * 1024, 'x') + "\r\n";
    struct Row {
        const char *name;
        Replies replies;
        DWORD result;
    } rows[] = {
        {"greeting", {{"GREETING", REPLY_RESET}}, SMTP_ERR_CONNECT},
        {"HELO", {{"HELO", REPLY_RESET}}, SMTP_ERR_TRANSFER},
        {"MAIL", {{"MAIL", REPLY_RESET}}, SMTP_ERR_TRANSFER},
        {"RCPT", {{"RCPT", REPLY_RESET}}, SMTP_ERR_TRANSFER},
        {"DATA", {{"DATA", REPLY_RESET}}, SMTP_ERR_TRANSFER},
        {"during the text", {{"DATA", "354 go ahead\r\n" REPLY_RESET}}, SMTP_ERR_TRANSFER},
        {"end of data", {{".", REPLY_RESET}}, SMTP_ERR_TRANSFER},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        DWORD result = 1;
        Lines t = Deliver(row.replies, &result, "watch@example.com", "admin@example.com",
                          "Group change", text.c_str());
        ASSERT_FALSE(t.empty());
        EXPECT_EQ(t.back(), "S: " REPLY_RESET);
        EXPECT_EQ(result, row.result);
        EXPECT_TRUE(IsPassing(result));
    }
}

/* A letter with short deadlines for every step. */
static SMTP_LETTER ShortLetter(LPCSTR text = "text\r\n")
{
    SMTP_LETTER letter = {};
    letter.Host = SERVER_ADDRESS;
    letter.Sender = "watch@example.com";
    letter.To = "admin@example.com";
    letter.Subject = "s";
    letter.Text = text;
    letter.Trailer = "";
    letter.Deadlines = {1000, 1000, 1000, 1000};
    return letter;
}

TEST_F(Dialogue, SilenceEndsWithTheTimeOut)
{
    for (const char *key : {"GREETING", "."}) {
        SCOPED_TRACE(key);
        server->Expect({{key, REPLY_SILENT}});
        SMTP_LETTER letter = ShortLetter();
        DWORD result = SmtpSendLetter(&letter);
        Lines t = server->Transcript();
        EXPECT_EQ(result, (DWORD)WSAETIMEDOUT);
        ASSERT_FALSE(t.empty()) << "the client did not close after the time-out";
        EXPECT_EQ(t.back(), "S: " REPLY_SILENT) << "nothing sent after the time-out";
    }
}

/* Every line between the DATA reply and the end of data that begins with a
 * period gets another, the trailer's too, also where a line begins in one
 * send and the previous one ended in another. */
TEST_F(Dialogue, PeriodsAreDoubledAtLineStarts)
{
    struct Row {
        const char *name;
        const char *text;
        const char *trailer;
        Lines data;
    } rows[] = {
        {"a line that is a period", "before\r\n.\r\nafter\r\n", "",
         {"C: before", "C: ..", "C: after", "C: ", "C: "}},
        {"leading periods", "..two\r\n.one\r\n", "",
         {"C: ...two", "C: ..one", "C: ", "C: "}},
        {"text begins with a period, no line end", ".first", "",
         {"C: ..first", "C: "}},
        {"inner periods stay", "a.b\r\nend.\r\n", "", {"C: a.b", "C: end.", "C: ", "C: "}},
        {"after a bare LF", "a\n.b\r\n", "", {"C: a", "C: ..b", "C: ", "C: "}},
        {"trailer lines", "text", ".t1\r\n.t2\r\n", {"C: text", "C: ..t1", "C: ..t2", "C: "}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        server->Expect({});
        DWORD result = SmtpSend(SERVER_ADDRESS, "watch@example.com", "admin@example.com", "s",
                                row.text, row.trailer, 5);
        Lines t = server->Transcript();
        EXPECT_EQ(result, 0u);
        EXPECT_EQ(DataLines(t), row.data);
    }
}

/* Refused before any connection: the only session the server sees is the
 * letter sent afterwards. */
TEST_F(Dialogue, BadLettersAreRefusedBeforeConnecting)
{
    const char *h = SERVER_ADDRESS;
    struct Row {
        const char *name;
        LPCSTR host, sender, to, subject, text;
    } rows[] = {
        {"empty host", "", "w@x", "a@x", "s", "t"},
        {"no host", NULL, "w@x", "a@x", "s", "t"},
        {"empty sender", h, "", "a@x", "s", "t"},
        {"no sender", h, NULL, "a@x", "s", "t"},
        {"empty to", h, "w@x", "", "s", "t"},
        {"no to", h, "w@x", NULL, "s", "t"},
        {"empty text", h, "w@x", "a@x", "s", ""},
        {"no text", h, "w@x", "a@x", "s", NULL},
        {"CR LF in host", SERVER_ADDRESS "\r\nQUIT", "w@x", "a@x", "s", "t"},
        {"CR in sender", h, "w@x\rRCPT TO: evil@x", "a@x", "s", "t"},
        {"LF in sender", h, "w@x\nRCPT TO: evil@x", "a@x", "s", "t"},
        {"CR LF in to", h, "w@x", "a@x\r\nRCPT TO: evil@x", "s", "t"},
        {"LF in to", h, "w@x", "evil\nDATA", "s", "t"},
        {"CR LF in subject", h, "w@x", "a@x", "s\r\nBcc: evil@x", "t"},
    };
    int before = server->Sessions();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(MailSend(row.host, row.sender, row.to, row.subject, row.text),
                  (DWORD)ERROR_INVALID_PARAMETER);
    }
    DWORD result = 1;
    Lines t = Deliver({}, &result, "w@x", "a@x", "after the refusals");
    EXPECT_EQ(result, 0u);
    EXPECT_TRUE(Has(t, "C: Subject: after the refusals"));
    EXPECT_EQ(server->Sessions(), before + 1);
}

TEST_F(Dialogue, CommandWithLineBreakIsNotSent)
{
    /* An invalid socket: any send would fail with a socket error instead. */
    static SMTP_CONNECTION c;
    SmtpTransportInit(&c);
    EXPECT_EQ(SmtpCommand(&c, "RCPT TO: a\r\nRSET", "250", SMTP_ERR_RCPT, 1000),
              (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_EQ(SmtpRecipients(&c, "a@x\r\nRSET", 1000, NULL), (DWORD)WSAENOTSOCK)
        << "the address ends at the CR";
    EXPECT_EQ(SmtpRecipients(&c, "nobody\r\nRSET", 1000, NULL), (DWORD)ERROR_INVALID_PARAMETER);
}

/* The resolver refuses both names before asking any name server: a label
 * longer than 63 characters, and digits and dots that are no address. */
TEST_F(Dialogue, UnresolvableHostIsNotFound)
{
    const std::string longLabel = std::string(70, 'n') + ".invalid";
    for (const std::string &host : {longLabel, std::string("999.999.999.999")}) {
        SCOPED_TRACE(host);
        EXPECT_EQ(MailSend(host.c_str(), "w@x", "a@x", "s", "t"), (DWORD)WSAHOST_NOT_FOUND);
    }
}

TEST_F(Dialogue, NoListenerRefusesTheConnection)
{
    EXPECT_EQ(MailSend(NO_LISTENER_ADDRESS, "w@x", "a@x", "s", "t"), (DWORD)WSAECONNREFUSED);
}

/* The end-of-data reply may take far longer than a command's (RFC 5321
 * section 4.5.3.2.6): a letter taken after the command time is taken. */
TEST_F(Dialogue, EndOfDataWaitsLongerThanACommand)
{
    server->Expect({{".", REPLY_DELAY "250 queued at last\r\n"}});
    DWORD result = SmtpSend(SERVER_ADDRESS, "w@x", "a@x", "s", "text\r\n", "", 1);
    Lines t = server->Transcript();
    EXPECT_EQ(result, 0u);
    EXPECT_TRUE(Has(t, "S: 250 queued at last"));
    EXPECT_TRUE(Has(t, "C: QUIT"));
}

/* Each deadline covers its whole step: a reply that never ends, one that
 * grows without bound, a host that stops reading the text. */
TEST_F(Dialogue, DeadlinesCoverTheWholeStep)
{
    std::string flood;
    while (flood.size() < 100 * 1024)
        flood += "220-" + std::string(70, 'f') + "\r\n";
    flood += "220 ready\r\n";
    const std::string big(32 * 1024 * 1024, 'x');
    struct Row {
        const char *name;
        Replies replies;
        LPCSTR text;
        DWORD result;
    } rows[] = {
        {"endless continuation lines", {{"HELO", REPLY_DRIP}}, "text\r\n", WSAETIMEDOUT},
        {"a reply past the byte limit", {{"GREETING", flood}}, "text\r\n", SMTP_ERR_CONNECT},
        {"the host stops reading the text", {{"DATA", "354 go ahead\r\n" REPLY_STALL}}, big.c_str(),
         WSAETIMEDOUT},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        server->Expect(row.replies);
        SMTP_LETTER letter = ShortLetter(row.text);
        DWORD start = GetTickCount();
        DWORD result = SmtpSendLetter(&letter);
        DWORD spent = GetTickCount() - start;
        server->Release();
        Lines t = server->Transcript();
        EXPECT_EQ(result, row.result);
        EXPECT_TRUE(IsPassing(result));
        EXPECT_LT(spent, 4000u) << "the step outlasted its 1-second deadline";
        EXPECT_FALSE(Has(t, "C: QUIT"));
    }
}

/* Two letters never share a message identifier. */
TEST_F(Dialogue, EachLetterHasItsOwnMessageId)
{
    std::vector<std::string> ids;
    for (int i = 0; i < 2; i++) {
        DWORD result = 1;
        Lines t = Deliver({}, &result);
        EXPECT_EQ(result, 0u);
        for (const std::string &line : t)
            if (line.compare(0, 15, "C: Message-ID: ") == 0)
                ids.push_back(line);
    }
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_NE(ids[0], ids[1]);
}

/* Eight-bit text goes out 7-bit: MIME lines with the ANSI code page's
 * charset, the text quoted-printable, an 8-bit subject as encoded words;
 * decoded, the letter is what was written. */
TEST_F(Dialogue, EightBitTextGoesOutQuotedPrintable)
{
    if (GetACP() != 1252)
        GTEST_SKIP() << "the expected charset is that of code page 1252";
    const std::string name = "J\xFCrgen M\xFCller";
    const std::string text = "Members added to Dom\xE4nen-Admins:\r\n  " + name + "\r\n" +
                             std::string(200, '\xE9') + "\r\n.dot line \xA7\r\ntrailing blank \r\n";
    const std::string subject = "\xC4nderung: " + name + " in Dom\xE4nen-Admins, " + std::string(40, '\xF6');
    DWORD result = 1;
    Lines t = Deliver({}, &result, "watch@example.com", "admin@example.com", subject.c_str(), text.c_str());
    EXPECT_EQ(result, 0u);

    for (const char *line : {"C: MIME-Version: 1.0", "C: Content-Type: text/plain; charset=windows-1252",
                             "C: Content-Transfer-Encoding: quoted-printable"})
        EXPECT_TRUE(Has(t, line)) << line;
    EXPECT_TRUE(Has(t, "C:   J=FCrgen M=FCller"));
    for (const std::string &line : t) {
        SCOPED_TRACE(line);
        if (line.compare(0, 3, "C: ") != 0)
            continue;
        EXPECT_LE(line.size() - 3, 998u);
        for (unsigned char c : line)
            EXPECT_LT(c, 128) << "an 8-bit byte went out";
    }

    /* The subject: encoded words on folded lines, none longer than 76. */
    auto at = std::find_if(t.begin(), t.end(), [](const std::string &l) { return l.compare(0, 12, "C: Subject: ") == 0; });
    ASSERT_NE(at, t.end());
    std::string decoded;
    static const std::regex word("=\\?windows-1252\\?Q\\?([^?]*)\\?=");
    for (auto it = at; it != t.end() && (it == at || it->compare(0, 4, "C:  ") == 0); ++it) {
        std::string line = it->substr(3);
        EXPECT_LE(line.size(), 76u) << line;
        std::smatch m;
        std::string rest = it == at ? line.substr(9) : line.substr(1);
        ASSERT_TRUE(std::regex_match(rest, m, word)) << rest;
        decoded += QDecode(m[1]);
    }
    EXPECT_EQ(decoded, subject);

    /* The body: the text, then the trailer, each line within 76. */
    Lines body = DataLines(Stamped(t));
    for (const std::string &line : body)
        EXPECT_LE(line.size() - 3, 76u) << line;
    std::string expected = text + "\r\n" + std::string(80, ' ') + "\r\n" + std::string(220, ' ') + "\r\n\r\n";
    /* The transparency rule doubled the period of ".dot line". */
    Lines undotted;
    for (const std::string &line : body)
        undotted.push_back(line.substr(line.compare(0, 4, "C: .") == 0 ? 4 : 3));
    EXPECT_EQ(QpDecode(undotted), expected);
}

/* A host whose queue of connections is full drops each new one's opening
 * segment without a word: the connect must end at its own deadline, not
 * after the minutes the system's retries take. */
TEST_F(Dialogue, ConnectEndsAtItsDeadline)
{
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_port = htons(25);
    at.sin_addr.s_addr = inet_addr(TSLY_ADDR_SMTP_UNANSWERED);
    ASSERT_EQ(bind(listener, (sockaddr *)&at, sizeof at), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    /* Fill the queue: nobody ever accepts these. */
    std::vector<SOCKET> fillers;
    for (int i = 0; i < 8; i++) {
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        u_long nonBlocking = 1;
        ioctlsocket(s, FIONBIO, &nonBlocking);
        connect(s, (sockaddr *)&at, sizeof at);
        fillers.push_back(s);
    }
    Sleep(200);

    SMTP_LETTER letter = ShortLetter();
    letter.Host = TSLY_ADDR_SMTP_UNANSWERED;
    DWORD start = GetTickCount();
    DWORD result = SmtpSendLetter(&letter);
    DWORD spent = GetTickCount() - start;
    EXPECT_EQ(result, (DWORD)WSAETIMEDOUT);
    EXPECT_TRUE(IsPassing(result));
    EXPECT_GE(spent, 900u) << "ended before its deadline";
    EXPECT_LT(spent, 3000u) << "outlasted its 1-second deadline";

    for (SOCKET s : fillers)
        closesocket(s);
    closesocket(listener);
}

/* Display names and comments with 8-bit bytes become encoded words; the
 * addresses, in the headers and the envelope, stay as written. */
TEST_F(Dialogue, EightBitNamesInAddressHeadersAreEncoded)
{
    if (GetACP() != 1252)
        GTEST_SKIP() << "the expected charset is that of code page 1252";
    struct Row {
        const char *name;
        std::string to;
        std::string header;
        Lines envelope;
    } rows[] = {
        {"a name before the address", "J\xFCrgen M\xFCller <jm@example.com>, admin@example.com",
         "C: To: =?windows-1252?Q?J=FCrgen_M=FCller?= <jm@example.com>, admin@example.com",
         {"C: RCPT TO:<jm@example.com>", "C: RCPT TO:<admin@example.com>"}},
        {"a quoted name", "\"M\xFCller (J.)\" <jm@example.com>",
         "C: To: =?windows-1252?Q?M=FCller_=28J=2E=29?= <jm@example.com>", {"C: RCPT TO:<jm@example.com>"}},
        {"a comment", "jm@example.com (J\xFCrgen)", "C: To: jm@example.com (=?windows-1252?Q?J=FCrgen?=)",
         {"C: RCPT TO:<jm@example.com>"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        DWORD result = 1;
        Lines t = Deliver({}, &result, "\xDC" "berwachung <watch@example.com>", row.to.c_str());
        EXPECT_EQ(result, 0u);
        EXPECT_TRUE(Has(t, row.header)) << row.header;
        EXPECT_TRUE(Has(t, "C: From: =?windows-1252?Q?=DCberwachung?= <watch@example.com>"));
        EXPECT_TRUE(Has(t, "C: MAIL FROM:<watch@example.com>"));
        Lines envelope;
        for (const std::string &line : t)
            if (line.compare(0, 8, "C: RCPT ") == 0)
                envelope.push_back(line);
        EXPECT_EQ(envelope, row.envelope);
        EXPECT_FALSE(Has(t, "C: MIME-Version: 1.0")) << "the text is ASCII";
    }
}

/* An abort ends a long wait soon, with WSAEINTR, and nothing more is sent;
 * once lifted, letters go out again. */
TEST_F(Dialogue, AbortEndsALongWait)
{
    server->Expect({{".", REPLY_SILENT}});
    HANDLE aborter = CreateThread(NULL, 0, [](LPVOID) -> DWORD {
        Sleep(300);
        SmtpAbortAll(TRUE);
        return 0;
    }, NULL, 0, NULL);
    DWORD start = GetTickCount();
    DWORD result = MailSend(SERVER_ADDRESS, "w@x", "a@x", "s", "text\r\n");
    DWORD spent = GetTickCount() - start;
    Lines t = server->Transcript();
    WaitForSingleObject(aborter, INFINITE);
    CloseHandle(aborter);
    SmtpAbortAll(FALSE);
    EXPECT_EQ(result, (DWORD)WSAEINTR);
    EXPECT_LT(spent, 2000u) << "the ten-minute wait was not cut short";
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.back(), "S: " REPLY_SILENT);

    DWORD again = 1;
    Deliver({}, &again);
    EXPECT_EQ(again, 0u);
}
