/*
 * Setup where the platform fails it: a companion file missing, the entry
 * already there, a service that refuses the stop or does not start, and an
 * old service that takes its time to stop during an upgrade.
 */
#include "setuputil.h"

#include "testutil.h"

namespace {

// Setup's messages name the source folder in lower case, so expected paths go through here. The
// cast matters because tolower is undefined for negative char values.
std::string Lower(std::string text)
{
    for (char &c : text)
        c = (char)tolower((unsigned char)c);
    return text;
}

// Builds the event text of a fatal stop that has a system error code. For 1073 it ends in ". Error
// 1073. " followed by the system's own message for that code.
std::string WithError(const std::string &text, DWORD code)
{
    return FATAL_PREFIX + text + ". Error " + std::to_string(code) + ". " + Cleaned(SystemText(code));
}

class Failures : public SetupFixture {
protected:
    SC_HANDLE manager = NULL;

    void SetUp() override
    {
        // The base fixture prepares the machine first; the manager handle opened afterwards is
        // given back before the base cleans up.
        SetupFixture::SetUp();
        manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS);
        ASSERT_TRUE(manager != NULL);
    }
    void TearDown() override
    {
        HANDLE end = OpenEventA(EVENT_MODIFY_STATE, FALSE, "TessalyTestStubbornEnd");
        if (end) {
            SetEvent(end);
            CloseHandle(end);
            WaitServiceState(SERVICE_STOPPED, 5000);
        }
        // Still NULL when SetUp failed before or at opening the manager.
        if (manager)
            CloseServiceHandle(manager);
        SetupFixture::TearDown();
    }
    /* An entry "Tessaly" for one of the misbehaving stand-ins, started. */
    void InstallStandIn(const std::string &exe, bool start)
    {
        // Uses setup's own service name, so that setup meets this entry as the installed service.
        // The quotes keep a path with spaces in one piece, and demand start means it runs only
        // when started here.
        SC_HANDLE s = CreateServiceA(manager, "Tessaly", "Tessaly", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                     SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, ("\"" + exe + "\"").c_str(),
                                     NULL, NULL, NULL, NULL, NULL);
        ASSERT_TRUE(s != NULL) << GetLastError();
        if (start) {
            ASSERT_TRUE(StartServiceA(s, 0, NULL)) << GetLastError();
        }
        // Must not stay open: a deleted entry remains marked for deletion while any handle to it
        // exists, and setup could not replace it.
        CloseServiceHandle(s);
        if (start) {
            ASSERT_TRUE(WaitServiceState(SERVICE_RUNNING, 5000));
        }
    }
};

TEST_F(Failures, MissingAppletEndsSetupAfterTheHookAndTheProgramFile)
{
    std::string folder = Shipped(HelperFile("setup_cap.exe"));
    // Only the applet is taken out of an otherwise complete folder, so setup gets as far as its
    // copy and stops there.
    ASSERT_TRUE(DeleteFileA((folder + "tsly.cpl").c_str()));
    SetupRun run = RunSetup(folder + "setup.exe", "-i -q");
    // This stop carries no system error code and ends with 0, so the event is what shows the
    // failure.
    EXPECT_EQ(0u, run.exitCode);
    ASSERT_EQ(1u, run.events.size());
    /* The fatal stop adds its closing full stop to the text's own. */
    EXPECT_EQ(FATAL_PREFIX + "File " + Lower(folder) + "tsly.cpl not found..", run.events[0].text);
    EXPECT_EQ((DWORD)EVENTLOG_ERROR_TYPE, run.events[0].type);
    // The program file is copied before the applet is looked for, so it is already in place.
    EXPECT_EQ(ReadWholeFile(folder + "setup.exe"), ReadWholeFile(SystemDir() + "tsly.exe"));
    EXPECT_EQ("True", RegText(PARAMS_KEY, "ServiceInstalled")) << "the hook ran first";
    EXPECT_EQ(0u, ServiceState()) << "no entry was created";
}

TEST_F(Failures, UnreadableAppletIsRefusedWithItsOwnText)
{
    std::string folder = Shipped(HelperFile("setup_cap.exe"));
    // Share mode 0 refuses any further open of the file while this handle lives. The applet
    // exists, yet setup cannot read it.
    HANDLE exclusive = CreateFileA((folder + "tsly.cpl").c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, exclusive);
    SetupRun run = RunSetup(folder + "setup.exe", "-i -q");
    // Closed before the checks, so that a failing ASSERT does not leave the file locked for the
    // clean-up.
    CloseHandle(exclusive);
    EXPECT_EQ(0u, run.exitCode);
    ASSERT_EQ(1u, run.events.size());
    EXPECT_EQ(FATAL_PREFIX + "Permission to copy " + Lower(folder) + "tsly.cpl denied..", run.events[0].text);
    EXPECT_FALSE(FileExists(SystemDir() + "tsly.cpl"));
    EXPECT_EQ(0u, ServiceState());
}

