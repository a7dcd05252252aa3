/* The pieces of submission that need no server: the login's encodings,
 * what an EHLO reply offers, the settings as the registry gives them, and
 * the texts and kinds of the new status codes. */
#include <gtest/gtest.h>

#include "mailq/mailq.h"
#include "params/params.h"
#include "smtp/smtp.h"
#include "testutil.h"

namespace {

TEST(SubmissionEncoding, Base64OfTheStandardsVectors)
{
    /* RFC 4648, section 10. */
    static const struct {
        const char *in, *out;
    } rows[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},     {"foo", "Zm9v"},
                {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.in);
        char out[32];
        int n = SmtpBase64((const BYTE *)row.in, lstrlenA(row.in), out, sizeof out);
        EXPECT_EQ(n, lstrlenA(row.out));
        EXPECT_STREQ(out, row.out);
    }
    char small[8];
    EXPECT_EQ(SmtpBase64((const BYTE *)"foobar", 6, small, sizeof small), 0) << "8 digits and NUL";
}

TEST(SubmissionEncoding, AuthPlainIsNulUserNulPassword)
{
    /* RFC 4616, section 4, without an authorisation identity. */
    char out[64];
    EXPECT_EQ(SmtpAuthPlain("tim", "tanstaaftanstaaf", out, sizeof out), 28);
    EXPECT_STREQ(out, "AHRpbQB0YW5zdGFhZnRhbnN0YWFm");
}

TEST(SubmissionOffers, WhatAnEhloReplyOffers)
{
    static const struct {
        const char *reply;
        DWORD offers;
    } rows[] = {
        {"250-tsly-test\n250-SIZE 33554432\n250-STARTTLS\n250-AUTH LOGIN PLAIN\n250 HELP\n",
         SMTP_OFFERS_STARTTLS | SMTP_OFFERS_AUTH_PLAIN | SMTP_OFFERS_AUTH_LOGIN},
        {"250-mx\n250-starttls\n250 auth cram-md5 login\n", SMTP_OFFERS_STARTTLS | SMTP_OFFERS_AUTH_LOGIN},
        {"250-mx\n250 AUTH PLAIN\n", SMTP_OFFERS_AUTH_PLAIN},
        {"250-mx\n250-STARTTLSX\n250-AUTH=PLAIN LOGIN\n250 XAUTH PLAIN\n", 0},
        {"250-mx\n250 AUTH CRAM-MD5 PLAINX\n", 0},
        {"250 STARTTLS AUTH PLAIN\n", 0},  /* the first line names the server */
        {"", 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.reply);
        EXPECT_EQ(SmtpOffers(row.reply), row.offers);
    }
}

class SubmissionSettings : public ::testing::Test {
protected:
    std::string path;
    std::string name;
    void SetUp() override
    {
        path = "Software\\TessalyTest\\" + ScratchName("submission");
        name = "\\\\" + path;
    }
    void TearDown() override { DeleteRegTree(path); }
    void Put(const char *value, const char *text) { ASSERT_TRUE(ParamSetString(name.c_str(), value, text)); }
    void Put(const char *value, DWORD number) { ASSERT_TRUE(ParamSetDword(name.c_str(), value, number)); }
    std::string Detail(DWORD code)
    {
        char text[SMTP_DETAIL_SIZE] = "";
        return MailFailureDetail(code, text, sizeof text) ? text : "";
    }
};

TEST_F(SubmissionSettings, NoneSetIsThePlainDialogueOnPort25)
{
    SMTP_SETTINGS s;
    EXPECT_EQ(SmtpReadSettings(name.c_str(), &s), 0u);
    EXPECT_EQ(s.Port, 25u);
    EXPECT_EQ(s.Security, (DWORD)SMTP_SECURITY_NONE);
    EXPECT_STREQ(s.User, "");
    EXPECT_EQ(s.Password, nullptr);
    SmtpFreeSettings(&s);
}

TEST_F(SubmissionSettings, EachSecurityWordInAnyCase)
{
    static const struct {
        const char *word;
        DWORD security;
    } rows[] = {{"None", SMTP_SECURITY_NONE},
                {"STARTTLS", SMTP_SECURITY_STARTTLS},
                {"starttls", SMTP_SECURITY_STARTTLS},
                {"TLS", SMTP_SECURITY_TLS},
                {"tls", SMTP_SECURITY_TLS}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.word);
        Put("SMTP Security", row.word);
        SMTP_SETTINGS s;
        EXPECT_EQ(SmtpReadSettings(name.c_str(), &s), 0u);
        EXPECT_EQ(s.Security, row.security);
        SmtpFreeSettings(&s);
    }
}

