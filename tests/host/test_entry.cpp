/*
 * The entry in processes started by hand: host_svc.exe (the real entry with
 * the test application), with and without the service "Tessaly" installed
 * and running, under several names and system versions. Message boxes are
 * recorded by a substitute that answers them at once.
 */
#include "svcfixture.h"

#include "diag/diag.h"
#include "host/host.h"
#include "testutil.h"

#include <cstdio>

namespace {

// A recorded box is one trace line: a number, the caption, a bar, then the text. The tests append
// the text they expect to this start.
const std::string INFO = "box 40040 Tessaly 1.2.b.19990915|";
const std::string QUESTION = "box 40024 Tessaly 1.2.b.19990915|";

// Turns line breaks into visible backslash sequences, so that a text of several lines can be
// compared with a single trace line. For example "a", CR, LF, "b" becomes the six characters
// a\r\nb.
std::string Escaped(const std::string &text)
{
    std::string out;
    for (char c : text)
        out += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

// Adds to the service fixture what these tests leave outside it: renamed copies, their
// directories, version keys and a mutex. Each is noted in a member when it is made, so TearDown
// removes it even if an assertion ends the test early.
class Entry : public ServiceFixture {
protected:
    std::vector<std::string> copies;
    std::vector<std::string> dirs;
    std::vector<std::string> versionKeys;
    // Stands for another running instance; NULL while none is simulated.
    HANDLE mutex = NULL;

    void TearDown() override
    {
        // Files go before directories, since RemoveDirectoryA takes only an empty one.
        for (const std::string &c : copies)
            DeleteFileA(c.c_str());
        for (const std::string &d : dirs)
            RemoveDirectoryA(d.c_str());
        for (const std::string &k : versionKeys)
            RegDeleteTreeA(HKEY_CURRENT_USER, k.c_str());
        if (mutex)
            CloseHandle(mutex);
        // The override replaces the base method, so it has to be called for the service, the test
        // key and the trace files to be cleaned up as well.
        ServiceFixture::TearDown();
    }

    /* A copy of the test service under another name, in a directory of its own. */
    std::string CopyAs(const std::string &name, const char *wineVersion = NULL)
    {
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        // A directory per copy keeps names apart that differ only in case, such as SETUP.EXE and
        // setup.exe, which would be the same file in one directory.
        std::string dir = std::string(temp) + ScratchName("tslyentry");
        CreateDirectoryA(dir.c_str(), NULL);
        dirs.push_back(dir);
        std::string path = dir + "\\" + name;
        // A function that returns a value cannot use ASSERT, so a failed copy is recorded here and
        // the path is returned all the same.
        EXPECT_TRUE(CopyFileA(SvcExePath().c_str(), path.c_str(), FALSE)) << GetLastError();
        copies.push_back(path);
        if (wineVersion) {
            // Wine looks up settings under AppDefaults by the bare file name of the program, and
            // the Version value there sets which Windows it reports to it. The key belongs to the
            // user, not to this test, hence the note for TearDown.
            std::string key = "Software\\Wine\\AppDefaults\\" + name;
            HKEY k;
            EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, NULL, 0, KEY_ALL_ACCESS,
                                                     NULL, &k, NULL));
            RegSetValueExA(k, "Version", 0, REG_SZ, (const BYTE *)wineVersion, (DWORD)strlen(wineVersion) + 1);
            RegCloseKey(k);
            versionKeys.push_back(key);
        }
        return path;
    }

    Lines Boxes() const { return TraceFilter(Trace(), "box "); }
};

// The caption shows up twice: once in INFO as the box title and once as the first line of the
// text. Only the text needs escaping.
std::string VersionBox()
{
    return INFO + Escaped(std::string("Tessaly 1.2.b.19990915\r\n") + TSLY_NOTICE + "\r\n\r\n" + TSLY_SUPPORT);
}

