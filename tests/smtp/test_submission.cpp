/* Submission against real servers (python3-aiosmtpd, started by the
 * fixture): STARTTLS and implicit TLS, the login, and the certificate
 * check, each case on a server of its own. */
#include <gtest/gtest.h>

#include "mailq/mailq.h"
#include "smtp/smtp.h"
#include "testca.h"
#include "testutil.h"

namespace {

class Submission : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        WSADATA data;
        WSAStartup(MAKEWORD(1, 1), &data);
        MailSetIdentity("Tessaly", "1.2.b.19990915", "tslyqueue");
        trusted = TrustTestCa(HostPath(SMTP_TLS_DIR "/ca.der"));
    }
    static void TearDownTestSuite()
    {
        ForgetTestCa();
        WSACleanup();
    }
    void SetUp() override { ASSERT_TRUE(trusted) << "cannot trust " SMTP_TLS_DIR "/ca.der"; }
    static bool trusted;
};
bool Submission::trusted = false;

/* The TLS layer alone, over a socket of its own, to the implicit server. */
TEST_F(Submission, LayerHandshakeCheckAndGreeting)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(s, INVALID_SOCKET);
    sockaddr_in peer = {};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(465);
    peer.sin_addr.s_addr = inet_addr(TSLY_ADDR_TLS_IMPLICIT);
    ASSERT_EQ(connect(s, (sockaddr *)&peer, sizeof peer), 0);
    SMTP_TLS tls;
    EXPECT_EQ(SmtpTlsStart(&tls, s, TSLY_ADDR_TLS_IMPLICIT), 0u);
    EXPECT_EQ(SmtpCertCheck(&tls, TSLY_ADDR_TLS_IMPLICIT), 0u);
    char line[256] = "";
    int at = 0, got = 0;
    while (at < 255 && SmtpTlsReceive(&tls, s, line + at, 1, &got) == 0 && line[at] != '\n')
        at += got;
    EXPECT_EQ(std::string(line, 4), "220 ");
    EXPECT_EQ(SmtpCertCheck(&tls, "other.example"), (DWORD)SMTP_ERR_CERT);
    SmtpTlsEnd(&tls, s);
    closesocket(s);
}

} // namespace
