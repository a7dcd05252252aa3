/* MailExtractAddress: mailbox texts to bare addresses, in place. */
#include <gtest/gtest.h>

#include "smtp/smtp.h"

#include <string>

// Runs each mailbox text through MailExtractAddress in a buffer of its own and checks both the
// returned pointer and the text left there.
TEST(ExtractAddress, ReducesMailboxTexts)
{
    const std::string local100(100, 'l');
    // At 100 characters each part exceeds its limit; the at sign counts towards the domain's 77,
    // so 76 of these remain.
    const std::string domain100(100, 'd');
    struct Row {
        std::string text;
        // Texts without an at sign, blank and empty ones included, are expected back unchanged.
        std::string expected;
    } rows[] = {
        {"watch@example.com", "watch@example.com"},
        {"Group Watch <watch@example.com>", "watch@example.com"},
        {"watch@example.com (Group Watch)", "watch@example.com"},
        {"  watch@example.com  ", "watch@example.com"},
        {"\"Watch, Group\" <watch@example.com>", "watch@example.com"},
        {"\"watch@example.com\"", "watch@example.com"},
        {"name\twatch@example.com", "watch@example.com"},
        {"watch@exam\xe9ple.com", "watch@exam"},
        {"<a@b>@c", "a@b"},
        {"@example.com", "@example.com"},
        {"watch@", "watch@"},
        {"nobody", "nobody"},
        {"Group Watch", "Group Watch"},
        {" ", " "},
        {"", ""},
        /* The local part keeps the 78 characters nearest the at sign, the
         * domain part 77 characters from the at sign on. */
        {local100 + "@x.org", std::string(78, 'l') + "@x.org"},
        {"a@" + domain100, "a@" + std::string(76, 'd')},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        // The call writes into its argument, so it gets a copy and the const row stays intact for
        // the comparison.
        std::string buffer = row.text;
        LPSTR result = MailExtractAddress(&buffer[0]);
        EXPECT_EQ(result, &buffer[0]) << "reduced in place";
        // Compared through the pointer, up to the terminating null, because buffer keeps its old
        // size after the text shrinks.
        EXPECT_EQ(std::string(result), row.expected);
    }
}
