/* The fatal stop, in a child process: event text, exit code, clean-up. */
#include <gtest/gtest.h>

#include "diag/diag.h"
#include "eventcap.h"
#include "testutil.h"

#include <string>

namespace {

// Ends in a colon and a space, and the expected messages are joined on directly.
const std::string PREFIX =
    "The service has encountered an error situation which makes it impossible to continue: ";

/* Runs the child with the arguments; returns its exit code and the events
 * it posted. */
DWORD RunChild(const std::string &args, std::vector<CapturedEvent> &events)
{
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    std::string eventFile = std::string(temp) + ScratchName("tslyfatal") + ".txt";
    // The child inherits the environment, so the variable must be set before the start. It is
    // cleared afterwards so that later children do not write to this file.
    SetEnvironmentVariableA("TSLY_EVENT_FILE", eventFile.c_str());
    std::string command = "\"" + HostPath(TSLY_FATAL_CHILD) + "\" " + args;
    DWORD code = RunProcess(command, 20000);
    SetEnvironmentVariableA("TSLY_EVENT_FILE", NULL);
    events = EventFileRead(eventFile);
    DeleteFileA(eventFile.c_str());
    return code;
}

TEST(FatalMessage, PostsOneErrorWithPrefixAndEndsWithTheCode)
{
    const DWORD noText = 970001;   /* the mail library's own code: no system text */
    // The table rests on these two facts: one code without a system text and one with it. If the
    // system differed, the expected strings would be wrong, so the test stops here.
    ASSERT_EQ("", SystemText(noText));
    ASSERT_NE("", SystemText(ERROR_SERVICE_SPECIFIC_ERROR));
    // Code 0 adds only a full stop after the message, even an empty one. Another code adds " Error
    // N. " and the system's text, as in "database. Error 5. " and so on; a code without a text
    // gets the remark in brackets instead.
    const struct { DWORD code; const char *message; std::string text; } cases[] = {
        { 0, "Sorry, this program requires NT 4", PREFIX + "Sorry, this program requires NT 4." },
        { 0, "Service startup error.", PREFIX + "Service startup error.." },
        { 0, "", PREFIX + "." },
        { ERROR_SERVICE_SPECIFIC_ERROR, "Startup diagnostics = 011",
          PREFIX + "Startup diagnostics = 011. Error 1066. " + Cleaned(SystemText(ERROR_SERVICE_SPECIFIC_ERROR)) },
        { ERROR_ACCESS_DENIED, "Could not open the service manager database",
          PREFIX + "Could not open the service manager database. Error 5. " + Cleaned(SystemText(5)) },
        { noText, "Cannot install service",
          PREFIX + "Cannot install service. Error 970001 (no description available)." },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<CapturedEvent> events;
        // The quotes keep a message with spaces in one argument and let the empty message arrive
        // as an argument at all.
        DWORD exitCode = RunChild(std::to_string(c.code) + " \"" + c.message + "\"", events);
        EXPECT_EQ(c.code, exitCode);
        ASSERT_EQ(1u, events.size());
        EXPECT_EQ((DWORD)MSG_ERROR, events[0].id);
        EXPECT_EQ((WORD)EVENTLOG_ERROR_TYPE, events[0].type);
        EXPECT_EQ(c.text, events[0].text);
    }
}

TEST(FatalMessage, ABadArgumentStillPostsTheTextSoFarAndEnds)
{
    std::vector<CapturedEvent> events;
    DWORD exitCode = RunChild("fault 5", events);
    EXPECT_EQ(5u, exitCode);
    ASSERT_EQ(1u, events.size());
    const std::string &text = events[0].text;
    // Only the prefix is compared, and the word "after" must be missing; what stands between them
    // is left open.
    EXPECT_EQ(PREFIX, text.substr(0, PREFIX.size()));
    EXPECT_EQ(std::string::npos, text.find("after"));
}

} // namespace
