/* Host state: OS classification, switches, paths, setup mode, the run decision. */
#include <gtest/gtest.h>

#include "host/host.h"

#include <string>
#include <vector>

namespace {

// One row: the fields of a version record, then the code and the two flags expected for it.
struct OsCase {
    DWORD platform, major, minor;
    DWORD code;
    BOOL nt, win9x;
};

TEST(HostClassifyOs, RecognisesEachSystemFromItsVersionRecord)
{
    // The rows stand on both sides of each limit. On the Windows platform, 4.0 is OS_WIN95 while
    // 4.10 and 4.90 are OS_WIN98. On NT, 3.51 is the first version with a code: 3.50 gives 0 but
    // still counts as NT. From 5.0 upwards each row gives OS_WIN2000. An unknown platform gives 0
    // and neither flag, whatever its version.
    const OsCase cases[] = {
        { VER_PLATFORM_WIN32_WINDOWS, 4, 0, OS_WIN95, FALSE, TRUE },
        { VER_PLATFORM_WIN32_WINDOWS, 4, 10, OS_WIN98, FALSE, TRUE },
        { VER_PLATFORM_WIN32_WINDOWS, 4, 90, OS_WIN98, FALSE, TRUE },
        { VER_PLATFORM_WIN32_NT, 3, 51, OS_NT351, TRUE, FALSE },
        { VER_PLATFORM_WIN32_NT, 3, 60, OS_NT351, TRUE, FALSE },
        { VER_PLATFORM_WIN32_NT, 3, 50, 0, TRUE, FALSE },
        { VER_PLATFORM_WIN32_NT, 3, 10, 0, TRUE, FALSE },
        { VER_PLATFORM_WIN32_NT, 2, 99, 0, TRUE, FALSE },
        { VER_PLATFORM_WIN32_NT, 4, 0, OS_NT4, TRUE, FALSE },
        { VER_PLATFORM_WIN32_NT, 5, 0, OS_WIN2000, TRUE, FALSE },
        { VER_PLATFORM_WIN32_NT, 6, 1, OS_WIN2000, TRUE, FALSE },
        { VER_PLATFORM_WIN32_NT, 10, 0, OS_WIN2000, TRUE, FALSE },
        { VER_PLATFORM_WIN32s, 3, 11, 0, FALSE, FALSE },
        { 7, 5, 0, 0, FALSE, FALSE },
    };
    for (const OsCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "platform " << c.platform << " version " << c.major << "." << c.minor);
        OSVERSIONINFOA v = {};
        v.dwOSVersionInfoSize = sizeof v;
        v.dwPlatformId = c.platform;
        v.dwMajorVersion = c.major;
        v.dwMinorVersion = c.minor;
        // 7 is neither TRUE nor FALSE, so a flag that the function failed to write would be
        // noticed.
        BOOL nt = 7, win9x = 7;
        EXPECT_EQ(c.code, HostClassifyOs(&v, &nt, &win9x));
        EXPECT_EQ(c.nt, nt);
        EXPECT_EQ(c.win9x, win9x);
    }
}

TEST(HostRefusalList, NamesTheSupportedSystemsJoinedByOr)
{
    // The old content shows that the list replaces what is in the buffer and is not appended to
    // it.
    char list[MAX_PATH] = "garbage";
    HostRefusalList(list);
    EXPECT_STREQ("NT 3.51, NT 4 or Windows 2000", list);
}

// The flags are listed in the order in which the test compares them; the program name is not part
// of args.
struct SwitchCase {
    std::vector<const char *> args;   /* after the program name */
    BOOL quiet, foreground, install, remove, version, upgrade;
};

