/* Submission against real servers (python3-aiosmtpd, started by the
 * fixture): STARTTLS and implicit TLS, the login, and the certificate
 * check, each case on a server of its own. What each server received, its
 * command log and its letters, is the assertion. */
#include <gtest/gtest.h>

#include "mailq/mailq.h"
#include "params/params.h"
#include "smtp/smtp.h"
#include "test_worker_support.h"
#include "testca.h"
#include "testutil.h"

#include <memory>
#include <thread>
#include <vector>

namespace {

typedef std::vector<std::string> Lines;

const char *const goodPassword = "Secret-Pa55";

/* One server of the fixture: its label names its log and its letters. */
struct Server {
    const char *label;
    const char *host;
    DWORD port;
};
const Server plainServer = {"plain", TSLY_ADDR_TLS_SUBMIT, 25};
const Server submitServer = {"submit", TSLY_ADDR_TLS_SUBMIT, 587};
const Server loginServer = {"login", TSLY_ADDR_TLS_SUBMIT, 588};
const Server implicitServer = {"implicit", TSLY_ADDR_TLS_IMPLICIT, 465};
const Server noStartTlsServer = {"nostarttls", TSLY_ADDR_TLS_NOSTARTTLS, 587};

std::string FixtureFile(const std::string &name)
{
    return HostPath(SMTP_TLS_DIR "/") + name;
}

/* The verbs of the server's log, one line each ("EHLO", "AUTH PLAIN"). */
Lines ServerLog(const Server &server)
{
    Lines out;
    std::string log = ReadWholeFile(FixtureFile(std::string(server.label) + ".log"));
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos)
            end = log.size();
        std::string line = log.substr(at, end - at);
        size_t space = line.find(' ');
        if (space != std::string::npos)
            out.push_back(line.substr(space + 1));
        at = end + 1;
    }
    return out;
}

SMTP_SETTINGS Settings(const Server &server, DWORD security, const char *user = "",
                       const char *password = NULL)
{
    SMTP_SETTINGS s;
    ZeroMemory(&s, sizeof s);
    s.Port = server.port;
    s.Security = security;
    lstrcpynA(s.User, user, sizeof s.User);
    s.Password = (LPSTR)password;  /* borrowed: never freed here */
    return s;
}

class Submission : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        WSADATA data;
        WSAStartup(MAKEWORD(1, 1), &data);
        MailSetIdentity("Tessaly", "1.2.b.19990915", "tslyqueue");
        trusted = TrustTestCa(FixtureFile("ca.der"));
    }
    static void TearDownTestSuite()
    {
        EXPECT_TRUE(ForgetTestCa()) << "the test CA is still trusted";
        WSACleanup();
    }
    void SetUp() override { ASSERT_TRUE(trusted) << "cannot trust " SMTP_TLS_DIR "/ca.der"; }

    /* Sends the letter with the given settings; *log gets the commands the
     * server saw meanwhile. */
    DWORD Send(const Server &server, const SMTP_SETTINGS &settings, const std::string &subject,
               Lines *log)
    {
        size_t before = ServerLog(server).size();
        /* The trailer every letter carries: 80 spaces, then 220. */
        std::string trailer = std::string(80, ' ') + "\r\n" + std::string(220, ' ') + "\r\n";
        DWORD result = SmtpSendWith(&settings, server.host, "Group Watch <watch@example.com>",
                                    "admin@example.com", subject.c_str(), letterText, trailer.c_str(),
                                    10, NULL);
        *log = LogSince(server, before, result == 0);
        return result;
    }

    /* The commands the server logged after the first before ones. The
     * server logs each command before it answers it. QUIT awaits no reply,
     * and a server may drop it when the connection ends at once: after a
     * delivery it is waited for a little, then left out. */
    static Lines LogSince(const Server &server, size_t before, bool delivered)
    {
        Lines all;
        WaitUntil(
            [&] {
                all = ServerLog(server);
                return !delivered || (!all.empty() && all.back() == "QUIT");
            },
            2000);
        if (!all.empty() && all.back() == "QUIT")
            all.pop_back();
        return Lines(all.begin() + (ptrdiff_t)(before < all.size() ? before : all.size()), all.end());
    }

    /* The letter a server received with this subject: its bytes, and its
     * envelope file. Empty when there is none. */
    std::string Received(const Server &server, const std::string &subject, std::string *envelope)
    {
        std::string pattern = FixtureFile(std::string(server.label) + ".*.eml");
        WIN32_FIND_DATAA found;
        HANDLE find = FindFirstFileA(pattern.c_str(), &found);
        if (find == INVALID_HANDLE_VALUE)
            return "";
        std::string letter;
        do {
            std::string name = FixtureFile(found.cFileName);
            std::string bytes = ReadWholeFile(name);
            if (bytes.find("Subject: " + subject + "\r\n") != std::string::npos) {
                letter = bytes;
                *envelope = ReadWholeFile(name.substr(0, name.size() - 4) + ".env");
            }
        } while (FindNextFileA(find, &found));
        FindClose(find);
        return letter;
    }

    /* The letter without the lines that differ from letter to letter. */
    static std::string WithoutDateAndId(std::string letter)
    {
        for (const char *label : {"\r\nDate: ", "\r\nMessage-ID: "}) {
            size_t at = letter.find(label);
            if (at != std::string::npos)
                letter.erase(at, letter.find("\r\n", at + 2) - at);
        }
        return letter;
    }

    std::string ErrorText(DWORD code)
    {
        char text[512] = "";
        MailErrorText(code, text, sizeof text);
        return text;
    }

    static bool trusted;
    static const char *letterText;
};
bool Submission::trusted = false;
const char *Submission::letterText = "Members added to HOST\\Admins:\r\n  alice\r\n.\r\n..dots\r\n";

