/*
 * Installation, removal and upgrade with the real setup.exe of the shipped
 * folder and the real service control manager; the texts through the test
 * build setup_cap (the same code with its boxes recorded).
 */
#include "setuputil.h"

#include "testutil.h"

#include <functional>

namespace {

const std::string INSTALLED_OK = "The service was installed successfully and is now running.";
// The double spaces are part of the text, and the comparisons are exact.
const std::string RESTART_UPGRADE =
    "Setup needs to restart your machine in order to complete the upgrade.  Okay to reboot now?";
const std::string NOT_COMPLETE = "Setup will not be complete until you restart your machine.";

// Follows a whole installation from a shipped folder to the system folder, the registry and the
// running service. Tests that need message texts use setup_cap.exe and read its trace; the others
// run the shipped setup.exe and look only at the results.
class Install : public SetupFixture {
protected:
    std::string Installed(const std::string &name) const { return SystemDir() + name; }
    // An empty first file counts as different. Otherwise two files that both came back empty would
    // compare equal and hide a copy that did not happen.
    bool Same(const std::string &a, const std::string &b) const
    {
        std::string x = ReadWholeFile(a);
        return !x.empty() && x == ReadWholeFile(b);
    }
    // Waits for the value AppletOpened to become 1. Control.exe is a separate process, so the
    // value may appear only after setup has ended.
    bool AppletOpened(DWORD timeoutMs) const
    {
        return WaitUntil([] { return RegDwordValue(SETUP_TEST_KEY, "AppletOpened", 0) == 1; }, timeoutMs);
    }
};

TEST_F(Install, QuietInstallFromTheShippedFolderPlacesRegistersAndStarts)
{
    // The second argument supplies the test applet that is shipped as tsly.cpl, which makes its
    // opening visible in the registry.
    std::string folder = Shipped(DistFile("setup.exe"), HelperFile("setup_testcpl.cpl"));
    SetupRun run = RunSetup(folder + "setup.exe", "-i -q");
    EXPECT_EQ(0u, run.exitCode);

    /* The files, identical to what was shipped; setup.exe arrives as tsly.exe. */
    EXPECT_TRUE(Same(folder + "setup.exe", Installed("tsly.exe")));
    EXPECT_TRUE(Same(folder + "tsly.cpl", Installed("tsly.cpl")));
    EXPECT_TRUE(Same(folder + "tslycfg.exe", Installed("tslycfg.exe")));

    /* The entry as the service control manager holds it. */
    SC_HANDLE manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_CONNECT);
    ASSERT_TRUE(manager != NULL);
    SC_HANDLE service = OpenServiceA(manager, "Tessaly", SERVICE_QUERY_CONFIG);
    ASSERT_TRUE(service != NULL) << GetLastError();
    // The strings of the configuration lie in this buffer behind the structure, and its pointers
    // lead into it. It has to live until the last comparison.
    std::vector<BYTE> buffer(8192);
    QUERY_SERVICE_CONFIGA *config = (QUERY_SERVICE_CONFIGA *)buffer.data();
    DWORD needed = 0;
    ASSERT_TRUE(QueryServiceConfigA(service, config, (DWORD)buffer.size(), &needed)) << GetLastError();
    // 0x110 is SERVICE_WIN32_OWN_PROCESS (0x10) together with SERVICE_INTERACTIVE_PROCESS (0x100).
    EXPECT_EQ(0x110u, config->dwServiceType);
    EXPECT_EQ((DWORD)SERVICE_AUTO_START, config->dwStartType);
    EXPECT_EQ(1u, config->dwErrorControl);
    EXPECT_EQ(SystemDir() + "tsly.exe", std::string(config->lpBinaryPathName));
    EXPECT_EQ("LocalSystem", std::string(config->lpServiceStartName));
    EXPECT_EQ("Tessaly", std::string(config->lpDisplayName));
    // The pointer may be NULL when there is no group, and a std::string must not be built from
    // NULL.
    EXPECT_EQ("", std::string(config->lpLoadOrderGroup ? config->lpLoadOrderGroup : ""));
    CloseServiceHandle(service);
    CloseServiceHandle(manager);