/* Not installed: what each command line leads to. */
TEST_F(Entry, WithoutTheServiceEachCommandLineGetsItsAnswer)
{
    // Hooks are compared in order. Most rows see only hook 6; the foreground run adds hook 0 and
    // hook 5 once its box is answered. With "-r -q" the quiet switch removes the box but not the
    // hook. The rows with mutexHeld look like a service that was removed while its process still
    // runs, so both "-f" and "-i" get the restart message.
    const struct { std::string args; bool mutexHeld; Lines boxes; Lines hooks; } cases[] = {
        { "-v -i", false, { VersionBox() }, { "hook 6" } },
        { "/info", false, { VersionBox() }, { "hook 6" } },
        { "-r", false, { INFO + "The service isn't installed; cannot remove it." }, { "hook 6" } },
        { "-r -q", false, {}, { "hook 6" } },
        { "-r -v", false, { INFO + "The service isn't installed; cannot remove it." }, { "hook 6" } },
        { "-u", false, { INFO + "Please use the SETUP program to upgrade the service." }, { "hook 6" } },
        { "", false, { QUESTION + "Tessaly is not installed.  Would you like to install it now?" }, { "hook 6" } },
        { "-f", false, { "box 40 Tessaly 1.2.b.19990915|Service running in foreground.  Click OK to terminate." },
          { "hook 6", "hook 0", "hook 5" } },
        { "-f", true, { INFO + "The service was recently removed, but you have not rebooted since then.  "
                               "Please restart your machine, then try again." }, { "hook 6" } },
        { "-i", true, { INFO + "The service was recently removed, but you have not rebooted since then.  "
                               "Please restart your machine, then try again." }, { "hook 6" } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("args [" + c.args + "]" + (c.mutexHeld ? " with another instance" : ""));
        // Programs append to the trace, so without this the boxes and hooks of earlier rows would
        // be counted again. The event file can stay, as no row expects an event.
        DeleteFileA(traceFile.c_str());
        // The program tells another instance by this mutex name, so holding it here is enough to
        // pose as one.
        if (c.mutexHeld)
            mutex = CreateMutexA(NULL, FALSE, "Tessaly");
        EXPECT_EQ(0u, RunByHand(c.args));
        if (mutex)
            CloseHandle(mutex);
        // Reset so that neither the next row nor TearDown closes the handle a second time.
        mutex = NULL;
        EXPECT_EQ(c.boxes, Boxes());
        EXPECT_EQ(c.hooks, Hooks());
        EXPECT_TRUE(Events().empty());
    }
}

// The recorded answer to the question box is set to Yes through the test key, which leads from the
// box to hook 1 and then to the fatal event. The exit code is still 0, because this fatal stop
// carries no error code.
TEST_F(Entry, QuestionAnsweredYesRunsTheInstallation)
{
    /* host_svc.exe has no tsly.cpl beside it: the installation places the
     * program under its own name, then stops at the missing applet. */
    char system[MAX_PATH];
    GetSystemDirectoryA(system, MAX_PATH);
    const std::string placed = std::string(system) + "\\host_svc.exe";
    // Cuts after the last backslash and keeps it: "C:\t\host_svc.exe" gives "C:\t\". The result is
    // lowered below because the host keeps its own module directory in lower case, and the event
    // quotes that form.
    std::string dir = SvcExePath().substr(0, SvcExePath().rfind('\\') + 1);
    for (char &c : dir)
        c = (char)tolower((unsigned char)c);
    SetConfig("Answer", IDYES);
    EXPECT_EQ(0u, RunByHand(""));
    Lines boxes = Boxes();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(QUESTION + "Tessaly is not installed.  Would you like to install it now?", boxes[0]);
    EXPECT_EQ((Lines{ "hook 6", "hook 1" }), Hooks());
    std::vector<CapturedEvent> events = Events();
    ASSERT_EQ(1u, events.size());
    // The two full stops are intended: the message ends in one, and the fatal report adds its own.
    EXPECT_EQ(FATAL_PREFIX + "File " + dir + "tsly.cpl not found..", events[0].text);
    EXPECT_TRUE(FileExists(placed));
    // The system directory is outside what the fixture cleans up, so the placed program is removed
    // here.
    DeleteFileA(placed.c_str());
}

TEST_F(Entry, SetupExeUnderAnyCaseShowsTheSetupDialog)
{
    /* host_svc.exe carries no dialog resource: the dialog cannot be shown,
     * which is fatal, not a silent cancel. */
    const std::string noDialog = FATAL_PREFIX + "Cannot show the setup dialog. Error 1812. " +
                                 Cleaned(SystemText(ERROR_RESOURCE_DATA_NOT_FOUND));
    // The last row is the control: the same program under an ordinary name asks the installation
    // question, which shows that the file name alone brings up the dialog.
    const struct { const char *name; DWORD exitCode; std::string event; Lines boxes; } cases[] = {
        { "SETUP.EXE", ERROR_RESOURCE_DATA_NOT_FOUND, noDialog, {} },
        { "setup.exe", ERROR_RESOURCE_DATA_NOT_FOUND, noDialog, {} },
        { "tslycopy.exe", 0, "", { QUESTION + "Tessaly is not installed.  Would you like to install it now?" } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DeleteFileA(traceFile.c_str());
        DeleteFileA(eventFile.c_str());
        EXPECT_EQ(c.exitCode, RunByHand("", CopyAs(c.name)));
        EXPECT_EQ(c.boxes, Boxes());
        std::vector<CapturedEvent> events = Events();
        EXPECT_EQ(c.event.empty() ? 0u : 1u, events.size());
        // A missing event has already been reported by the size check; the second condition keeps
        // events[0] from being read in that case.
        if (!c.event.empty() && !events.empty()) {
            EXPECT_EQ(c.event, events[0].text);
        }
    }
}

TEST_F(Entry, UnsupportedSystemsAreRefusedBeforeAnythingElse)
{
    /* On Windows 95/98 reports go to the log file beside the installed image. */
    char system[MAX_PATH];
    GetSystemDirectoryA(system, MAX_PATH);
    const std::string logFile = std::string(system) + "\\tsly.log";
    const std::string refusal = FATAL_PREFIX + "Sorry, this program requires NT 3.51, NT 4 or Windows 2000.";
    // Presence and length are noted before the first run, so that the end of the test can put the
    // file back.
    const bool logExisted = FileExists(logFile);
    const size_t logSize = ReadWholeFile(logFile).size();
    const struct { const char *version; bool refused; } cases[] = {
        { "win95", true }, { "win98", true }, { "nt351", false }, { "nt40", false }, { "win2k", false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.version);
        DeleteFileA(traceFile.c_str());
        DeleteFileA(eventFile.c_str());
        size_t logBefore = ReadWholeFile(logFile).size();
        // Each version gets its own file name, such as tslywin95.exe, so that a version key
        // applies to one copy only.
        std::string exe = CopyAs(std::string("tsly") + c.version + ".exe", c.version);
        // The switches give an accepted system something to do, so a refusal that came too late
        // would show in the trace. The exit code is 0 either way and cannot tell the two apart.
        EXPECT_EQ(0u, RunByHand("-v -r -f", exe));
        std::string logged = ReadWholeFile(logFile);
        // Looks only at what this run appended: with 100 bytes before and 180 after, the last 80
        // are kept. A file that did not grow gives an empty string.
        logged = logged.size() > logBefore ? logged.substr(logBefore) : "";
        if (c.refused) {
            EXPECT_NE(std::string::npos, logged.find("ERROR: " + refusal + "\r\n")) << logged;
            EXPECT_TRUE(Events().empty());
            EXPECT_TRUE(Trace().empty());   /* no hook, no box: nothing else happened */
        } else {
            EXPECT_EQ(std::string::npos, logged.find(refusal));
            EXPECT_TRUE(Events().empty());
            EXPECT_EQ((Lines{ "hook 6" }), Hooks());
        }
    }
    /* Leave the system's log file as it was. */
    if (!logExisted) {
        DeleteFileA(logFile.c_str());
    } else {
        HANDLE f = CreateFileA(logFile.c_str(), GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
        if (f != INVALID_HANDLE_VALUE) {
            // Opening an existing file does not shorten it, so the old length is sought and the
            // end set there. That cuts off the lines added by this test and leaves the earlier
            // ones.
            SetFilePointer(f, (LONG)logSize, NULL, FILE_BEGIN);
            SetEndOfFile(f);
            CloseHandle(f);
        }
    }
}

TEST_F(Entry, FailingInitHookIsFatalWithItsError)
{
    // The error set here comes back three times: as exit code, as number in the event and as the
    // system's text for it. The hook's message brings its own full stop, hence the double one.
    SetConfig("FailInit", ERROR_ACCESS_DENIED);
    EXPECT_EQ((DWORD)ERROR_ACCESS_DENIED, RunByHand("-v"));
    std::vector<CapturedEvent> events = Events();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(FATAL_PREFIX + "Service startup error.. Error 5. " + Cleaned(SystemText(5)), events[0].text);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(Entry, ForegroundStartFailureIsFatal)
{
    SetConfig("FailStart", ERROR_FILE_NOT_FOUND);
    EXPECT_EQ((DWORD)ERROR_FILE_NOT_FOUND, RunByHand("-f"));
    std::vector<CapturedEvent> events = Events();
    // Two events in a fixed order: the hook reports its own failure first, then the entry turns it
    // into the fatal stop with the same error as exit code.
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ("Test application could not start.  " + Cleaned(SystemText(ERROR_FILE_NOT_FOUND)),
              events[0].text) << "the start hook's own report";
    EXPECT_EQ(FATAL_PREFIX + "Could not run service in foreground. Error 2. " + Cleaned(SystemText(2)),
              events[1].text);
    EXPECT_TRUE(Boxes().empty());
}

/* Installed and running: the service holds the mutex. */
TEST_F(Entry, WhileTheServiceRunsByHandStartsAreAnswered)
{
    Install();
    StartRunning();
    // Expected when the program is started by hand without switches while the service is installed
    // and running, the situation that HostDecideSetup answers with HOST_SETUP_UNKNOWN.
    const std::string diagnostics =
        FATAL_PREFIX + "\r\n\r\nPlease contact Tech Support\r\n\r\n" + TSLY_SUPPORT +
        "\r\nStartup diagnostics = 011. Error 1066. " + Cleaned(SystemText(ERROR_SERVICE_SPECIFIC_ERROR));
    // "-x" is not a known switch and sets no flag, so it ends as a fatal report like the empty
    // command line, but with exit code 0 and the offending argument in the text.
    const struct { std::string args; DWORD exitCode; std::string event; Lines boxes; } cases[] = {
        { "", ERROR_SERVICE_SPECIFIC_ERROR, diagnostics, {} },
        { "-x", 0, FATAL_PREFIX + "\r\n\r\nUnknown command-line parameter - \"-x\" - please consult the "
                   "program's documentation at " TSLY_DOCS_URL ".", {} },
        { "-f", 0, "", { INFO + "The program is already running as a service." } },
        { "-i", 0, "", { INFO + "Service is already installed." } },
        { "-i -q", 0, "", {} },
        { "-v", 0, "", { VersionBox() } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("args [" + c.args + "]");
        DeleteFileA(eventFile.c_str());
        // The running service writes to the same trace, so the file is not deleted between rows;
        // the length before the run marks where the new lines begin.
        Lines before = Trace();
        EXPECT_EQ(c.exitCode, RunByHand(c.args));
        std::vector<CapturedEvent> events = Events();
        if (c.event.empty()) {
            EXPECT_TRUE(events.empty());
        } else {
            ASSERT_EQ(1u, events.size());
            EXPECT_EQ(c.event, events[0].text);
        }
        Lines after = Trace();
        // With 4 lines before and 6 after, the last 2 remain. The minimum keeps the start inside
        // the vector if the trace should have become shorter.
        Lines added(after.begin() + std::min(before.size(), after.size()), after.end());
        EXPECT_EQ(c.boxes, TraceFilter(added, "box "));
        EXPECT_EQ((Lines{ "hook 6" }), TraceFilter(added, "hook "));
    }
    /* None of this touched the running service. */
    SERVICE_STATUS status;
    // A short limit is enough, because the service is expected to be in this state already.
    EXPECT_TRUE(WaitState(SERVICE_RUNNING, 100, &status));
}

/* Installed but stopped, started by hand: it takes itself for the service,
 * and the dispatcher cannot connect (Wine gives up after about 10 s). */
TEST_F(Entry, ByHandWhileTheServiceIsStoppedWarnsThatTheManagerIsUnreachable)
{
    // Installed but not started: the entry exists and the mutex is free, which is the combination
    // that sends the program to the dispatcher.
    Install();
    EXPECT_EQ(0u, RunByHand(""));
    EXPECT_EQ((Lines{ "box 40030 Tessaly 1.2.b.19990915|Could not connect to the service control manager.  "
                      "Use Control Panel to start the service." }),
              Boxes());
    EXPECT_EQ((Lines{ "hook 6" }), Hooks());   /* no service main, no start */
    EXPECT_TRUE(Statuses().empty());
    EXPECT_TRUE(Events().empty());
    SERVICE_STATUS status;
    EXPECT_TRUE(WaitState(SERVICE_STOPPED, 100, &status));
}

// Calls the probe inside the test process. A first instance keeps the mutex handle in kssState; a
// later one sets AlreadyRunning and holds none. Both rows end in kssCleanup, after which the name
// must be free for the next row.
TEST(ProbeRunning, OnlyTheFirstInstanceKeepsTheMutex)
{
    const struct { bool other; BOOL running; } cases[] = { { false, FALSE }, { true, TRUE } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.other ? "another instance" : "first instance");
        HANDLE other = c.other ? CreateMutexA(NULL, FALSE, "Tessaly") : NULL;
        ProbeRunning();
        EXPECT_EQ(c.running, HostState.AlreadyRunning);
        EXPECT_EQ(!c.running, kssState.InstanceMutex != NULL);
        kssCleanup(0);
        EXPECT_TRUE(kssState.InstanceMutex == NULL);
        if (other)
            CloseHandle(other);
        /* Once closed, the name is free again. */
        HANDLE probe = CreateMutexA(NULL, FALSE, "Tessaly");
        // CreateMutexA also succeeds when the name exists and returns a handle to the existing
        // mutex; only the last error shows the difference, so it has to be read before another
        // call changes it.
        EXPECT_NE((DWORD)ERROR_ALREADY_EXISTS, GetLastError());
        CloseHandle(probe);
    }
}

} // namespace