TEST_F(Submission, StartTlsWithEitherLoginDeliversTheLetterOfThePlainPath)
{
    const std::string subject = ScratchName("Membership change ");
    Lines log;
    ASSERT_EQ(Send(plainServer, Settings(plainServer, SMTP_SECURITY_NONE), subject, &log), 0u);
    EXPECT_EQ(log, (Lines{"HELO", "MAIL", "RCPT", "DATA"}));
    std::string envelope;
    std::string plain = Received(plainServer, subject, &envelope);
    ASSERT_FALSE(plain.empty());
    EXPECT_NE(envelope.find("tls no\n"), std::string::npos) << envelope;

    static const struct {
        const Server *server;
        const char *auth;
    } rows[] = {{&submitServer, "AUTH PLAIN"}, {&loginServer, "AUTH LOGIN"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.auth);
        SMTP_SETTINGS s = Settings(*row.server, SMTP_SECURITY_STARTTLS, "alert", goodPassword);
        DWORD result = Send(*row.server, s, subject, &log);
        ASSERT_EQ(result, 0u) << ErrorText(result);
        EXPECT_EQ(log, (Lines{"EHLO", "STARTTLS", "EHLO", row.auth, "MAIL", "RCPT", "DATA"}));
        std::string letter = Received(*row.server, subject, &envelope);
        EXPECT_EQ(WithoutDateAndId(letter), WithoutDateAndId(plain));
        EXPECT_NE(envelope.find("login alert\n"), std::string::npos) << envelope;
        EXPECT_NE(envelope.find("tls yes\n"), std::string::npos) << envelope;
        EXPECT_NE(envelope.find("rcpt admin@example.com\n"), std::string::npos) << envelope;
    }
}

TEST_F(Submission, ImplicitTlsDelivers)
{
    const std::string subject = ScratchName("Implicit ");
    Lines log;
    SMTP_SETTINGS s = Settings(implicitServer, SMTP_SECURITY_TLS, "alert", goodPassword);
    DWORD result = Send(implicitServer, s, subject, &log);
    ASSERT_EQ(result, 0u) << ErrorText(result);
    EXPECT_EQ(log, (Lines{"EHLO", "AUTH PLAIN", "MAIL", "RCPT", "DATA"}));
    std::string envelope;
    EXPECT_NE(Received(implicitServer, subject, &envelope).find(letterText), std::string::npos);
    EXPECT_NE(envelope.find("login alert\n"), std::string::npos) << envelope;
}

/* One AUTH, then nothing: the letter is given up with the server's reply,
 * for the administrator to act on, and never tried again by itself. */