TEST_F(SubmissionSettings, LoginWithThePasswordFromItsBlob)
{
    const char *password = "Secret-Pa55";
    Put("SMTP Port", 587);
    Put("SMTP Security", "STARTTLS");
    Put("SMTP User", "alert");
    ASSERT_TRUE(ParamSetSecret(name.c_str(), "SMTP Password", password));

    /* What the registry holds is not the clear text, in any form. */
    HKEY key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    BYTE raw[4096];
    DWORD size = sizeof raw, type = 0;
    ASSERT_EQ(RegQueryValueExA(key, "SMTP Password", NULL, &type, raw, &size), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(type, (DWORD)REG_BINARY);
    std::string stored((const char *)raw, size);
    std::string wide;
    for (const char *p = password; *p; p++)
        wide += std::string(1, *p) + '\0';
    EXPECT_EQ(stored.find(password), std::string::npos);
    EXPECT_EQ(stored.find(wide), std::string::npos);

    SMTP_SETTINGS s;
    ASSERT_EQ(SmtpReadSettings(name.c_str(), &s), 0u);
    EXPECT_EQ(s.Port, 587u);
    EXPECT_EQ(s.Security, (DWORD)SMTP_SECURITY_STARTTLS);
    EXPECT_STREQ(s.User, "alert");
    ASSERT_NE(s.Password, nullptr);
    EXPECT_STREQ(s.Password, password);
    SmtpFreeSettings(&s);
    EXPECT_EQ(s.Password, nullptr);
}

/* Unusable settings: a clear reason, and a passing code, so that the
 * letter waits for the administrator's fix instead of being lost. */
TEST_F(SubmissionSettings, UnusableSettingsKeepTheLetterAndSayWhy)
{
    const std::string longPassword(256, 'p');
    const struct {
        const char *label;
        DWORD port;
        const char *security, *user, *password, *reason;
    } rows[] = {
        {"unknown word", 25, "SSL", "", "", "\"SSL\""},
        {"port 0", 0, "", "", "", "\"SMTP Port\" is 0"},
        {"port too high", 70000, "TLS", "", "", "\"SMTP Port\" is 70000"},
        {"login in the clear", 587, "None", "alert", "pw", "never goes out in the clear"},
        {"login, no security word", 587, "", "alert", "pw", "never goes out in the clear"},
        {"login without password", 587, "STARTTLS", "alert", "", "password of \"SMTP User\" alert"},
        {"password too long", 587, "STARTTLS", "alert", longPassword.c_str(), "longer than 255"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.label);
        DeleteRegTree(path);
        Put("SMTP Port", row.port);
        if (*row.security)
            Put("SMTP Security", row.security);
        if (*row.user)
            Put("SMTP User", row.user);
        if (*row.password) {
            ASSERT_TRUE(ParamSetSecret(name.c_str(), "SMTP Password", row.password));
        }
        SMTP_SETTINGS s;
        EXPECT_EQ(SmtpReadSettings(name.c_str(), &s), (DWORD)SMTP_ERR_SETTINGS);
        SmtpFreeSettings(&s);
        EXPECT_NE(Detail(SMTP_ERR_SETTINGS).find(row.reason), std::string::npos)
            << Detail(SMTP_ERR_SETTINGS);
        EXPECT_TRUE(MailIsPassingCode(SMTP_ERR_SETTINGS));
    }
}

TEST(SubmissionCodes, TextsKindsAndTheKeptDetail)
{
    static const struct {
        DWORD code;
        const char *text;
        BOOL passing;
    } rows[] = {
        {SMTP_ERR_TLS, "The TLS handshake with the SMTP host failed.", FALSE},
        {SMTP_ERR_CERT, "The SMTP host's certificate is not trusted.", FALSE},
        {SMTP_ERR_STARTTLS, "The SMTP host does not offer STARTTLS, which the settings require.", FALSE},
        {SMTP_ERR_AUTH, "The SMTP host refused the login.", FALSE},
        {SMTP_ERR_SETTINGS, "The SMTP settings cannot be used.", TRUE},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        char text[256];
        SmtpClearDetail();
        ASSERT_TRUE(MailErrorText(row.code, text, sizeof text));
        EXPECT_STREQ(text, row.text);
        EXPECT_EQ(MailIsPassingCode(row.code), row.passing);

        EXPECT_EQ(SmtpFail(row.code, "Server reply: %s", "535 5.7.8 no"), row.code);
        ASSERT_TRUE(MailErrorText(row.code, text, sizeof text));
        EXPECT_EQ(std::string(text), std::string(row.text) + " Server reply: 535 5.7.8 no");
    }
    /* A detail belongs to its own code only. */
    SmtpFail(SMTP_ERR_AUTH, "Server reply: %s", "535 no");
    char text[256];
    ASSERT_TRUE(MailErrorText(SMTP_ERR_CERT, text, sizeof text));
    EXPECT_STREQ(text, "The SMTP host's certificate is not trusted.");
    ASSERT_TRUE(MailErrorText(SMTP_ERR_RCPT, text, sizeof text));
    EXPECT_STREQ(text, "The SMTP host rejected one or more recipients.");
    SmtpClearDetail();
}

} // namespace
