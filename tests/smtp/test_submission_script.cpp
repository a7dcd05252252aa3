/* Submission as a scripted server sees it, for what no real server does on
 * request: a STARTTLS reply with more behind it, and refusals of STARTTLS
 * and EHLO. Every line each side sent is the assertion. */
#include <gtest/gtest.h>

#include "mailq/mailq.h"
#include "smtp/smtp.h"
#include "scriptserver.h"

namespace {

typedef std::vector<std::string> Lines;

TEST(SubmissionScript, RefusalsBeforeTheHandshakeEndTheDialogue)
{
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
    MailSetIdentity("Tessaly", "1.2.b.19990915", "tslyqueue");
    ScriptServer server(TSLY_ADDR_TLS_SCRIPT);
    ASSERT_TRUE(server.Listening());

    const std::string offers = "250-scripted\r\n250-AUTH PLAIN\r\n250 STARTTLS\r\n";
    static const struct {
        const char *label;
        const char *ehlo, *starttls;
        DWORD result;
        BOOL passing;
        const char *detail;
    } rows[] = {
        /* Bytes behind the 220 came before any encryption: whoever put them
         * there must not speak for the host once TLS is up. */
        {"more after the 220", NULL, "220 go ahead\r\n250 injected\r\n", SMTP_ERR_STARTTLS, FALSE,
         "Reason: the host sent more after its STARTTLS reply."},
        {"STARTTLS refused", NULL, "502 5.5.1 not here\r\n", SMTP_ERR_STARTTLS, FALSE,
         "Server reply: 502 5.5.1 not here"},
        {"STARTTLS for now", NULL, "454 4.7.0 TLS not available now\r\n", SMTP_ERR_DEFERRED, TRUE,
         "Server reply: 454 4.7.0 TLS not available now"},
        {"not offered", "250-scripted\r\n250 AUTH PLAIN\r\n", NULL, SMTP_ERR_STARTTLS, FALSE,
         "Reason: its reply to EHLO does not list STARTTLS."},
        {"EHLO refused", "502 5.5.2 EHLO unknown\r\n", NULL, SMTP_ERR_HELO, FALSE, NULL},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.label);
        Replies replies = {{"EHLO", row.ehlo ? row.ehlo : offers}};
        if (row.starttls)
            replies["STARTTLS"] = row.starttls;
        server.Expect(replies);
        SMTP_SETTINGS settings;
        ZeroMemory(&settings, sizeof settings);
        settings.Port = 25;
        settings.Security = SMTP_SECURITY_STARTTLS;
        lstrcpyA(settings.User, "alert");
        settings.Password = (LPSTR) "Secret-Pa55";
        DWORD result = SmtpSendWith(&settings, TSLY_ADDR_TLS_SCRIPT, "watch@example.com",
                                    "admin@example.com", "Group change", "Text\r\n", "", 10, NULL);
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(MailIsPassingCode(result), row.passing);
        char detail[SMTP_DETAIL_SIZE] = "";
        if (row.detail) {
            EXPECT_TRUE(MailFailureDetail(result, detail, sizeof detail));
            EXPECT_STREQ(detail, row.detail);
        }

        /* The client's lines: EHLO, then STARTTLS where it was offered, and
         * nothing else at all (no login, no handshake, no letter). */
        Lines client;
        for (const std::string &line : server.Transcript())
            if (line.compare(0, 3, "C: ") == 0)
                client.push_back(line.substr(3, line.find(' ', 3) - 3));
        Lines expected = {"EHLO"};
        if (row.starttls)
            expected.push_back("STARTTLS");
        EXPECT_EQ(client, expected);
    }
    WSACleanup();
}

} // namespace