TEST_F(Submission, WrongPasswordIsRefusedOnceAndNotRetried)
{
    Lines log;
    SMTP_SETTINGS s = Settings(submitServer, SMTP_SECURITY_STARTTLS, "alert", "wrong");
    DWORD result = Send(submitServer, s, ScratchName("Wrong "), &log);
    EXPECT_EQ(result, (DWORD)SMTP_ERR_AUTH);
    EXPECT_FALSE(MailIsPassingCode(result));
    EXPECT_EQ(log, (Lines{"EHLO", "STARTTLS", "EHLO", "AUTH PLAIN"}));
    EXPECT_EQ(ErrorText(result),
              "The SMTP host refused the login. Server reply: 535 5.7.8 Authentication credentials invalid");
}

TEST_F(Submission, TemporaryRefusalOfTheLoginKeepsTheLetter)
{
    Lines log;
    SMTP_SETTINGS s = Settings(submitServer, SMTP_SECURITY_STARTTLS, "busy", goodPassword);
    DWORD result = Send(submitServer, s, ScratchName("Busy "), &log);
    EXPECT_TRUE(MailIsPassingCode(result)) << result << " " << ErrorText(result);
    EXPECT_NE(ErrorText(result).find("454 4.7.0 Temporary authentication failure"), std::string::npos)
        << ErrorText(result);
    EXPECT_EQ(log, (Lines{"EHLO", "STARTTLS", "EHLO", "AUTH PLAIN"}));
}

TEST_F(Submission, StartTlsRequiredButNotOfferedSendsNothingMore)
{
    Lines log;
    SMTP_SETTINGS s = Settings(noStartTlsServer, SMTP_SECURITY_STARTTLS, "alert", goodPassword);
    DWORD result = Send(noStartTlsServer, s, ScratchName("No TLS "), &log);
    EXPECT_EQ(result, (DWORD)SMTP_ERR_STARTTLS);
    EXPECT_FALSE(MailIsPassingCode(result));
    EXPECT_EQ(log, (Lines{"EHLO"}));
}

/* Each refused after the handshake, before any login or letter. */
TEST_F(Submission, CertificatesThatFailTheCheckAreRefusedBeforeTheLogin)
{
    static const struct {
        Server server;
        const char *reason;
    } rows[] = {
        {{"untrusted", TSLY_ADDR_TLS_UNTRUSTED, 587}, "its root is not trusted"},
        {{"expired", TSLY_ADDR_TLS_EXPIRED, 587}, "it has expired or is not yet valid"},
        {{"wrongname", TSLY_ADDR_TLS_WRONGNAME, 587}, "it was issued for another host name"},
        {{"noissuer", TSLY_ADDR_TLS_NOISSUER, 587}, "the chain does not reach a trusted root"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.server.label);
        Lines log;
        SMTP_SETTINGS s = Settings(row.server, SMTP_SECURITY_STARTTLS, "alert", goodPassword);
        DWORD result = Send(row.server, s, ScratchName("Cert "), &log);
        EXPECT_EQ(result, (DWORD)SMTP_ERR_CERT);
        EXPECT_FALSE(MailIsPassingCode(result));
        EXPECT_EQ(log, (Lines{"EHLO", "STARTTLS"}));
        std::string text = ErrorText(result);
        EXPECT_EQ(text.find("The SMTP host's certificate is not trusted. Reason: "), 0u) << text;
        EXPECT_NE(text.find(row.reason), std::string::npos) << text;
        EXPECT_NE(text.find(row.server.host), std::string::npos) << text;
    }
}

/* The client offers TLS 1.2 alone, whatever the system would allow: a
 * server that speaks 1.1 at most gets no letter and no login. */
TEST_F(Submission, ServerWithoutTls12IsRefusedInTheHandshake)
{
    const Server oldServer = {"oldtls", TSLY_ADDR_TLS_OLDTLS, 465};
    Lines log;
    SMTP_SETTINGS s = Settings(oldServer, SMTP_SECURITY_TLS, "alert", goodPassword);
    DWORD result = Send(oldServer, s, ScratchName("Old TLS "), &log);
    EXPECT_EQ(result, (DWORD)SMTP_ERR_TLS) << ErrorText(result);
    EXPECT_FALSE(MailIsPassingCode(result));
    EXPECT_EQ(log, Lines{});
    EXPECT_EQ(ErrorText(result).find("The TLS handshake with the SMTP host failed. Reason: "), 0u)
        << ErrorText(result);
}