    DWORD type = 0, size = 0;
    EXPECT_EQ("Tessaly", RegText("System\\CurrentControlSet\\Services\\Tessaly", "Description", &type, &size));
    EXPECT_EQ((DWORD)REG_SZ, type);
    // Seven letters and the zero make 8. A size of 7 would mean the text was stored without its
    // end.
    EXPECT_EQ(8u, size) << "the terminating zero is counted";

    const std::string source = "System\\CurrentControlSet\\Services\\EventLog\\System\\Tessaly";
    EXPECT_EQ(SystemDir() + "tsly.exe", RegText(source, "EventMessageFile"));
    // 7 is the sum of the error (1), warning (2) and information (4) event types.
    EXPECT_EQ(7u, RegDwordValue(source, "TypesSupported", 0));

    /* HOOK_INSTALLED seeded a first configuration. */
    const struct { const char *name; std::string text; } seeded[] = {
        { "ServiceInstalled", "True" }, { "Beep On Change", "False" }, { "RASAware", "False" },
        { "Mail From", "" }, { "SMTPHost", "" }, { "Data Source", "" },
    };
    for (const auto &s : seeded) {
        SCOPED_TRACE(s.name);
        DWORD t = 0;
        // An absent value and an empty one can both read as "". The type tells them apart: t
        // starts at 0 and has to become REG_SZ.
        EXPECT_EQ(s.text, RegText(PARAMS_KEY, s.name, &t));
        EXPECT_EQ((DWORD)REG_SZ, t);
    }
    EXPECT_EQ(0u, RegDwordValue(PARAMS_KEY, "Check Frequency", 99));

    /* Running from the installed file, and the applet opened by control.exe. */
    EXPECT_TRUE(WaitServiceState(SERVICE_RUNNING, 5000)) << ServiceState();
    // Checked after the wait, since a service that is still starting may not have a process to ask
    // about.
    EXPECT_EQ(SystemDir() + "tsly.exe", ServiceImage());
    EXPECT_TRUE(AppletOpened(10000)) << "control.exe did not open tsly.cpl";
}

// Installs with the shipped program and removes with the installed one, then installs again over
// what was left. The entry has to go while the files, the event source and the configuration
// remain.
TEST_F(Install, QuietRemovalStopsAndDeletesButKeepsFilesAndConfiguration)
{
    std::string folder = Shipped(DistFile("setup.exe"));
    ASSERT_EQ(0u, RunSetup(folder + "setup.exe", "-i -q").exitCode);
    ASSERT_TRUE(WaitServiceState(SERVICE_RUNNING, 5000));
    // Clears what the installation recorded, so that nothing of it is taken for a result of the
    // removal.
    DeleteRegTree(SETUP_TEST_KEY);

    /* Removal by the installed program, as an administrator's script does it. */
    SetupRun run = RunSetup(Installed("tsly.exe"), "-r -q");
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_TRUE(WaitServiceGone(5000)) << "the entry is still there";
    EXPECT_TRUE(FileExists(Installed("tsly.exe")));
    EXPECT_TRUE(FileExists(Installed("tsly.cpl")));
    EXPECT_EQ("False", RegText(PARAMS_KEY, "ServiceInstalled"));
    EXPECT_EQ("", RegText(PARAMS_KEY, "SMTPHost"));
    // The empty SMTPHost above would look the same if the key had been deleted; the type of a
    // value shows that it still exists.
    DWORD type = 0;
    RegText(PARAMS_KEY, "Data Source", &type);
    EXPECT_EQ((DWORD)REG_SZ, type) << "the configuration stays";
    EXPECT_EQ(SystemDir() + "tsly.exe",
              RegText("System\\CurrentControlSet\\Services\\EventLog\\System\\Tessaly", "EventMessageFile"));

    /* A second installation over it, by the installed program itself (it
     * copies nothing), keeps the configuration and marks it. */
    ASSERT_TRUE(RegSetText(PARAMS_KEY, "SMTPHost", "mail.example"));
    ASSERT_EQ(0u, RunSetup(Installed("tsly.exe"), "-i -q").exitCode);
    EXPECT_EQ("True", RegText(PARAMS_KEY, "ServiceInstalled"));
    EXPECT_EQ("mail.example", RegText(PARAMS_KEY, "SMTPHost"));
    EXPECT_TRUE(WaitServiceState(SERVICE_RUNNING, 5000));
}

