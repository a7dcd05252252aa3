/* Per-letter delivery time of MailSend:
 *   bench_smtp HOST COUNT LETTERFILE
 *   bench_smtp --submission HOST COUNT LETTERFILE CADER USER PASSWORD
 * The first sends COUNT letters to port 25. The second sends COUNT plain
 * letters to port 25 and COUNT with STARTTLS and AUTH to port 587 of the
 * same server, in one run, with CADER (the test server's CA) trusted in
 * this prefix meanwhile. LETTERFILE holds the letter's text; one letter
 * each way first as a warm-up. */
#include "mailq/mailq.h"
#include "smtp/smtp.h"
#include "testca.h"
#include "testutil.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char *benchSender = "Group Watch <watch@example.com>";
static const char *benchTo = "admin@example.com";
static const char *benchSubject = "Membership change";

/* Milliseconds per letter for count letters (and one warm-up), or a
 * negative value when one fails. Without settings through MailSend, as the
 * queue sends; with them through the dialogue with those settings. */
static double BenchRun(const SMTP_SETTINGS *settings, const char *host, int count,
                       const std::string &text, const char *trailer)
{
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    for (int i = -1; i < count; i++) {
        if (i == 0)
            QueryPerformanceCounter(&start);
        DWORD result =
            settings ? SmtpSendWith(settings, host, benchSender, benchTo, benchSubject,
                                    text.c_str(), trailer, SMTP_TIMEOUT_SECONDS, NULL)
                     : MailSend(host, benchSender, benchTo, benchSubject, text.c_str());
        if (result) {
            char why[512];
            MailErrorText(result, why, sizeof why);
            fprintf(stderr, "letter %d failed: %lu %s\n", i, (unsigned long)result, why);
            return -1;
        }
    }
    QueryPerformanceCounter(&end);
    return (double)(end.QuadPart - start.QuadPart) * 1000.0 / (double)frequency.QuadPart / count;
}

int main(int argc, char **argv)
{
    bool submission = argc == 8 && strcmp(argv[1], "--submission") == 0;
    if (argc != 4 && !submission) {
        fprintf(stderr, "usage: bench_smtp HOST COUNT LETTERFILE\n"
                        "       bench_smtp --submission HOST COUNT LETTERFILE CADER USER PASSWORD\n");
        return 2;
    }
    char **arg = argv + (submission ? 2 : 1);
    const char *host = arg[0];
    int count = atoi(arg[1]);
    std::string text = ReadWholeFile(arg[2]);
    if (text.empty() || count < 1) {
        fprintf(stderr, "cannot read %s, or no letters to send\n", arg[2]);
        return 2;
    }
    /* The trailer MailSend adds: a line of 80 spaces and one of 220. */
    static char trailer[SMTP_TRAILER_SIZE];
    memset(trailer, 0, sizeof trailer);
    memset(trailer, ' ', 80);
    memcpy(trailer + 80, "\r\n", 2);
    memset(trailer + 82, ' ', 220);
    memcpy(trailer + 302, "\r\n", 2);

    WSADATA data;
    WSAStartup(MAKEWORD(1, 1), &data);
    MailSetIdentity("Tessaly", "1.2.b.19990915", "tslyqueue");
    int status = 0;
    if (!submission) {
        double ms = BenchRun(NULL, host, count, text, trailer);
        if (ms < 0)
            status = 1;
        else
            printf("%d %.3f\n", count, ms);
    } else if (!TrustTestCa(arg[3])) {
        fprintf(stderr, "cannot trust %s\n", arg[3]);
        status = 1;
    } else {
        SMTP_SETTINGS secure;
        ZeroMemory(&secure, sizeof secure);
        secure.Port = 587;
        secure.Security = SMTP_SECURITY_STARTTLS;
        lstrcpynA(secure.User, arg[4], sizeof secure.User);
        secure.Password = arg[5];
        SMTP_SETTINGS plainSettings;
        ZeroMemory(&plainSettings, sizeof plainSettings);
        plainSettings.Port = SMTP_PORT;
        double plain = BenchRun(&plainSettings, host, count, text, trailer);
        double tls = plain < 0 ? -1 : BenchRun(&secure, host, count, text, trailer);
        if (tls < 0)
            status = 1;
        else
            printf("%d %.3f %.3f\n", count, plain, tls);
        if (!ForgetTestCa())
            fprintf(stderr, "the test CA is still trusted in this prefix\n");
    }
    WSACleanup();
    return status;
}