/* A relay on its own address to the implicit server that hands the
 * client what the server sends in pieces of 7 bytes: every record arrives
 * incomplete, and pieces that straddle two records leave the start of the
 * next one behind the first. One connection, then it ends. */
class FragmentRelay {
public:
    FragmentRelay()
    {
        listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in at = Address(TSLY_ADDR_TLS_FRAGMENT);
        if (bind(listener, (sockaddr *)&at, sizeof at) != 0 || listen(listener, 1) != 0) {
            closesocket(listener);
            listener = INVALID_SOCKET;
            return;
        }
        worker = std::thread([this] { Relay(); });
    }
    ~FragmentRelay()
    {
        if (listener != INVALID_SOCKET)
            closesocket(listener);  /* ends an accept still waiting */
        if (worker.joinable())
            worker.join();
    }
    bool Listening() const { return listener != INVALID_SOCKET; }
    int Pieces() const { return pieces; }

private:
    static sockaddr_in Address(const char *host)
    {
        sockaddr_in at = {};
        at.sin_family = AF_INET;
        at.sin_port = htons(465);
        at.sin_addr.s_addr = inet_addr(host);
        return at;
    }
    void Relay()
    {
        SOCKET client = accept(listener, NULL, NULL);
        SOCKET server = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in to = Address(TSLY_ADDR_TLS_IMPLICIT);
        BOOL noDelay = TRUE;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, (const char *)&noDelay, sizeof noDelay);
        if (client != INVALID_SOCKET && connect(server, (sockaddr *)&to, sizeof to) == 0) {
            char buffer[8192];
            for (bool open = true; open;) {
                fd_set ready;
                FD_ZERO(&ready);
                FD_SET(client, &ready);
                FD_SET(server, &ready);
                timeval wait = {10, 0};
                if (select(0, &ready, NULL, NULL, &wait) <= 0)
                    break;
                if (FD_ISSET(client, &ready)) {
                    int got = recv(client, buffer, sizeof buffer, 0);
                    open = got > 0 && send(server, buffer, got, 0) == got;
                }
                if (open && FD_ISSET(server, &ready)) {
                    int got = recv(server, buffer, sizeof buffer, 0);
                    open = got > 0;
                    for (int at = 0; open && at < got; at += 7) {
                        int piece = got - at < 7 ? got - at : 7;
                        open = send(client, buffer + at, piece, 0) == piece;
                        pieces++;
                        Sleep(1);  /* one piece per receive on the other side */
                    }
                }
            }
        }
        closesocket(server);
        if (client != INVALID_SOCKET)
            closesocket(client);
    }
    SOCKET listener = INVALID_SOCKET;
    std::thread worker;
    int pieces = 0;
};

TEST_F(Submission, RecordsInPiecesAndSeveralInOneReceiveStillDeliver)
{
    FragmentRelay relay;
    ASSERT_TRUE(relay.Listening());
    const std::string subject = ScratchName("Pieces ");
    Lines log;
    SMTP_SETTINGS s = Settings(implicitServer, SMTP_SECURITY_TLS, "alert", goodPassword);
    std::string trailer = std::string(80, ' ') + "\r\n" + std::string(220, ' ') + "\r\n";
    DWORD result = SmtpSendWith(&s, TSLY_ADDR_TLS_FRAGMENT, "watch@example.com", "admin@example.com",
                                subject.c_str(), letterText, trailer.c_str(), 10, NULL);
    ASSERT_EQ(result, 0u) << ErrorText(result);
    std::string envelope;
    EXPECT_NE(Received(implicitServer, subject, &envelope).find(letterText), std::string::npos);
    EXPECT_NE(envelope.find("login alert\n"), std::string::npos) << envelope;
    EXPECT_GT(relay.Pieces(), 100);
}



/* The settings as an administrator stores them, in the product's own
 * Parameters key, taken out again however the test ends. */