/* The test service of the host tests as the installed service: its trace
 * shows what the removal asked of it. */
TEST_F(Install, RemovalSendsOneStopRequestOrNoneToAStoppedService)
{
    const std::string trace = Temp() + ScratchName("tslysvctrace") + ".txt";
    // Tells the test service where to write its trace. It has to be set before the service starts,
    // and the key is removed at the end of the test.
    ASSERT_TRUE(RegSetText("Software\\TessalyTest\\Host", "TraceFile", trace));
    std::string folder = Shipped(HelperFile("setup_cap.exe"));
    // Both passes create the entry afresh, which works because the removal in the first pass has
    // taken the old one away.
    for (bool running : { true, false }) {
        SCOPED_TRACE(running ? "running" : "stopped");
        // Starts each pass without a trace; otherwise the stop request of the running pass would
        // be counted again in the stopped one.
        DeleteFileA(trace.c_str());
        SC_HANDLE manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS);
        ASSERT_TRUE(manager != NULL);
        SC_HANDLE s = CreateServiceA(manager, "Tessaly", "Tessaly", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                     SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                     ("\"" + HostPath(TSLY_SVC_EXE) + "\"").c_str(), NULL, NULL, NULL, NULL, NULL);
        ASSERT_TRUE(s != NULL) << GetLastError();
        if (running) {
            EXPECT_TRUE(StartServiceA(s, 0, NULL));
        }
        // Both handles are given back before setup runs. An open service handle would keep the
        // deleted entry alive, and WaitServiceGone would time out.
        CloseServiceHandle(s);
        CloseServiceHandle(manager);
        if (running) {
            // The stop request has to reach a service that is fully running, not one still
            // starting.
            ASSERT_TRUE(WaitServiceState(SERVICE_RUNNING, 5000));
        }
        SetupRun run = RunSetup(folder + "setup.exe", "-r -q");
        EXPECT_EQ(0u, run.exitCode);
        EXPECT_TRUE(WaitServiceGone(5000));
        /* The service's own trace: "hook 5" once per stop request. */
        std::string text = ReadWholeFile(trace);
        size_t stops = 0;
        // The newline belongs to the pattern, so that "hook 5" does not match the start of a
        // longer number such as "hook 50". Searching on from at + 1 finds each occurrence once.
        for (size_t at = text.find("hook 5\n"); at != std::string::npos; at = text.find("hook 5\n", at + 1))
            stops++;
        EXPECT_EQ(running ? 1u : 0u, stops) << text;
    }
    DeleteFileA(trace.c_str());
    DeleteRegTree("Software\\TessalyTest\\Host");
}

