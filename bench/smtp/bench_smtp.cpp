/* Per-letter delivery time of MailSend: bench_smtp HOST COUNT LETTERFILE.
 * LETTERFILE holds the letter's text; one letter first as a warm-up. */
#include "mailq/mailq.h"
#include "smtp/smtp.h"

#include <stdio.h>
#include <stdlib.h>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: bench_smtp HOST COUNT LETTERFILE\n");
        return 2;
    }
    const char *host = argv[1];
    int count = atoi(argv[2]);
    std::string text;
    FILE *f = fopen(argv[3], "rb");
    if (!f) {
        fprintf(stderr, "cannot open %s\n", argv[3]);
        return 2;
    }
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        text.append(chunk, n);
    fclose(f);

    WSADATA data;
    WSAStartup(MAKEWORD(1, 1), &data);
    MailSetIdentity("Tessaly", "1.2.b.19990915", "tslyqueue");
    const char *sender = "Group Watch <watch@example.com>";
    const char *to = "admin@example.com";
    const char *subject = "Membership change";

    DWORD result = MailSend(host, sender, to, subject, text.c_str());
    if (result) {
        fprintf(stderr, "warm-up letter failed: %lu\n", (unsigned long)result);
        return 1;
    }
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    for (int i = 0; i < count; i++) {
        result = MailSend(host, sender, to, subject, text.c_str());
        if (result) {
            fprintf(stderr, "letter %d failed: %lu\n", i, (unsigned long)result);
            return 1;
        }
    }
    QueryPerformanceCounter(&end);
    double ms = (double)(end.QuadPart - start.QuadPart) * 1000.0 / (double)frequency.QuadPart;
    printf("%d %.3f\n", count, ms / count);
    WSACleanup();
    return 0;
}