TEST(HostParseSwitches, SetsTheFlagOfEachListedSwitch)
{
    // A switch is a dash or slash followed by the whole word or its first letter, in either case.
    // Partial words such as "-fore" and "-inf" set nothing, and neither does a doubled dash. An
    // unknown argument does not end the parsing: in the row with "x", the "/v" after it still
    // counts.
    const SwitchCase cases[] = {
        { {}, 0, 0, 0, 0, 0, 0 },
        { { "-q" }, 1, 0, 0, 0, 0, 0 },
        { { "-Q" }, 1, 0, 0, 0, 0, 0 },
        { { "/quiet" }, 1, 0, 0, 0, 0, 0 },
        { { "/QUIET" }, 1, 0, 0, 0, 0, 0 },
        { { "q" }, 0, 0, 0, 0, 0, 0 },
        { { "quiet" }, 0, 0, 0, 0, 0, 0 },
        { { "-x" }, 0, 0, 0, 0, 0, 0 },
        { { "-" }, 0, 0, 0, 0, 0, 0 },
        { { "" }, 0, 0, 0, 0, 0, 0 },
        { { "-f" }, 0, 1, 0, 0, 0, 0 },
        { { "/Foreground" }, 0, 1, 0, 0, 0, 0 },
        { { "-fore" }, 0, 0, 0, 0, 0, 0 },
        { { "-i" }, 0, 0, 1, 0, 0, 0 },
        { { "-install" }, 0, 0, 1, 0, 0, 0 },
        { { "-r" }, 0, 0, 0, 1, 0, 0 },
        { { "/remove" }, 0, 0, 0, 1, 0, 0 },
        { { "-v" }, 0, 0, 0, 0, 1, 0 },
        { { "-version" }, 0, 0, 0, 0, 1, 0 },
        { { "-info" }, 0, 0, 0, 0, 1, 0 },
        { { "/INFO" }, 0, 0, 0, 0, 1, 0 },
        { { "-inf" }, 0, 0, 0, 0, 0, 0 },
        { { "-u" }, 0, 0, 0, 0, 0, 1 },
        { { "-upgrade" }, 0, 0, 0, 0, 0, 1 },
        { { "--q" }, 0, 0, 0, 0, 0, 0 },
        { { "-q", "-r", "x", "/v" }, 1, 0, 0, 1, 1, 0 },
        { { "/u", "/i", "-f" }, 0, 1, 1, 0, 0, 1 },
    };
    for (const SwitchCase &c : cases) {
        std::string label;
        for (const char *a : c.args)
            label += std::string("[") + a + "]";
        SCOPED_TRACE(label);
        // HostState is shared by the whole process, so a flag set by an earlier row could
        // otherwise pass for a result of this one.
        ZeroMemory(&HostState, sizeof HostState);
        std::vector<char *> argv;
        // The parser skips the first entry as the program name, so a placeholder has to stand
        // there.
        argv.push_back((char *)"tsly.exe");
        for (const char *a : c.args)
            argv.push_back((char *)a);
        HostParseSwitches((int)argv.size(), argv.data());
        EXPECT_EQ(c.quiet, HostState.Quiet);
        EXPECT_EQ(c.foreground, HostState.Foreground);
        EXPECT_EQ(c.install, HostState.InstallSwitch);
        EXPECT_EQ(c.remove, HostState.RemoveSwitch);
        EXPECT_EQ(c.version, HostState.VersionSwitch);
        EXPECT_EQ(c.upgrade, HostState.UpgradeSwitch);
    }
}

TEST(HostParseSwitches, IgnoresTheProgramNameItself)
{
    ZeroMemory(&HostState, sizeof HostState);
    // The name itself looks like a switch, but with a count of 1 there is no argument to parse.
    char *argv[] = { (char *)"-q" };
    HostParseSwitches(1, argv);
    EXPECT_FALSE(HostState.Quiet);
}

