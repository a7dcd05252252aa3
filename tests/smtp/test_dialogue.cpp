/* The SMTP dialogue as a scripted server sees it: every line each side
 * sent is the assertion. */
#include <gtest/gtest.h>

#include "mailq/mailq.h"
#include "smtp/smtp.h"
#include "scriptserver.h"

#include <algorithm>

/* This executable's own address: tests in other executables run beside it. */
#define SERVER_ADDRESS "127.0.25.1"
/* No server listens here. */
#define NO_LISTENER_ADDRESS "127.0.25.3"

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

/* What the client says for HELO: the local host name, at most 127 characters. */
static std::string HeloLine()
{
    char name[256] = "";
    gethostname(name, sizeof name);
    name[127] = '\0';
    return std::string("HELO ") + (name[0] ? name : "KESTRANE");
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
    static const DWORD passing[] = {10051, 10060, 10061, 10065, 10091, 11001,
                                    SMTP_ERR_CONNECT, SMTP_ERR_TRANSFER};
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
    Lines t = Deliver({}, &result);
    EXPECT_EQ(result, 0u);

    Lines expected = {
        "S: 220 scripted ready",
        "C: " + HeloLine(),
        "S: 250 hello",
        "C: MAIL FROM: watch@example.com",
        "S: 250 sender ok",
        "C: RCPT TO: admin@example.com",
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
    EXPECT_EQ(envelope, (Lines{"C: MAIL FROM: watch@example.com", "C: RCPT TO: a@x",
                               "C: RCPT TO: b@y", "C: RCPT TO: c@z"}));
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
        {"greeting refused", {{"GREETING", "554 go away\r\n"}}, SMTP_ERR_CONNECT, ""},
        {"HELO refused", {{"HELO", "501 bad name\r\n"}}, SMTP_ERR_HELO, "C: HELO "},
        {"three digits are enough", {{"HELO", "250ok\r\n"}}, 0, "C: QUIT"},
        {"multi-line reply of another code", {{"HELO", "500-one\r\n500 two\r\n"}}, SMTP_ERR_HELO, "C: HELO "},
        {"multi-line reply ending in another code", {{"HELO", "250-one\r\n251 two\r\n"}}, SMTP_ERR_HELO, "C: HELO "},
        {"sender refused", {{"MAIL", "553 no such sender\r\n"}}, SMTP_ERR_FROM, "C: MAIL FROM: "},
        {"DATA refused", {{"DATA", "503 bad sequence\r\n"}}, SMTP_ERR_DATA, "C: DATA"},
        {"end of data refused", {{".", "554 rejected\r\n"}}, SMTP_ERR_TRANSFER, "C: ."},
        {"end of data deferred", {{".", "451 try later\r\n"}}, SMTP_ERR_TRANSFER, "C: ."},
        {"bare LF line ends",
         {{"GREETING", "220 ready\n"}, {"HELO", "250 hi\n"}, {"MAIL", "250 ok\n"},
          {"RCPT", "250 ok\n"}, {"DATA", "354 go\n"}, {".", "250 ok\n"}},
         0, "C: QUIT"},
        {"2 KB final line", {{"HELO", "250 " + longText + "\r\n"}}, SMTP_ERR_HELO, "C: HELO "},
        {"2 KB continuation line", {{"GREETING", "220-" + longText + "\r\n220 ready\r\n"}}, 0, "C: QUIT"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        DWORD result = 1;
        Lines t = Deliver(row.replies, &result);
        ASSERT_FALSE(t.empty());
        EXPECT_EQ(result, row.result);
        EXPECT_TRUE(StopsAt(t, row.lastClient)) << LastClientLine(t);
        EXPECT_EQ(Has(t, "C: QUIT"), row.result == 0) << "QUIT only after success";
    }
}

TEST_F(Dialogue, RejectedRecipientEndsTheList)
{
    DWORD result = 1;
    Lines t = Deliver({{"RCPT#2", "550 no such user\r\n"}}, &result, "watch@example.com",
                      "a@x,b@y,c@z");
    EXPECT_EQ(result, (DWORD)SMTP_ERR_RCPT);
    EXPECT_EQ(LastClientLine(t), "C: RCPT TO: b@y");
    EXPECT_FALSE(Has(t, "C: RCPT TO: c@z"));
}

TEST_F(Dialogue, LoneSpaceRecipientIsSentAsItIs)
{
    DWORD result = 1;
    Lines t = Deliver({{"RCPT#2", "501 syntax\r\n"}}, &result, "watch@example.com", "a@x; ");
    EXPECT_EQ(result, (DWORD)SMTP_ERR_RCPT);
    EXPECT_EQ(LastClientLine(t), "C: RCPT TO:  ");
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
        {"MAIL", SMTP_ERR_TRANSFER, "C: MAIL FROM: "},
        {"RCPT", SMTP_ERR_TRANSFER, "C: RCPT TO: "},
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

TEST_F(Dialogue, SilenceEndsWithTheTimeOut)
{
    for (const char *key : {"GREETING", "."}) {
        SCOPED_TRACE(key);
        server->Expect({{key, REPLY_SILENT}});
        DWORD result = SmtpSend(SERVER_ADDRESS, "watch@example.com", "admin@example.com", "s",
                                "text\r\n", "", 1);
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
    EXPECT_EQ(SmtpCommand(INVALID_SOCKET, "RCPT TO: a\r\nRSET", "250", SMTP_ERR_RCPT),
              (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_EQ(SmtpRecipients(INVALID_SOCKET, "a@x\r\nRSET"), (DWORD)WSAENOTSOCK)
        << "the address ends at the CR";
    EXPECT_EQ(SmtpRecipients(INVALID_SOCKET, "nobody\r\nRSET"), (DWORD)ERROR_INVALID_PARAMETER);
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