TEST_F(Install, RemovalAsksAndReportsUnlessQuiet)
{
    std::string folder = Shipped(HelperFile("setup_cap.exe"));
    // The rows build on each other: "no" leaves the service for the second row, "yes" removes it,
    // and the third row gets a new installation. Its answer "no" has no effect, since -q asks
    // nothing.
    const struct { std::string args, answer; Lines boxes; bool removed; } cases[] = {
        { "-r", "no", { QuestionBox("Are you sure you want to remove the service?") }, false },
        { "-r", "yes", { QuestionBox("Are you sure you want to remove the service?"),
                         InfoBox("Service has been stopped and removed.") }, true },
        { "-r -q", "no", {}, true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args + " answered " + c.answer);
        // 0 means that there is no entry. Only then is an installation needed; after a refused
        // removal the service is still there.
        if (ServiceState() == 0) {
            ASSERT_EQ(0u, RunSetup(folder + "setup.exe", "-i -q").exitCode);
        }
        ASSERT_TRUE(WaitServiceState(SERVICE_RUNNING, 5000));
        SetupRun run = RunSetup(folder + "setup.exe", c.args, c.answer);
        EXPECT_EQ(0u, run.exitCode);
        EXPECT_EQ(c.boxes, Filter(run.trace, "box "));
        // For a removal the wait ends as soon as the entry is gone, within 5 seconds. For the
        // refused one the full time has to pass before false comes back, so it is kept to 200 ms.
        EXPECT_EQ(c.removed, WaitServiceGone(c.removed ? 5000 : 200));
        EXPECT_TRUE(run.events.empty());
    }
    /* Without the service: silent with -q, told otherwise. */
    SetupRun quiet = RunSetup(folder + "setup.exe", "-r -q");
    EXPECT_EQ(0u, quiet.exitCode);
    EXPECT_TRUE(quiet.trace.empty());
    SetupRun told = RunSetup(folder + "setup.exe", "-r");
    EXPECT_EQ(0u, told.exitCode);
    // Compares the whole trace and not just its boxes: nothing but this one message may have been
    // recorded.
    EXPECT_EQ((Lines{ InfoBox("The service isn't installed; cannot remove it.") }), told.trace);
}

TEST_F(Install, InstallWithoutQuietReportsSuccessAndOpensTheApplet)
{
    std::string folder = Shipped(HelperFile("setup_cap.exe"));
    // Without -q the success is shown in a box. The trace also records the command that opens the
    // applet, with the full path of control in the system folder.
    SetupRun run = RunSetup(folder + "setup.exe", "-i");
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_EQ((Lines{ InfoBox(INSTALLED_OK) }), Filter(run.trace, "box "));
    EXPECT_EQ((Lines{ "run " + SystemDir() + "control tsly.cpl" }), Filter(run.trace, "run "));
    EXPECT_TRUE(WaitServiceState(SERVICE_RUNNING, 5000));
}

TEST_F(Install, UpgradeOverAnOlderRunningBuildKeepsTheConfiguration)
{
    std::string old = Shipped(HelperFile("setup_old.exe"));
    ASSERT_EQ(0u, RunSetup(old + "setup.exe", "-i -q").exitCode);
    ASSERT_TRUE(WaitServiceState(SERVICE_RUNNING, 5000));
    // Makes sure that the old program really is in place; without that, the same comparison with
    // the new folder below would not prove a replacement.
    ASSERT_TRUE(Same(old + "setup.exe", Installed("tsly.exe")));
    // Set between the two runs, so that it can survive only if the upgrade leaves the existing
    // configuration alone.
    ASSERT_TRUE(RegSetText(PARAMS_KEY, "Mail From", "ops@example"));

    std::string folder = Shipped(DistFile("setup.exe"));
    SetupRun run = RunSetup(folder + "setup.exe", "-u -q");
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_TRUE(Same(folder + "setup.exe", Installed("tsly.exe"))) << "the new file was not placed now";
    // The shortened name "tsly" covers tsly.exe, tsly.cpl and tslycfg.exe at once. A pending
    // rename of one of them would mean that the upgrade still depends on a restart.
    for (const auto &p : PendingRenames())
        EXPECT_EQ(std::string::npos, p.first.find(SystemDir() + "tsly")) << p.first;
    EXPECT_TRUE(WaitServiceState(SERVICE_RUNNING, 5000)) << ServiceState();
    EXPECT_EQ(SystemDir() + "tsly.exe", ServiceImage());
    EXPECT_EQ("ops@example", RegText(PARAMS_KEY, "Mail From"));
    EXPECT_EQ("True", RegText(PARAMS_KEY, "ServiceInstalled"));
}

