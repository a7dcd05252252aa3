/*
 * The version rule of file placement, the staging names, and a target in
 * use: files with chosen version resources in scratch folders standing for
 * the setup folder and the system directory.
 */
#include "setuputil.h"

#include "host/host.h"
#include "setup/setup.h"
#include "testutil.h"

namespace {

std::string Lower(std::string text)
{
    // tolower is defined only for unsigned char values and EOF, so a byte above 127 has to be cast
    // before the call.
    for (char &c : text)
        c = (char)tolower((unsigned char)c);
    return text;
}

// A file without a version resource and a file that does not exist both read as 0, so the result
// alone cannot tell the two apart.
TEST(SetupFileVersion, ReadsTheFixedFileVersion)
{
    const std::string text = Temp() + ScratchName("tslyplain") + ".txt";
    ASSERT_TRUE(WriteWholeFile(text, "no version here"));
    // The version is four 16-bit parts packed from the top down: 0x0001, 0x0002, 0x07CF and 0x0393
    // make 1.2.1999.915, and 0x0002000000000000 is 2.0.0.0.
    const struct { std::string path; ULONGLONG version; } cases[] = {
        { HelperFile("setup_ver_low.exe"), 0x0001000000000000ULL },
        { HelperFile("setup_ver_same.exe"), 0x0001000207CF0393ULL },
        { HelperFile("setup_ver_high.exe"), 0x0002000000000000ULL },
        { DistFile("setup.exe"), 0x0001000207CF0393ULL },   /* the program's own: 1.2.1999.915 */
        { text, 0 },
        { Temp() + "tsly-no-such-file.exe", 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.version, SetupFileVersion(c.path.c_str()));
    }
    DeleteFileA(text.c_str());
}

TEST(SetupStagingPath, ChangesTheCharacterAfterTheLastDot)
{
    // "#" is the usual replacement and "~" steps in when "#" already stands there; without any
    // dot, ".new" is appended. In "name." the replaced character is the terminating null, so the
    // result grows by one.
    const struct { const char *target, *staged; } cases[] = {
        { "c:\\windows\\system32\\tsly.exe", "c:\\windows\\system32\\tsly.#xe" },
        { "c:\\windows\\system32\\tsly.cpl", "c:\\windows\\system32\\tsly.#pl" },
        { "c:\\windows\\system32\\tsly.#xe", "c:\\windows\\system32\\tsly.~xe" },
        { "c:\\windows\\system32\\readme", "c:\\windows\\system32\\readme.new" },
        { "c:\\tools.d\\readme", "c:\\tools.#\\readme" },   /* the last "." of the whole path */
        { "c:\\x\\name.", "c:\\x\\name.#" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.target);
        char staged[MAX_PATH] = "";
        ASSERT_TRUE(SetupStagingPath(c.target, staged));
        EXPECT_STREQ(c.staged, staged);
    }
    // The name has 3 + 254 = 257 characters and no dot, so ".new" would make it 261, too long for
    // a MAX_PATH buffer of 260 with its null.
    std::string longName = "c:\\" + std::string(MAX_PATH - 6, 'a');
    char staged[MAX_PATH];
    // Clearing the error first proves that ERROR_BUFFER_OVERFLOW comes from this call and not from
    // an earlier one.
    SetLastError(0);
    EXPECT_FALSE(SetupStagingPath(longName.c_str(), staged));
    EXPECT_EQ((DWORD)ERROR_BUFFER_OVERFLOW, GetLastError());
}

TEST(SetupServicePath, QuotesAPathWithABlankOnly)
{
    const struct { const char *binary, *entry; } cases[] = {
        { "c:\\windows\\system32\\tsly.exe", "c:\\windows\\system32\\tsly.exe" },
        /* Unquoted, "c:\program.exe" would be started in its place. */
        { "c:\\program files\\nt\\system32\\tsly.exe", "\"c:\\program files\\nt\\system32\\tsly.exe\"" },
    };
    // HostState is shared by the whole test program, so the path is saved here and put back after
    // the loop. The checks inside the loop are EXPECTs, which do not return early and skip that.
    char saved[MAX_PATH];
    lstrcpyA(saved, HostState.BinaryPath);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.binary);
        lstrcpyA(HostState.BinaryPath, c.binary);
        // The two extra bytes hold the quotes around a path of full length.
        char entry[MAX_PATH + 2] = "";
        SetupServicePath(entry);
        EXPECT_STREQ(c.entry, entry);
    }
    lstrcpyA(HostState.BinaryPath, saved);
}

