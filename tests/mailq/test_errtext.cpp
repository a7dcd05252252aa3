/* MailErrorText: the table, the Winsock internal-error range, the system's
 * texts on one line, and the capacity rules. */
#include <gtest/gtest.h>

#include "mailq/mailq.h"
#include "testutil.h"

// Compares MailErrorText with fixed texts, with the system's own message for a code, and with
// buffers that are too short or not writable. TextOf serves the checks of the text and expects
// success, so the refusal checks call MailErrorText directly. OneLine brings the SystemText result
// into the form the library should return.
static std::string TextOf(DWORD code, DWORD capacity = 254)
{
    std::string buffer(capacity, '#');
    EXPECT_TRUE(MailErrorText(code, &buffer[0], capacity)) << code;
    // Going through c_str cuts the string at the terminator, dropping the '#' filling behind it.
    return buffer.c_str();
}

/* The system's text as the library shows it: on one line. */
static std::string OneLine(std::string text)
{
    // Each character is replaced by one blank, so "\r\n" becomes two blanks and the length stays
    // the same.
    for (char &c : text)
        if (c == '\r' || c == '\n' || c == '\t')
            c = ' ';
    return text;
}

TEST(ErrorText, TableTexts)
{
    struct Row {
        DWORD code;
        const char *text;
    } rows[] = {
        {0, "Mail operation completed successfully."},
        {10035, "Winsock: Blocking error."},
        {10036, "Winsock: Blocking error."},
        {10051, "Winsock: Destination network unreachable."},
        {10060, "Winsock: Transaction timed out."},
        {10061, "Winsock: Destination host refused connection."},
        {10065, "Winsock: Destination host unreachable."},
        {10091, "Winsock: Socket subsystem not ready."},
        {10092, "Winsock: Socket version not supported."},
        {11001, "Winsock: Host not found."},
        {970001, "The SMTP host rejected one or more recipients."},
        {970002, "The SMTP host did not respond to connection attempt."},
        {970003, "The SMTP host rejected the HELO command."},
        {970004, "The SMTP host rejected the sender email address."},
        {970005, "The SMTP host rejected the DATA command."},
        {970006, "The SMTP host disconnected unexpectedly during mail transfer."},
        {970014, "The SMTP host rejected one or more recipients; the others received the letter."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(TextOf(row.code), row.text);
    }
}

TEST(ErrorText, WinsockRangeAndSystemTexts)
{
    // 10004 and 11004 are the ends of the range; their outer neighbours 10003 and 11005 are in the
    // next loop.
    for (DWORD code : {10004u, 10050u, 10054u, 11004u}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(TextOf(code), "Winsock: Internal error " + std::to_string(code) + ".");
    }
    /* Outside the range, and any other code: the system's text on one line,
     * or "Undefined error" where the system has none. */
    for (DWORD code : {5u, 2u, 34u, 87u, 10003u, 11005u, 970000u, 0x2000ABCDu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(code);
        // The expected text is asked of the running system, so the check does not depend on its
        // language.
        std::string system = SystemText(code);
        std::string expected = system.empty() ? "Undefined error: " + std::to_string(code)
                                              : OneLine(system);
        EXPECT_EQ(TextOf(code), expected);
    }
    /* Code 5 has a text and a line break in it on every system. */
    std::string denied = SystemText(ERROR_ACCESS_DENIED);
    // If the raw text had no line break, the check after this one would prove nothing.
    ASSERT_NE(denied.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(TextOf(ERROR_ACCESS_DENIED).find_first_of("\r\n\t"), std::string::npos);
}

TEST(ErrorText, UnknownCodeIsUndefined)
{
    /* Codes no system message table holds. */
    for (DWORD code : {970000u, 0x2000ABCDu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(code);
        // Confirms the premise first: a system with a text for the code would rightly give another
        // result.
        ASSERT_EQ(SystemText(code), "");
        EXPECT_EQ(TextOf(code), "Undefined error: " + std::to_string(code));
    }
}

TEST(ErrorText, CapacityCutsTheText)
{
    // The capacity includes the terminator: 10 leaves nine characters, "The SMTP " with its blank,
    // and 1 leaves only the empty string.
    EXPECT_EQ(TextOf(SMTP_ERR_HELO, 10), "The SMTP ");
    EXPECT_EQ(TextOf(10050, 12), "Winsock: In");
    EXPECT_EQ(TextOf(0, 1), "");
    /* Nothing past the capacity is written. */
    char buffer[16];
    memset(buffer, '#', sizeof buffer);
    ASSERT_TRUE(MailErrorText(SMTP_ERR_RCPT, buffer, 6));
    // The explicit length of 7 carries the comparison past the terminator: five characters, the
    // zero, then a '#' that must still be there.
    EXPECT_EQ(std::string(buffer, 7), std::string("The S\0#", 7));
}

TEST(ErrorText, BadBufferIsRefused)
{
    char buffer[8];
    memset(buffer, '#', sizeof buffer);
    // A value the call would not set itself, so that an error code left from before cannot pass
    // for its result.
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(MailErrorText(0, buffer, 0));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_BAD_ARGUMENTS);
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(8, '#'));

    SetLastError(0xdeadbeef);
    EXPECT_FALSE(MailErrorText(0, NULL, 100));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_BAD_ARGUMENTS);

    /* A read-only page, and a buffer whose capacity runs past its page. */
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    // Two adjacent pages, of which only the second becomes read-only, give a boundary at a known
    // address.
    char *pages = (char *)VirtualAlloc(NULL, 2 * info.dwPageSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    ASSERT_NE(pages, nullptr);
    DWORD old;
    ASSERT_TRUE(VirtualProtect(pages + info.dwPageSize, info.dwPageSize, PAGE_READONLY, &old));
    // Fills the first page only, since a write to the second would now fault.
    memset(pages, '#', info.dwPageSize);
    struct Row {
        const char *name;
        char *buffer;
        DWORD capacity;
    } rows[] = {
        {"read-only", pages + info.dwPageSize, 16},
        {"runs into read-only", pages + info.dwPageSize - 8, 16},
    };
    // The second row starts 8 bytes before the boundary with a capacity of 16, so its first half
    // is writable and its second half is not.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(MailErrorText(SMTP_ERR_RCPT, row.buffer, row.capacity));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_BAD_ARGUMENTS);
    }
    // Those 8 writable bytes are unchanged, so the whole capacity was judged before any text was
    // copied.
    EXPECT_EQ(std::string(pages + info.dwPageSize - 8, 8), std::string(8, '#')) << "nothing written";
    // MEM_RELEASE requires size 0 and frees both pages together.
    VirtualFree(pages, 0, MEM_RELEASE);
}
