/* Delivery to a real SMTP server (smtp-sink on loopback, started by the
 * test fixture): what it took in is the letter the client meant to send. */
#include <gtest/gtest.h>

#include "mailq/mailq.h"
#include "smtp/smtp.h"
#include "testutil.h"

/* The dump files of the letters the server took in. */
static std::vector<std::string> SinkDumps()
{
    std::vector<std::string> out;
    std::string dir = HostPath(SMTP_SINK_DIR);
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA((dir + "\\msg.*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return out;
    do
        out.push_back(ReadWholeFile(dir + "\\" + found.cFileName));
    while (FindNextFileA(find, &found));
    FindClose(find);
    return out;
}

static std::string Lf(const std::string &text)
{
    std::string out;
    for (char c : text)
        if (c != '\r')
            out += c;
    return out;
}

TEST(Delivery, SmtpServerReceivesTheLetter)
{
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
    MailSetIdentity("Tessaly", "1.2.b.19990915", "tslyqueue");
    const std::string subject = ScratchName("Membership change ");
    const std::string sender = "Group Watch <watch@example.com>";
    const std::string to = "admin@example.com; ops@example.com";
    const std::string text = "Members added to HOST\\Admins:\r\n  alice\r\n.\r\n..dots\r\n";

    ASSERT_EQ(MailSend(SMTP_SINK_ADDRESS, sender.c_str(), to.c_str(), subject.c_str(), text.c_str()),
              0u);

    /* The server writes the dump when the transaction ends; the message's
     * last line is the 220-space line of the trailer. */
    const std::string lastLine = std::string(220, ' ') + "\n";
    std::string dump;
    bool complete = WaitUntil(
        [&] {
            for (const std::string &d : SinkDumps())
                if (d.find(subject) != std::string::npos && d.find(lastLine) != std::string::npos)
                    dump = d;
            return !dump.empty();
        },
        10000);
    ASSERT_TRUE(complete) << "no complete letter in " SMTP_SINK_DIR;

    EXPECT_NE(dump.find("X-Mail-Args: <watch@example.com>\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("X-Rcpt-Args: <admin@example.com>\nX-Rcpt-Args: <ops@example.com>\n"),
              std::string::npos) << dump;
    EXPECT_NE(dump.find("X-Helo-Args: "), std::string::npos) << dump;

    /* The message as the server stored it: the periods the client doubled
     * are single again. */
    size_t start = dump.find("\nFrom: ");
    ASSERT_NE(start, std::string::npos) << dump;
    std::string message = dump.substr(start + 1);
    std::string head = "From: " + sender + "\nTo: " + to + "\nSubject: " + subject +
                       "\nErrors-to: " + sender + "\nReply-to: " + sender + "\n";
    EXPECT_EQ(message.compare(0, head.size(), head), 0) << message;
    std::string mailer = "X-Original-Sender: " + sender +
                         "\nX-Mailer: Tessaly\nX-Mailer-Version: 1.2.b.19990915\nDate: ";
    size_t at = message.find("X-Original-Sender: ");
    ASSERT_NE(at, std::string::npos) << message;
    EXPECT_EQ(message.substr(at, mailer.size()), mailer);
    std::string body = "\n\n" + Lf(text) + "\n" + std::string(80, ' ') + "\n" + lastLine + "\n";
    size_t end = message.find("\n\n");
    ASSERT_NE(end, std::string::npos) << message;
    EXPECT_EQ(message.substr(end, body.size()), body);
    EXPECT_NE(message.find("\nMessage-ID: <"), std::string::npos) << message;
    EXPECT_NE(message.find("X-Sender-Logon: "), std::string::npos);
    WSACleanup();
}