// Gives each test two empty scratch folders, one as the module directory that files come from and
// one as the system directory they go to.
class Replace : public testing::Test {
protected:
    // Both end in a backslash, so a file name can be appended directly.
    std::string from, to;

    void SetUp() override
    {
        // The folder names are kept in lower case because the pending renames are lowered before
        // these names are searched for in them.
        from = Lower(Temp() + ScratchName("tslyfrom") + "\\");
        to = Lower(Temp() + ScratchName("tslyto") + "\\");
        CreateDirectoryA(from.c_str(), NULL);
        CreateDirectoryA(to.c_str(), NULL);
        lstrcpyA(HostState.ModuleDir, from.c_str());
        lstrcpyA(HostState.SystemDir, to.c_str());
    }
    void TearDown() override
    {
        // A staged file leaves a rename registered for the next restart, which must not outlast
        // the folder it names.
        DropPendingRenames(to);
        for (const std::string &dir : { from, to }) {
            WIN32_FIND_DATAA found;
            // The pattern also finds "." and "..", on which DeleteFileA merely fails.
            HANDLE find = FindFirstFileA((dir + "*").c_str(), &found);
            if (find != INVALID_HANDLE_VALUE) {
                do
                    DeleteFileA((dir + found.cFileName).c_str());
                while (FindNextFileA(find, &found));
                // The search handle is closed before the folder is removed, since an open one can
                // keep the folder in use; RemoveDirectoryA also needs it empty.
                FindClose(find);
            }
            RemoveDirectoryA(dir.c_str());
        }
    }
    /* "" for none; "text:<bytes>" for an unversioned file; else a helper. */
    void Put(const std::string &path, const std::string &kind)
    {
        // Nothing is deleted here, so a caller that wants the file missing must remove an older
        // one first.
        if (kind.empty())
            return;
        if (kind.compare(0, 5, "text:") == 0)
            ASSERT_TRUE(WriteWholeFile(path, kind.substr(5)));
        else
            ASSERT_TRUE(CopyFileA(HelperFile(kind).c_str(), path.c_str(), FALSE)) << kind;
    }
};

TEST_F(Replace, OnlyANewerSourceReplacesTheTarget)
{
    // Versions compare as signed numbers, hence the two negative rows. Equal versions block the
    // copy, but two unversioned files, both 0, do not.
    const struct { const char *row; std::string source, target; bool copied; } cases[] = {
        { "missing target", "setup_ver_same.exe", "", true },
        { "missing target, unversioned source", "text:plain", "", true },
        { "unversioned source, versioned target", "text:plain", "setup_ver_low.exe", false },
        { "equal versions", "setup_cap.exe", "setup_ver_same.exe", false },
        { "older source", "setup_ver_low.exe", "setup_ver_high.exe", false },
        { "newer source", "setup_ver_high.exe", "setup_ver_low.exe", true },
        { "both unversioned", "text:new plain", "text:old plain", true },
        { "top bit set: negative, so older", "setup_ver_negative.exe", "setup_ver_low.exe", false },
        { "newer than a negative version", "setup_ver_low.exe", "setup_ver_negative.exe", true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.row);
        // An empty target kind leaves the file alone, so without this the previous row's target
        // would still be there.
        DeleteFileA((to + "tslyfile.dll").c_str());
        Put(from + "tslyfile.dll", c.source);
        Put(to + "tslyfile.dll", c.target);
        std::string before = ReadWholeFile(to + "tslyfile.dll");
        // The result is 0 whether the file was copied or kept, so only the contents compared below
        // tell the two outcomes apart.
        EXPECT_EQ(0, SetupReplaceFile("tslyfile.dll"));
        std::string after = ReadWholeFile(to + "tslyfile.dll");
        EXPECT_EQ(c.copied ? ReadWholeFile(from + "tslyfile.dll") : before, after);
        EXPECT_FALSE(FileExists(to + "tslyfile.#ll")) << "nothing staged";
    }
}