TEST_F(Install, UpgradeWithoutQuietSaysUpgraded)
{
    std::string old = Shipped(HelperFile("setup_old.exe"));
    ASSERT_EQ(0u, RunSetup(old + "setup.exe", "-i -q").exitCode);
    ASSERT_TRUE(WaitServiceState(SERVICE_RUNNING, 5000));
    std::string folder = Shipped(HelperFile("setup_cap.exe"));
    // The capturing build is the new version here, so the success text and the applet command can
    // be read from its trace.
    SetupRun run = RunSetup(folder + "setup.exe", "-u");
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_EQ((Lines{ InfoBox("The service was upgraded successfully and is now running.") }), Filter(run.trace, "box "));
    EXPECT_EQ((Lines{ "run " + SystemDir() + "control tsly.cpl" }), Filter(run.trace, "run "));
    EXPECT_TRUE(WaitServiceState(SERVICE_RUNNING, 5000));
    EXPECT_TRUE(Same(folder + "setup.exe", Installed("tsly.exe")));
}

/* Another program keeps a handle to the old entry: deleted, it stays marked
 * for deletion, and the new entry cannot be created until that handle is
 * closed. Setup says so instead of failing on the creation. */
TEST_F(Install, UpgradeGivesUpWhenTheOldEntryStaysMarkedForDeletion)
{
    std::string old = Shipped(HelperFile("setup_old.exe"));
    ASSERT_EQ(0u, RunSetup(old + "setup.exe", "-i -q").exitCode);
    ASSERT_TRUE(WaitServiceState(SERVICE_RUNNING, 5000));
    SC_HANDLE manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_CONNECT);
    // The right to query the status is enough: any open handle keeps a deleted entry in the
    // database.
    SC_HANDLE kept = manager ? OpenServiceA(manager, "Tessaly", SERVICE_QUERY_STATUS) : NULL;
    ASSERT_TRUE(kept != NULL);

    std::string folder = Shipped(HelperFile("setup_cap.exe"));
    SetupRun run = RunSetup(folder + "setup.exe", "-u -q");
    // Closed after setup has given up but before the checks, since a failing ASSERT would
    // otherwise leave the entry marked and block the clean-up.
    CloseServiceHandle(kept);
    CloseServiceHandle(manager);

    EXPECT_EQ((DWORD)ERROR_SERVICE_MARKED_FOR_DELETE, run.exitCode);
    ASSERT_EQ(1u, run.events.size());
    EXPECT_EQ(FATAL_PREFIX + "The old service entry is still marked for deletion.  Please restart your machine, "
                             "then run setup again. Error 1072. " + Cleaned(SystemText(ERROR_SERVICE_MARKED_FOR_DELETE)),
              run.events[0].text);
    // Setup waits for the entry to disappear before it copies files, so the old program is still
    // the installed one.
    EXPECT_TRUE(Same(old + "setup.exe", Installed("tsly.exe"))) << "nothing of the new version was placed";
}