struct ParametersSettings {
    ParametersSettings(DWORD port, LPCSTR security, LPCSTR user, LPCSTR password)
    {
        Forget();
        ok = ParamSetDword(NULL, "SMTP Port", port) && ParamSetString(NULL, "SMTP Security", security) &&
             ParamSetString(NULL, "SMTP User", user) && ParamSetSecret(NULL, "SMTP Password", password);
    }
    ~ParametersSettings() { Forget(); }
    static void Forget()
    {
        for (LPCSTR name : {"SMTP Port", "SMTP Security", "SMTP User", "SMTP Password"})
            ParamDelete(NULL, name);
    }
    bool ok = false;
};

std::vector<DWORD> statusCodes;
int RecordStatus(DWORD code, LPCSTR)
{
    statusCodes.push_back(code);
    return MailIsPassingCode(code) ? 0 : 1;
}

/* From the registry to the wire: the queue worker delivers a queued letter
 * with the port, security, user and protected password read from the
 * Parameters key, over STARTTLS and AUTH; with a wrong password stored
 * there, the login is refused once and reported with its own code; with
 * the settings taken out again, the next letter goes plain to port 25.
 * Each change applies to the very next letter. */
TEST_F(Submission, TheParametersKeysSettingsTakeAQueuedLetterOverStartTlsAndLogin)
{
    QueueUseScratch();
    MAIL_QUEUE queue = {};
    queue.QueueStopEvent = CreateEventA(NULL, FALSE, FALSE, NULL);
    queue.QueueWakeEvent = CreateEventA(NULL, FALSE, FALSE, NULL);
    queue.StatusCallback = RecordStatus;
    static const struct {
        const char *name;
        const char *password;   /* NULL: no settings stored */
        const Server *server;
        std::vector<DWORD> reports;
        Lines log;
    } rows[] = {
        {"stored password", goodPassword, &submitServer, {},
         {"EHLO", "STARTTLS", "EHLO", "AUTH PLAIN", "MAIL", "RCPT", "DATA"}},
        {"wrong password stored", "Wrong-Pa55", &submitServer, {SMTP_ERR_AUTH},
         {"EHLO", "STARTTLS", "EHLO", "AUTH PLAIN"}},
        {"settings taken out", NULL, &plainServer, {}, {"HELO", "MAIL", "RCPT", "DATA"}},
        {"stored again", goodPassword, &submitServer, {},
         {"EHLO", "STARTTLS", "EHLO", "AUTH PLAIN", "MAIL", "RCPT", "DATA"}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const Server &server = *row.server;
        ParametersSettings::Forget();
        std::unique_ptr<ParametersSettings> stored;
        if (row.password) {
            stored.reset(new ParametersSettings(submitServer.port, "STARTTLS", "alert", row.password));
            ASSERT_TRUE(stored->ok);
        }
        const std::string subject = ScratchName("Registry ");
        std::string queued = QueueLetter(letterText, server.host, "Group Watch <watch@example.com>",
                                         "admin@example.com", subject);
        ASSERT_EQ(QueueValue(queued, "Subject"), subject);
        LPCSTR body = queued.c_str();

        size_t before = ServerLog(server).size();
        statusCodes.clear();
        MailQueueDeliver(&queue, body);
        EXPECT_EQ(LogSince(server, before, row.reports.empty()), row.log);
        EXPECT_EQ(statusCodes, row.reports);
        EXPECT_FALSE(FileExists(body)) << "the letter is delivered or given up";
        std::string envelope;
        std::string letter = Received(server, subject, &envelope);
        if (row.reports.empty()) {
            EXPECT_NE(letter.find(letterText), std::string::npos);
            bool secured = row.password != NULL;
            EXPECT_EQ(envelope.find("login alert\n") != std::string::npos, secured) << envelope;
            EXPECT_NE(envelope.find(secured ? "tls yes\n" : "tls no\n"), std::string::npos)
                << envelope;
        } else {
            EXPECT_TRUE(letter.empty());
        }
        MailQueueRemove(body);
    }
    CloseHandle(queue.QueueStopEvent);
    CloseHandle(queue.QueueWakeEvent);
}

} // namespace