TEST_F(Failures, ExistingEntryCannotBeCreatedAgain)
{
    // Not started: the mere existence of the entry is enough to make the creation fail.
    InstallStandIn(HelperFile("setup_stubborn.exe"), false);
    std::string folder = Shipped(HelperFile("setup_step.exe"));
    ASSERT_TRUE(CopyFileA(HelperFile("setup_step.exe").c_str(), (folder + "setup_step.exe").c_str(), FALSE));
    // Setup copies this program to the system folder under its own name, which is not one of the
    // usual tsly names, so the fixture is told about it.
    extraSystemFiles.push_back("setup_step.exe");
    SetupRun run = RunSetup(folder + "setup_step.exe", "install");
    // Here the system error, 1073, is also the exit code, unlike the stops over the applet file.
    EXPECT_EQ((DWORD)ERROR_SERVICE_EXISTS, run.exitCode);
    ASSERT_EQ(1u, run.events.size());
    EXPECT_EQ(WithError("Cannot create service entry in service manager database", ERROR_SERVICE_EXISTS),
              run.events[0].text);
    /* Placed under its own name, beside the companion files. */
    EXPECT_TRUE(FileExists(SystemDir() + "setup_step.exe"));
    EXPECT_TRUE(FileExists(SystemDir() + "tsly.cpl"));
}

TEST_F(Failures, ServiceThatRefusesTheStopIsNotRemoved)
{
    InstallStandIn(HelperFile("setup_stubborn.exe"), true);
    std::string folder = Shipped(HelperFile("setup_cap.exe"));
    SetupRun run = RunSetup(folder + "setup.exe", "-r -q");
    ASSERT_EQ(1u, run.events.size());
    // The error code of the refusal is not fixed here. The fixed start of the text is compared
    // first, then the whole text rebuilt from the exit code, so the event and the exit code have
    // to name the same error.
    const std::string head = FATAL_PREFIX + "Cannot stop the service. Error ";
    EXPECT_EQ(head, run.events[0].text.substr(0, head.size()));
    EXPECT_NE(0u, run.exitCode);
    EXPECT_EQ(WithError("Cannot stop the service", run.exitCode), run.events[0].text);
    EXPECT_TRUE(Filter(run.trace, "box ").empty());
    EXPECT_EQ((DWORD)SERVICE_RUNNING, ServiceState()) << "the entry stays";
    EXPECT_EQ("False", RegText(PARAMS_KEY, "ServiceInstalled")) << "marked before the stop";
}

TEST_F(Failures, ServiceThatDoesNotStartIsReportedNotAnnounced)
{
    /* A newer program file in place stays, and it fails its start. */
    ASSERT_TRUE(CopyFileA(HelperFile("setup_failstart.exe").c_str(), (SystemDir() + "tsly.exe").c_str(), FALSE));
    std::string folder = Shipped(HelperFile("setup_cap.exe"));
    const std::string text = "The service was installed, but it could not be started: " +
                             Trimmed(SystemText(ERROR_ACCESS_DENIED)) +
                             "  The System event log may hold the service's own report.";
    // The failure is logged with and without -q; only the message box depends on the switch.
    const struct { const char *args; Lines boxes; } cases[] = {
        { "-i", { "box 40030 " + CAPTION + "|" + text } },
        { "-i -q", {} },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        // The failed start leaves the entry in place, so without this the second row would fail at
        // creating it.
        RemoveServiceEntry();
        SetupRun run = RunSetup(folder + "setup.exe", c.args);
        EXPECT_EQ((DWORD)ERROR_ACCESS_DENIED, run.exitCode);
        EXPECT_EQ(c.boxes, Filter(run.trace, "box "));
        ASSERT_EQ(1u, run.events.size());
        EXPECT_EQ(text, run.events[0].text);
        EXPECT_EQ((DWORD)EVENTLOG_ERROR_TYPE, run.events[0].type);
        EXPECT_EQ((DWORD)SERVICE_STOPPED, ServiceState()) << "the installation stands";
        // The applet is still opened, so a service that does not start does not cut the
        // installation short.
        EXPECT_EQ((Lines{ "run " + SystemDir() + "control tsly.cpl" }), Filter(run.trace, "run "));
    }
}

/* Deleting the old entry while its service still ends would leave it
 * marked for deletion, and the machine without any service. */
TEST_F(Failures, UpgradeWaitsForASlowOldServiceToStopAndGo)
{
    // Running when setup begins, so the upgrade has to stop it first and cannot delete and
    // recreate the entry at once.
    InstallStandIn(HelperFile("setup_slowstop.exe"), true);
    std::string folder = Shipped(DistFile("setup.exe"));
    SetupRun run = RunSetup(folder + "setup.exe", "-u -q");
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_TRUE(WaitServiceState(SERVICE_RUNNING, 5000)) << ServiceState();
    EXPECT_EQ(SystemDir() + "tsly.exe", ServiceImage());
}

} // namespace
