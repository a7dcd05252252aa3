/*
 * The restart after a staged installation: the shutdown privilege, the end
 * of other applications' sessions (answering, declining, hung), and the
 * question with its answers. The restart request itself is recorded by a
 * substitute in setup_step (uicap.cpp) and never carried out; the full
 * flow runs on a desktop of its own, so that no window of another test is
 * asked to end.
 */
#include "setuputil.h"

#include "setup/setup.h"
#include "testutil.h"

namespace {

/* Where setup_windows records WM_ENDSESSION (not the setup tests' key,
 * which other setup tests clear while this one runs). */
const char *const RESTART_KEY = "Software\\TessalyTest\\Restart";

const std::string PROMPT =
    "Setup needs to restart your machine in order to complete installation.  Okay to reboot now?";

TEST(SetupEnablePrivilege, EnablesTheShutdownPrivilege)
{
    EXPECT_EQ(1, SetupEnablePrivilege(SE_SHUTDOWN_NAME));
    HANDLE token;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    LUID shutdown;
    ASSERT_TRUE(LookupPrivilegeValueA(NULL, SE_SHUTDOWN_NAME, &shutdown));
    DWORD size = 0;
    GetTokenInformation(token, TokenPrivileges, NULL, 0, &size);
    std::vector<BYTE> buffer(size);
    ASSERT_TRUE(GetTokenInformation(token, TokenPrivileges, buffer.data(), size, &size));
    CloseHandle(token);
    const TOKEN_PRIVILEGES *held = (const TOKEN_PRIVILEGES *)buffer.data();
    bool enabled = false;
    for (DWORD i = 0; i < held->PrivilegeCount; i++)
        if (held->Privileges[i].Luid.LowPart == shutdown.LowPart && held->Privileges[i].Luid.HighPart == shutdown.HighPart)
            enabled = (held->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED) != 0;
    EXPECT_TRUE(enabled);

    EXPECT_EQ(0, SetupEnablePrivilege("SeNoSuchPrivilege"));
}

/* One window of setup_windows in a process of its own. */
struct OtherApp {
    std::string tag;
    Child child;
    HWND window = NULL;
};

OtherApp StartOther(const std::string &mode)
{
    OtherApp app;
    app.tag = ScratchName(mode);
    app.child = StartChild("\"" + HelperFile("setup_windows.exe") + "\" " + mode + " " + app.tag);
    std::string title = "TessalyTest " + app.tag;
    WaitUntil([&] { return (app.window = FindWindowA(NULL, title.c_str())) != NULL; }, 10000);
    return app;
}

DWORD EndSessionSeen(const OtherApp &app)
{
    return RegDwordValue(RESTART_KEY, app.tag + " EndSession", 0);
}

bool Alive(const OtherApp &app)
{
    return WaitForSingleObject(app.child.process, 0) == WAIT_TIMEOUT;
}

TEST(SetupEndApplicationProc, AsksEveryApplicationAndEndsTheHungOne)
{
    OtherApp answering = StartOther("answer"), declining = StartOther("decline"), hung = StartOther("hung");
    ASSERT_TRUE(answering.window && declining.window && hung.window) << "the windows did not appear";

    for (OtherApp *app : { &answering, &declining, &hung })
        EXPECT_TRUE(SetupEndApplicationProc(app->window, 0));

    /* WM_ENDSESSION with TRUE (recorded as 2) also to the one that declined. */
    EXPECT_EQ(2u, EndSessionSeen(answering));
    EXPECT_EQ(2u, EndSessionSeen(declining));
    EXPECT_TRUE(Alive(declining)) << "a window that declines is not ended";
    EXPECT_TRUE(Alive(answering));
    EXPECT_EQ(0u, FinishChild(hung.child, 5000)) << "the hung one's process is terminated with exit code 0";
    EXPECT_EQ(0u, EndSessionSeen(hung));

    for (OtherApp *app : { &answering, &declining })
        if (app->child.process) {
            TerminateProcess(app->child.process, 0);
            FinishChild(app->child, 5000);
        }
    DeleteRegTree(RESTART_KEY);
}

class Restart : public testing::Test {
protected:
    HDESK desktop = NULL;
    std::string desktopName;
    void SetUp() override
    {
        if (GetEnvironmentVariableA("DISPLAY", NULL, 0) == 0)
            GTEST_SKIP() << "no display: windows need Xvfb (scripts/test.sh)";
        desktopName = ScratchName("tslyrestart");
        desktop = CreateDesktopA(desktopName.c_str(), NULL, NULL, 0, GENERIC_ALL, NULL);
        ASSERT_TRUE(desktop != NULL) << GetLastError();
    }
    void TearDown() override
    {
        if (desktop)
            CloseDesktop(desktop);
        DeleteRegTree(RESTART_KEY);
    }
    SetupRun RunRestart(const std::string &answer, const std::string &failCode = "")
    {
        return RunSetup(HelperFile("setup_step.exe"), "restart", answer, failCode.empty() ? "" : "TSLY_SETUP_EXITWINDOWS_FAIL",
                        failCode, desktopName);
    }
};

TEST_F(Restart, DeclinedItLeavesEverythingAndSaysSetupIsIncomplete)
{
    OtherApp bystander = StartOther("answer");
    SetupRun run = RunRestart("no");
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_EQ((Lines{ QuestionBox(PROMPT), InfoBox("Setup will not be complete until you restart your machine.") }),
              run.trace);
    EXPECT_EQ(0u, EndSessionSeen(bystander));
    TerminateProcess(bystander.child.process, 0);
    FinishChild(bystander.child, 5000);
}

TEST_F(Restart, AcceptedItForcesTheRebootAndFailingThatIsFatal)
{
    /* A window on the usual desktop: the restart flow on its own desktop
     * must not ask it (nor any other test's window) to end. */
    OtherApp bystander = StartOther("answer");
    SetupRun run = RunRestart("yes");
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_EQ((Lines{ QuestionBox(PROMPT), "exitwindows 6 0" }), run.trace) << "EWX_REBOOT | EWX_FORCE, reason 0";
    EXPECT_TRUE(run.events.empty());

    SetupRun failed = RunRestart("yes", "5");
    EXPECT_EQ(5u, failed.exitCode);
    EXPECT_EQ((Lines{ QuestionBox(PROMPT), "exitwindows 6 0" }), failed.trace);
    ASSERT_EQ(1u, failed.events.size());
    EXPECT_EQ(FATAL_PREFIX + "Could not initiate system shutdown. Error 5. " + Cleaned(SystemText(5)),
              failed.events[0].text);

    EXPECT_EQ(0u, EndSessionSeen(bystander)) << "a window of another desktop was asked to end";
    EXPECT_TRUE(Alive(bystander));
    TerminateProcess(bystander.child.process, 0);
    FinishChild(bystander.child, 5000);
}

} // namespace
