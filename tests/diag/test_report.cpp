/* ReportInfo, ReportWarning and ReportError: texts, ids, system texts and
 * the last-error value afterwards. */
#include <gtest/gtest.h>

#include "diag/diag.h"
#include "host/host.h"
#include "eventcap.h"
#include "testutil.h"

// Sends reports through ReportInfo, ReportWarning, ReportError and PostEvent and compares the
// events that the capture recorded. SetUp selects the NT path, since on Windows 9x an event goes
// to the log file, and empties the capture so that each test counts from zero. ReportError takes
// its code from the thread's last error, so the tests set that directly before the call and check
// it directly after.
class Report : public ::testing::Test {
protected:
    void SetUp() override
    {
        HostState.IsNT = TRUE;
        HostState.IsWin9x = FALSE;
        EventCaptureReset();
    }
    // Any count other than one marks the test failed but lets it run on, because gtest's ASSERT
    // macros cannot be used in a function that returns a value. With nothing captured it returns a
    // default event instead of reading past the end.
    CapturedEvent Only()
    {
        std::vector<CapturedEvent> all = EventCaptureAll();
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? CapturedEvent() : all[0];
    }
};

TEST_F(Report, InfoAndWarningAreFormattedAndTyped)
{
    ReportInfo("Started monitoring the %s\\%s group.", "HOST", "Admins");
    ReportWarning("%d users were added to the %s group.", 11, "HOST\\Admins");
    std::vector<CapturedEvent> all = EventCaptureAll();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].type, EVENTLOG_INFORMATION_TYPE);
    EXPECT_EQ(all[0].id, (DWORD)MSG_INFO);
    EXPECT_EQ(all[0].source, "Tessaly");
    EXPECT_EQ(all[0].text, "Started monitoring the HOST\\Admins group.");
    EXPECT_EQ(all[1].type, EVENTLOG_WARNING_TYPE);
    EXPECT_EQ(all[1].id, (DWORD)MSG_WARNING);
    EXPECT_EQ(all[1].text, "11 users were added to the HOST\\Admins group.");
    for (const CapturedEvent &e : all)
        EXPECT_EQ(e.strings, 1) << "the message is the one insertion string";
    EXPECT_EQ(EventCaptureOpenHandles(), 0) << "every report closes its handle";
}

TEST_F(Report, InfoAndWarningKeepTheLastError)
{
    // Set once for both calls: the second check holds only if neither report changed the value.
    SetLastError(1234);
    ReportInfo("x");
    EXPECT_EQ(GetLastError(), 1234u);
    ReportWarning("y");
    EXPECT_EQ(GetLastError(), 1234u);
}

TEST_F(Report, WarningKeepsLineBreaks)
{
    ReportWarning("Could not send email; will keep trying for 5 days.\r\n\r\nError: %s\r\n", "E");
    // A warning gets no suffix and nothing is trimmed, not even the line break at its end.
    EXPECT_EQ(Only().text, "Could not send email; will keep trying for 5 days.\r\n\r\nError: E\r\n");
}

TEST_F(Report, ErrorAppendsTheCleanedSystemText)
{
    // Fetched before the code is set, so that nothing comes between SetLastError and the report
    // that reads it.
    std::string system = Cleaned(SystemText(ERROR_NOT_ENOUGH_MEMORY));
    ASSERT_FALSE(system.empty());
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    ReportError("Could not start mail queue handler");
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_ENOUGH_MEMORY);
    CapturedEvent e = Only();
    EXPECT_EQ(e.type, EVENTLOG_ERROR_TYPE);
    EXPECT_EQ(e.id, (DWORD)MSG_ERROR);
    EXPECT_EQ(e.text, "Could not start mail queue handler.  " + system);
    EXPECT_EQ(e.strings, 1);
    // System messages normally end in a line break; none may be left in the event.
    EXPECT_EQ(e.text.find_first_of("\r\n"), std::string::npos);
}

TEST_F(Report, ErrorWithCodeZeroReports1062)
{
    std::string system = Cleaned(SystemText(ERROR_SERVICE_NOT_ACTIVE));
    SetLastError(0);
    ReportError("Could not start service in kssServiceMain");
    // Code zero is replaced by 1062, and the replacement, not the zero, is what the caller finds
    // afterwards.
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SERVICE_NOT_ACTIVE);
    std::string expected = "Could not start service in kssServiceMain";
    // Either ending is accepted, as the platform may or may not have a text for 1062.
    expected += system.empty() ? ".  Error 1062; no error description available." : ".  " + system;
    EXPECT_EQ(Only().text, expected);
}

TEST_F(Report, ErrorWithoutSystemTextNamesTheCode)
{
    const DWORD code = 970001;   /* no system text on Windows or Wine */
    // The fallback wording is used only for a code without system text, so this has to hold first.
    ASSERT_TRUE(SystemText(code).empty());
    SetLastError(code);
    ReportError("Step %s failed", "RCPT");
    EXPECT_EQ(GetLastError(), code);
    EXPECT_EQ(Only().text, "Step RCPT failed.  Error 970001; no error description available.");
}

TEST_F(Report, LongMessageIsCutAt1023CharactersBeforeTheSuffix)
{
    std::string longText(2000, 'x');
    SetLastError(970002);
    ReportError("%s", longText.c_str());
    std::string text = Only().text;
    // The limit applies to the formatted message alone. The suffix of 48 characters follows whole,
    // which makes the event 1071 characters long.
    EXPECT_EQ(text, std::string(1023, 'x') + ".  Error 970002; no error description available.");

    // Only() expects a single event, so the first one has to be cleared away.
    EventCaptureReset();
    ReportWarning("%s", longText.c_str());
    EXPECT_EQ(Only().text, std::string(1023, 'x'));
}

TEST_F(Report, InvalidTextArgumentDropsTheReport)
{
    // Formatting %s reads through this pointer and faults; the whole report is dropped, with no
    // partial text.
    LPCSTR bad = (LPCSTR)(ULONG_PTR)0x10;   /* never mapped */
    ReportWarning("bad %s pointer", bad);
    SetLastError(ERROR_ACCESS_DENIED);
    ReportError("bad %s pointer", bad);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED) << "the code is still left";
    ReportInfo("bad %s pointer", bad);
    EXPECT_TRUE(EventCaptureAll().empty());

    /* And the process goes on reporting as before. */
    ReportInfo("still %s", "alive");
    EXPECT_EQ(Only().text, "still alive");
}

TEST_F(Report, PostEventFailsWithoutAnEventLogHandle)
{
    EventCaptureFailRegister(ERROR_ACCESS_DENIED);
    EXPECT_FALSE(PostEvent(MSG_INFO, "lost"));
    ReportInfo("lost too");
    // Zero lets registration succeed again, which the "kept" event below depends on.
    EventCaptureFailRegister(0);
    EXPECT_TRUE(EventCaptureAll().empty());
    EXPECT_TRUE(PostEvent(MSG_WARNING, "kept"));
    EXPECT_EQ(Only().text, "kept");
}