TEST_F(Replace, SetupExeArrivesAsTslyExe)
{
    // Written in upper case and read back in lower case, which works because Windows file names
    // ignore case.
    Put(from + "SETUP.EXE", "setup_ver_same.exe");
    EXPECT_EQ(0, SetupReplaceFile("SETUP.EXE"));
    EXPECT_EQ(ReadWholeFile(from + "setup.exe"), ReadWholeFile(to + "tsly.exe"));
    EXPECT_FALSE(FileExists(to + "setup.exe"));
}

TEST_F(Replace, FromTheSystemDirectoryItselfNothingIsReadOrCopied)
{
    // Source and target folder are now the same, and it is empty: the calls can return 0 only if
    // they stop before needing the file.
    lstrcpyA(HostState.ModuleDir, to.c_str());
    EXPECT_EQ(0, SetupReplaceFile("tsly.cpl")) << "a missing file is not even looked for";
    EXPECT_EQ(0, SetupReplaceFile("tsly.exe"));
}

TEST_F(Replace, TargetInUseIsStagedAndReplacedAtTheNextRestart)
{
    Put(from + "tsly.exe", "setup_ver_high.exe");
    Put(to + "tsly.exe", "setup_ver_low.exe");
    // Sharing only reads lets the target's version still be read, while overwriting, deleting or
    // renaming it fails until the handle is closed.
    HANDLE held = CreateFileA((to + "tsly.exe").c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);

    // The second run finds the staged copy and the registration of the first already there and
    // must still succeed.
    for (int run = 1; run <= 2; run++) {
        SCOPED_TRACE(run == 1 ? "first run" : "again before the restart");
        // 1 reports that the file was staged and a restart is needed, against 0 for a finished
        // placement.
        EXPECT_EQ(1, SetupReplaceFile("tsly.exe"));
        EXPECT_EQ(ReadWholeFile(from + "tsly.exe"), ReadWholeFile(to + "tsly.#xe"));
        int registered = 0;
        // Each entry pairs a source with its destination. Paths are searched for and not compared
        // whole, because Windows stores them with a prefix; "!" marks a destination that may be
        // overwritten.
        for (const auto &p : PendingRenames())
            if (Lower(p.first).find(to + "tsly.#xe") != std::string::npos) {
                registered++;
                EXPECT_NE(std::string::npos, Lower(p.second).find(to + "tsly.exe")) << p.second;
                EXPECT_EQ('!', p.second[0]) << "replacing an existing file: " << p.second;
            }
        // At least one, as the second run may add another entry for the same file.
        EXPECT_GE(registered, 1) << "no pending replacement";
    }
    CloseHandle(held);
    EXPECT_EQ(ReadWholeFile(HelperFile("setup_ver_low.exe")), ReadWholeFile(to + "tsly.exe"))
        << "the target stays until the restart";
}

TEST_F(Replace, StagedNameTakesTildeWhenItWouldCollide)
{
    // With "#" already after the dot, the usual staging name would be the held target itself, so
    // the copy has to go to "tsly.~xe".
    Put(from + "tsly.#xe", "setup_ver_high.exe");
    Put(to + "tsly.#xe", "setup_ver_low.exe");
    HANDLE held = CreateFileA((to + "tsly.#xe").c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    EXPECT_EQ(1, SetupReplaceFile("tsly.#xe"));
    CloseHandle(held);
    EXPECT_EQ(ReadWholeFile(from + "tsly.#xe"), ReadWholeFile(to + "tsly.~xe"));
}

} // namespace