TEST(HostAddBackslash, EndsEveryDirectoryInExactlyOneBackslash)
{
    // An existing backslash is not doubled, and even the empty string receives one.
    const struct { const char *in, *out; } cases[] = {
        { "C:\\WINNT", "C:\\WINNT\\" },
        { "C:\\", "C:\\" },
        { "", "\\" },
        { "c:\\a\\b\\", "c:\\a\\b\\" },
        { "rel", "rel\\" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        char dir[MAX_PATH];
        lstrcpyA(dir, c.in);
        HostAddBackslash(dir);
        EXPECT_STREQ(c.out, dir);
    }
}

TEST(HostAddBackslash, NeverWritesPastAFullBuffer)
{
    char dir[MAX_PATH + 1];
    memset(dir, 'a', sizeof dir);
    // Leaves a string of MAX_PATH - 1 letters, that is 259, with its end at index 259. One more
    // character would push the end to index 260, where the 'Z' stands guard, so the function has
    // to leave the string as it is.
    dir[MAX_PATH - 1] = '\0';
    dir[MAX_PATH] = 'Z';
    HostAddBackslash(dir);
    EXPECT_EQ(MAX_PATH - 1, lstrlenA(dir));
    EXPECT_EQ('Z', dir[MAX_PATH]);
}

TEST(HostLowerAscii, LowersAsciiLettersOnly)
{
    // The two bytes above 127 must stay as they are, and so must @, [, ` and {, which are the
    // direct neighbours of A, Z, a and z in ASCII and would reveal a range that is one too wide.
    char text[] = "C:\\WinNT\\System32\\TSLY.EXE \xC4\xD6 _@[`{";
    HostLowerAscii(text);
    EXPECT_STREQ("c:\\winnt\\system32\\tsly.exe \xC4\xD6 _@[`{", text);
}

TEST(HostSplitModulePath, SplitsAtTheLastBackslash)
{
    char current[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, current);
    std::string currentDir = current;
    // A root directory already ends in a backslash; other directories do not.
    if (currentDir.back() != '\\')
        currentDir += '\\';
    // A path without a backslash is taken to lie in the current directory, and the empty path
    // gives that directory with an empty name.
    const struct { const char *path; std::string dir, name; } cases[] = {
        { "C:\\Windows\\System32\\TSLY.EXE", "C:\\Windows\\System32\\", "TSLY.EXE" },
        { "C:\\setup.exe", "C:\\", "setup.exe" },
        { "tsly.exe", currentDir, "tsly.exe" },
        { "", currentDir, "" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        char dir[MAX_PATH] = "x", name[MAX_PATH] = "x";
        HostSplitModulePath(c.path, dir, name);
        EXPECT_EQ(c.dir, dir);
        EXPECT_EQ(c.name, name);
    }
}

TEST(HostSplitModulePath, KeepsATooLongDirectoryWithinItsBuffer)
{
    // The directory part is 3 + 400 + 1 = 404 characters long, well beyond MAX_PATH. It must be
    // cut to fit and still end in a backslash, while the name comes through whole.
    std::string path = "C:\\" + std::string(400, 'd') + "\\tsly.exe";
    char dir[MAX_PATH + 8], name[MAX_PATH];
    memset(dir, 'Z', sizeof dir);
    HostSplitModulePath(path.c_str(), dir, name);
    EXPECT_LT(lstrlenA(dir), MAX_PATH);
    EXPECT_EQ('\\', dir[lstrlenA(dir) - 1]);
    EXPECT_STREQ("tsly.exe", name);
}

// Written out here instead of calling HostLowerAscii, so that the expected values do not depend on
// the code under test.
std::string Lower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return s;
}

// Independent of HostAddBackslash for the same reason as Lower.
std::string WithBackslash(std::string s)
{
    if (s.empty() || s.back() != '\\')
        s += '\\';
    return s;
}

TEST(HostGather, FillsPathsCaptionAndSystemFromThisProcess)
{
    HostState.Quiet = TRUE;   /* gathering clears what was there */
    HostGather((HINSTANCE)GetModuleHandleA(NULL));

    char windows[MAX_PATH], system[MAX_PATH], module[MAX_PATH];
    GetWindowsDirectoryA(windows, MAX_PATH);
    GetSystemDirectoryA(system, MAX_PATH);
    GetModuleFileNameA(NULL, module, MAX_PATH);
    // The process's own module path is the source for both the expected directory and the expected
    // name; the directory keeps the backslash at cut, the name starts right after it.
    std::string path = Lower(module);
    size_t cut = path.rfind('\\');

    EXPECT_EQ((HINSTANCE)GetModuleHandleA(NULL), HostState.Instance);
    EXPECT_STREQ("Tessaly 1.2.b.19990915", HostState.Caption);
    EXPECT_EQ(WithBackslash(Lower(windows)), HostState.WindowsDir);
    EXPECT_EQ(WithBackslash(Lower(system)), HostState.SystemDir);
    // BinaryPath names the place of the installed program in the system directory, not the file
    // that is running, which ModuleDir and ModuleName describe.
    EXPECT_EQ(WithBackslash(Lower(system)) + "tsly.exe", HostState.BinaryPath);
    EXPECT_EQ(path.substr(0, cut + 1), HostState.ModuleDir);
    EXPECT_EQ(path.substr(cut + 1), HostState.ModuleName);
    EXPECT_FALSE(HostState.Quiet);

    OSVERSIONINFOA v = {};
    v.dwOSVersionInfoSize = sizeof v;
    // The system may report a version adapted to the program, so the expected values come from the
    // same call in the same process and not from fixed numbers.
    GetVersionExA(&v);
    EXPECT_EQ(v.dwMajorVersion, HostState.OsVersion.dwMajorVersion);
    EXPECT_EQ(v.dwPlatformId, HostState.OsVersion.dwPlatformId);
    /* Wine and every later Windows report NT 5 or above. */
    ASSERT_EQ((DWORD)VER_PLATFORM_WIN32_NT, v.dwPlatformId);
    ASSERT_GE(v.dwMajorVersion, 5u);
    EXPECT_EQ((DWORD)OS_WIN2000, HostState.OsCode);
    // OS_SUPPORTED is a mask, so a system counts as supported when its code shares a bit with it.
    EXPECT_NE(0u, HostState.OsCode & OS_SUPPORTED);
    EXPECT_TRUE(HostState.IsNT);
    EXPECT_FALSE(HostState.IsWin9x);
}

TEST(HostSetSetupMode, OnlyTheNameSetupExeSelectsSetup)
{
    // The comparison takes the whole name without regard to case; a missing letter, a second
    // extension or a letter in front is enough to fail it.
    const struct { const char *name; BOOL setup; } cases[] = {
        { "setup.exe", TRUE }, { "SETUP.EXE", TRUE }, { "Setup.Exe", TRUE },
        { "tsly.exe", FALSE }, { "setup.ex", FALSE }, { "setup.exe.exe", FALSE },
        { "xsetup.exe", FALSE }, { "", FALSE },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ZeroMemory(&HostState, sizeof HostState);
        lstrcpyA(HostState.ModuleName, c.name);
        HostSetSetupMode();
        EXPECT_EQ(c.setup, HostState.SetupMode);
    }
}

/* The run decision: one row per situation, named by its flags. */
struct DecideCase {
    const char *flags;   /* letters: s setup mode, n installed, a already running,
                            r i v u f q the switches */
    int rule;
    int setup;           /* HostDecideSetup, for rule 6 rows */
};

// Builds a state from zero, one flag per letter, in any order. A letter that is not listed is
// skipped without notice, so a typing error in a row would go undetected.
HOST_STATE StateFrom(const char *flags)
{
    HOST_STATE s = {};
    for (const char *p = flags; *p; p++) {
        switch (*p) {
        case 's': s.SetupMode = TRUE; break;
        case 'n': s.Installed = TRUE; break;
        case 'a': s.AlreadyRunning = TRUE; break;
        case 'r': s.RemoveSwitch = TRUE; break;
        case 'i': s.InstallSwitch = TRUE; break;
        case 'v': s.VersionSwitch = TRUE; break;
        case 'u': s.UpgradeSwitch = TRUE; break;
        case 'f': s.Foreground = TRUE; break;
        case 'q': s.Quiet = TRUE; break;
        }
    }
    return s;
}

TEST(HostDecide, TriesTheRulesInOrder)
{
    // Remove comes first, then version. Installed but not running means service, unless setup mode
    // or foreground is set; running but not installed means reboot. Foreground is next, and the
    // rest goes to setup. There upgrade wins over install, and setup mode without either gives the
    // dialog. "nai" passes the service rule because it is running and the reboot rule because it
    // is installed, then reaches setup and gives install.
    const DecideCase cases[] = {
        { "r", HOST_RULE_REMOVE, 0 },
        { "rv", HOST_RULE_REMOVE, 0 },            /* -r with -v removes */
        { "rqn", HOST_RULE_REMOVE, 0 },
        { "rsnaf", HOST_RULE_REMOVE, 0 },
        { "vi", HOST_RULE_VERSION, 0 },           /* -v with -i: only the version box */
        { "vn", HOST_RULE_VERSION, 0 },
        { "vsa", HOST_RULE_VERSION, 0 },
        { "n", HOST_RULE_SERVICE, 0 },            /* started by the service manager */
        { "nq", HOST_RULE_SERVICE, 0 },
        { "ni", HOST_RULE_SERVICE, 0 },
        { "nu", HOST_RULE_SERVICE, 0 },
        { "a", HOST_RULE_REBOOT, 0 },             /* removed, still running */
        { "af", HOST_RULE_REBOOT, 0 },
        { "ai", HOST_RULE_REBOOT, 0 },
        { "asi", HOST_RULE_REBOOT, 0 },
        { "nf", HOST_RULE_FOREGROUND, 0 },
        { "naf", HOST_RULE_FOREGROUND, 0 },
        { "f", HOST_RULE_FOREGROUND, 0 },
        { "sf", HOST_RULE_FOREGROUND, 0 },
        { "s", HOST_RULE_SETUP, HOST_SETUP_DIALOG },
        { "sn", HOST_RULE_SETUP, HOST_SETUP_DIALOG },
        { "snq", HOST_RULE_SETUP, HOST_SETUP_DIALOG },
        { "u", HOST_RULE_SETUP, HOST_SETUP_UPGRADE },
        { "su", HOST_RULE_SETUP, HOST_SETUP_UPGRADE },
        { "snui", HOST_RULE_SETUP, HOST_SETUP_UPGRADE },
        { "nau", HOST_RULE_SETUP, HOST_SETUP_UPGRADE },
        { "i", HOST_RULE_SETUP, HOST_SETUP_INSTALL },
        { "nai", HOST_RULE_SETUP, HOST_SETUP_INSTALL },
        { "", HOST_RULE_SETUP, HOST_SETUP_INSTALL },   /* not installed, nothing asked */
        { "q", HOST_RULE_SETUP, HOST_SETUP_INSTALL },
        { "na", HOST_RULE_SETUP, HOST_SETUP_UNKNOWN },  /* by hand while the service runs */
        { "naq", HOST_RULE_SETUP, HOST_SETUP_UNKNOWN },
        { "sna", HOST_RULE_SETUP, HOST_SETUP_DIALOG },
    };
    for (const DecideCase &c : cases) {
        SCOPED_TRACE(std::string("flags \"") + c.flags + "\"");
        HOST_STATE s = StateFrom(c.flags);
        EXPECT_EQ(c.rule, HostDecide(&s));
        // The setup column means something only for this rule; the other rows carry 0 there, which
        // is not compared.
        if (c.rule == HOST_RULE_SETUP) {
            EXPECT_EQ(c.setup, HostDecideSetup(&s));
        }
    }
}

TEST(HostDecideSetup, TheDialogsChoiceLeadsToItsAction)
{
    /* The dialog sets exactly one action switch; the remove row is reached
     * only this way. */
    const DecideCase cases[] = {
        { "si", 0, HOST_SETUP_INSTALL }, { "sni", 0, HOST_SETUP_INSTALL },
        { "su", 0, HOST_SETUP_UPGRADE }, { "snu", 0, HOST_SETUP_UPGRADE },
        { "sr", 0, HOST_SETUP_REMOVE },  { "snr", 0, HOST_SETUP_REMOVE },
    };
    // HostDecideSetup is called directly because HostDecide would take "sr" to its remove rule
    // before setup was reached. The rule column is therefore 0 and not read.
    for (const DecideCase &c : cases) {
        SCOPED_TRACE(std::string("flags \"") + c.flags + "\"");
        HOST_STATE s = StateFrom(c.flags);
        EXPECT_EQ(c.setup, HostDecideSetup(&s));
    }
}

} // namespace