// Walks through the path where the new program cannot be put in place at once: it is stored under
// another name, its replacement is left to the next boot, and the user is asked for the restart
// and declines.
TEST_F(Install, UpgradeWithTheProgramFileInUseAsksForTheRestart)
{
    std::string old = Shipped(HelperFile("setup_old.exe"));
    ASSERT_EQ(0u, RunSetup(old + "setup.exe", "-i -q").exitCode);
    ASSERT_TRUE(WaitServiceState(SERVICE_RUNNING, 5000));

    /* Another program keeps the installed file open against writers. */
    std::string release = ScratchName("TessalyTestHold");
    // Manual reset and not signalled: once set below, it stays set even if the holder begins to
    // wait later.
    HANDLE releaseEvent = CreateEventA(NULL, TRUE, FALSE, release.c_str());
    std::string command = "\"" + HelperFile("setup_hold.exe") + "\" " + Installed("tsly.exe") + " " + release;
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION holder = {};
    // The command line parameter is not const, so the string's own writable characters are passed
    // instead of c_str().
    ASSERT_TRUE(CreateProcessA(NULL, &command[0], NULL, NULL, FALSE, 0, NULL, NULL, &si, &holder));
    // Setup may start only when the file refuses writers. The probe shares reading and writing
    // itself, so a refusal comes from somebody else's hold on the file. A probe that succeeds is
    // closed at once, or it would be in the way of the next one.
    EXPECT_TRUE(WaitUntil([this] {
        HANDLE f = CreateFileA(Installed("tsly.exe").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               NULL, OPEN_EXISTING, 0, NULL);
        if (f != INVALID_HANDLE_VALUE)
            CloseHandle(f);
        return f == INVALID_HANDLE_VALUE;
    }, 5000));

    std::string folder = Shipped(HelperFile("setup_cap.exe"));
    // The "no" answers the question about the restart, so the machine is not rebooted and the
    // second box follows.
    SetupRun run = RunSetup(folder + "setup.exe", "-u -q", "no");

    SetEvent(releaseEvent);
    // The holder has to be gone before the test ends, because the installed file cannot be cleaned
    // up while it is held. The wait is limited to 10 seconds.
    WaitForSingleObject(holder.hProcess, 10000);
    CloseHandle(holder.hProcess);
    CloseHandle(holder.hThread);
    CloseHandle(releaseEvent);

    EXPECT_EQ(0u, run.exitCode);
    EXPECT_EQ((Lines{ QuestionBox(RESTART_UPGRADE), InfoBox(NOT_COMPLETE) }), Filter(run.trace, "box "));
    EXPECT_TRUE(Filter(run.trace, "run ").empty()) << "no applet before the restart";
    // The capturing build would record a restart in its trace; after "no" there must be none.
    EXPECT_TRUE(Filter(run.trace, "exitwindows").empty());

    /* The new file waits beside the old one; the new entry waits for the boot. */
    EXPECT_TRUE(Same(folder + "setup.exe", Installed("tsly.#xe")));
    bool registered = false;
    // Each pair holds the source and then the target. Both are searched for the path instead of
    // compared with it, since the system stores such paths with a prefix.
    for (const auto &p : PendingRenames())
        if (p.first.find(Installed("tsly.#xe")) != std::string::npos)
            registered = p.second.find(Installed("tsly.exe")) != std::string::npos;
    EXPECT_TRUE(registered) << "no pending replacement of tsly.exe by tsly.#xe";
    // Starting the entry now would run the old program, which is still under the name tsly.exe.
    EXPECT_EQ((DWORD)SERVICE_STOPPED, ServiceState()) << "the new entry must not start the old file";
}

/* The real setup.exe started with no switch shows its dialog; a test
 * answers it and the message boxes that follow. */
class DialogInstall : public Install {
protected:
    // Checks for a display before the base fixture prepares anything, so a skipped test does not
    // do that work.
    void SetUp() override
    {
        if (GetEnvironmentVariableA("DISPLAY", NULL, 0) == 0)
            GTEST_SKIP() << "no display: the dialog tests need Xvfb (scripts/test.sh)";
        Install::SetUp();
    }
    /* Clicks the button, answers the closing box (its text into *box) and
     * returns the exit code. */
    DWORD Choose(const std::string &setupExe, int button, std::string *box,
                 const std::function<void(HWND)> &other = nullptr)
    {
        // Started without waiting for its end, because the dialog has to be answered while the
        // process runs. The exit code is collected by FinishChild at the end.
        Child child = StartChild("\"" + setupExe + "\"");
        HWND dialog = WaitDialogOf(child.pid, "Tessaly Setup", 1005, 10000);
        // EXPECT and not ASSERT, because gtest's fatal checks return without a value and this
        // method returns one. The NULL tests that follow take over that role.
        EXPECT_TRUE(dialog != NULL) << "no setup dialog";
        // When other is given it replaces the click, and button is not used.
        if (dialog && other)
            other(dialog);
        else if (dialog)
            PostMessageA(GetDlgItem(dialog, button), BM_CLICK, 0, 0);
        // A NULL box means that no closing message is expected, as after a cancel. Waiting for one
        // would then cost the full 15 seconds and fail.
        if (box) {
            HWND shown = WaitDialogOf(child.pid, CAPTION, 0xFFFF, 15000);
            EXPECT_TRUE(shown != NULL) << "no closing box";
            if (shown) {
                *box = WindowText(GetDlgItem(shown, 0xFFFF));
                // Posts the command that the OK button would send. Until the box is closed, setup
                // does not come to its end.
                PostMessageA(shown, WM_COMMAND, IDOK, 0);
            }
        }
        return FinishChild(child, 30000);
    }
};

