/* Delivery to a strictly configured postfix (a private instance started by
 * the test fixture): RFC 821 envelopes, a fully qualified HELO, no bare
 * line feeds, no 8-bit data without MIME. Each letter must be accepted and
 * arrive, in each recipient's copy, as it was meant. */
#include <gtest/gtest.h>

#include "mailq/mailq.h"
#include "smtp/smtp.h"
#include "testutil.h"
#include "qpdecode.h"

#include <set>
#include <sstream>

/* The maildir the private postfix delivers every letter into. */
static std::string InboxDir()
{
    return HostPath(SMTP_POSTFIX_DIR "/mail/inbox/new");
}

/* The letters delivered so far whose text holds mark. */
static std::vector<std::string> Arrived(const std::string &mark)
{
    std::vector<std::string> out;
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA((InboxDir() + "\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return out;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        std::string text = ReadWholeFile(InboxDir() + "\\" + found.cFileName);
        if (text.find(mark) != std::string::npos)
            out.push_back(text);
    } while (FindNextFileA(find, &found));
    FindClose(find);
    return out;
}

static std::vector<std::string> LinesOf(const std::string &text)
{
    std::vector<std::string> out;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

/* The header value of label in a stored letter (first occurrence). */
static std::string HeaderOf(const std::string &letter, const std::string &label)
{
    for (const std::string &line : LinesOf(letter.substr(0, letter.find("\n\n"))))
        if (line.compare(0, label.size() + 2, label + ": ") == 0)
            return line.substr(label.size() + 2);
    return "";
}

/* The text after the header block, as the client meant it: CR LF line
 * ends, quoted-printable decoded when the letter says so. */
static std::string BodyOf(const std::string &letter)
{
    size_t end = letter.find("\n\n");
    if (end == std::string::npos)
        return "";
    std::vector<std::string> lines = LinesOf(letter.substr(end + 2));
    if (HeaderOf(letter, "Content-Transfer-Encoding") == "quoted-printable")
        return QpDecode(lines);
    std::string out;
    for (const std::string &line : lines)
        out += line + "\r\n";
    return out;
}

class Strict : public ::testing::Test {
protected:
    void SetUp() override
    {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
        MailSetIdentity("Tessaly", "1.2.b.19990915", "tslyqueue");
    }
    void TearDown() override { WSACleanup(); }
};

TEST_F(Strict, LettersArriveAsMeant)
{
    /* The trailer, and the empty line before the end of data. */
    const std::string trailer =
        "\r\n" + std::string(80, ' ') + "\r\n" + std::string(220, ' ') + "\r\n\r\n";
    struct Row {
        const char *name;
        std::string sender;
        std::string subject;
        std::string text;
    } rows[] = {
        {"dot lines and a 2,000-character line", "Group Watch <watch@example.com>", "Membership change",
         "Members added to HOST\\Admins:\r\n.\r\n..two dots\r\n.one dot\r\n" + std::string(2000, 'L') +
             "\r\nend\r\n"},
        {"8-bit text, sender name and subject", "\xDC" "berwachung <watch@example.com>",
         "\xC4nderung in Dom\xE4nen-Admins",
         "Members added to Dom\xE4nen-Admins:\r\n  J\xFCrgen M\xFCller\r\n  " + std::string(300, '\xE9') +
             "\r\n.\r\n"},
    };
    const std::set<std::string> recipients = {"alice@example.com", "bob@example.com", "carol@example.com"};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string mark = ScratchName("strict-");
        const std::string text = mark + "\r\n" + row.text;
        DWORD result = MailSend(SMTP_POSTFIX_ADDRESS, row.sender.c_str(),
                                "alice@example.com, bob@example.com; carol@example.com",
                                row.subject.c_str(), text.c_str());
        ASSERT_EQ(result, 0u) << "refused; see " SMTP_POSTFIX_DIR "/maillog";

        std::vector<std::string> letters;
        ASSERT_TRUE(WaitUntil([&] { return (letters = Arrived(mark)).size() >= 3; }, 30000))
            << letters.size() << " of 3 copies arrived; see " SMTP_POSTFIX_DIR "/maillog";
        EXPECT_EQ(letters.size(), 3u);
        std::set<std::string> delivered;
        for (const std::string &letter : letters) {
            delivered.insert(HeaderOf(letter, "Delivered-To"));
            EXPECT_EQ(BodyOf(letter), text + trailer);
            EXPECT_FALSE(HeaderOf(letter, "Date").empty());
            EXPECT_FALSE(HeaderOf(letter, "Message-ID").empty());
            std::string subject = HeaderOf(letter, "Subject");
            if (subject.compare(0, 2, "=?") == 0) {
                /* One encoded word fits this subject: =?charset?Q?...?= */
                size_t q = subject.find("?Q?");
                ASSERT_NE(q, std::string::npos) << subject;
                subject = QDecode(subject.substr(q + 3, subject.size() - q - 5));
            }
            EXPECT_EQ(subject, row.subject);
        }
        EXPECT_EQ(delivered, recipients);
    }
}