TEST_F(DialogInstall, InstallThenRemoveThroughTheDialog)
{
    std::string folder = Shipped(DistFile("setup.exe"), HelperFile("setup_testcpl.cpl"));
    std::string box;
    // 1001 is the button stored as "&Install"; 1003, used for the removal below, is "&Remove".
    EXPECT_EQ(0u, Choose(folder + "setup.exe", 1001, &box));
    EXPECT_EQ(INSTALLED_OK, box);
    EXPECT_TRUE(WaitServiceState(SERVICE_RUNNING, 5000));
    EXPECT_TRUE(Same(folder + "setup.exe", Installed("tsly.exe")));
    EXPECT_TRUE(Same(folder + "tsly.cpl", Installed("tsly.cpl")));
    EXPECT_TRUE(AppletOpened(10000));

    /* The same version installed: only Remove is offered. */
    box.clear();
    EXPECT_EQ(0u, Choose(folder + "setup.exe", 1003, &box));
    EXPECT_EQ("Service has been stopped and removed.", box);
    // The removal was done by another process, so the test waits for the entry to vanish instead
    // of looking just once.
    EXPECT_TRUE(WaitServiceGone(5000));
    EXPECT_EQ("False", RegText(PARAMS_KEY, "ServiceInstalled"));
}

TEST_F(DialogInstall, UpgradeThroughTheDialog)
{
    std::string old = Shipped(HelperFile("setup_old.exe"));
    ASSERT_EQ(0u, RunSetup(old + "setup.exe", "-i -q").exitCode);
    ASSERT_TRUE(WaitServiceState(SERVICE_RUNNING, 5000));
    ASSERT_TRUE(RegSetText(PARAMS_KEY, "Mail From", "ops@example"));
    std::string folder = Shipped(DistFile("setup.exe"));
    std::string box;
    // The same button 1001 upgrades here, because an older build is installed when the dialog
    // opens.
    EXPECT_EQ(0u, Choose(folder + "setup.exe", 1001, &box));
    EXPECT_EQ("The service was upgraded successfully and is now running.", box);
    EXPECT_TRUE(WaitServiceState(SERVICE_RUNNING, 5000));
    EXPECT_TRUE(Same(folder + "setup.exe", Installed("tsly.exe")));
    EXPECT_EQ("ops@example", RegText(PARAMS_KEY, "Mail From"));
}

// Leaves the dialog in each of the three ways and checks that no entry, program file or registry
// mark appeared. As nothing changes, one shipped folder serves for all rows.
TEST_F(DialogInstall, CancelEscapeAndTheCloseBoxChangeNothing)
{
    std::string folder = Shipped(DistFile("setup.exe"));
    const struct { const char *row; std::function<void(HWND)> act; } cases[] = {
        { "Cancel", [](HWND d) { PostMessageA(GetDlgItem(d, IDCANCEL), BM_CLICK, 0, 0); } },
        { "Escape", [](HWND d) { PostMessageA(d, WM_KEYDOWN, VK_ESCAPE, 0); } },
        { "close box", [](HWND d) { PostMessageA(d, WM_SYSCOMMAND, SC_CLOSE, 0); } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.row);
        // The 0 is not a button: the row's own action is used instead. No closing box may be
        // waited for, as cancelling shows none.
        EXPECT_EQ(0u, Choose(folder + "setup.exe", 0, NULL, c.act));
        EXPECT_EQ(0u, ServiceState());
        EXPECT_FALSE(FileExists(Installed("tsly.exe")));
        // An installation would have written "True" and a removal "False", so the empty text shows
        // that neither was begun.
        EXPECT_EQ("", RegText(PARAMS_KEY, "ServiceInstalled"));
    }
}

} // namespace
