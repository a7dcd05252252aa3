/* The log file: record layout, separator, append-only, and the retries of
 * an open that is refused. */
#include <gtest/gtest.h>

#include <regex>

#include "diag/diag.h"
#include "host/host.h"
#include "testutil.h"

/* Opens of the log file, counted through a substitute of CreateFileA in
 * this executable. */
static std::string countedPath;
// Grows only while countedPath is set; a test zeroes it before the write it wants to count.
static volatile LONG logOpens = 0;

// Counts an open whose name equals countedPath, ignoring case, and passes each call on with its
// arguments unchanged. An empty countedPath turns the counting off.
static HANDLE WINAPI CountingCreateFileA(LPCSTR name, DWORD access, DWORD share,
                                         LPSECURITY_ATTRIBUTES security, DWORD disposition,
                                         DWORD flags, HANDLE templateFile)
{
    typedef HANDLE(WINAPI * CreateProc)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
    // Looked up in kernel32's exports, because a plain call to CreateFileA here would go through
    // the replaced import pointer and come back to this function.
    static CreateProc real = (CreateProc)(void *)GetProcAddress(GetModuleHandleA("kernel32.dll"), "CreateFileA");
    if (name && !countedPath.empty() && lstrcmpiA(name, countedPath.c_str()) == 0)
        InterlockedIncrement(&logOpens);
    return real(name, access, share, security, disposition, flags, templateFile);
}

extern "C" {
// The name has to be exactly that of the import pointer, since calls to CreateFileA are made
// through it.
void *__imp_CreateFileA = (void *)CountingCreateFileA;
}

// Gives each test a scratch directory and points HostState.BinaryPath into it. The log's path is
// derived from the binary's, so the records land there as well.
class LogFile : public ::testing::Test {
protected:
    std::string dir, log;
    void SetUp() override
    {
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        // GetTempPathA returns a path that ends in a backslash, so none is added.
        dir = std::string(temp) + ScratchName("tslylog");
        ASSERT_TRUE(CreateDirectoryA(dir.c_str(), NULL));
        lstrcpyA(HostState.BinaryPath, (dir + "\\tsly.exe").c_str());
        log = dir + "\\tsly.log";
    }
    void TearDown() override
    {
        // The log's name may belong to a file or, in the access-denied test, to a directory; the
        // call that does not apply simply fails. Both come before the removal of dir, which works
        // only on an empty directory.
        DeleteFileA(log.c_str());
        RemoveDirectoryA(log.c_str());
        RemoveDirectoryA(dir.c_str());
        // HostState is shared by the whole process, so a test that sets this flag must not pass it
        // on.
        HostState.IsWin9x = FALSE;
    }
};

// Only the last extension of the file name is replaced, and a dot in a directory name does not
// count as one.
TEST_F(LogFile, PathReplacesTheExtension)
{
    /* Paths of the longest length a path holds (259 characters). */
    const std::string deep = "c:\\a.b\\" + std::string(259 - 7 - 9, 'd') + "\\";
    // 7 characters of root, 243 of filler, a backslash and the 8 of the file name make 259.
    const std::string full = deep + "tsly.exe";
    // 3 + 250 + 1 + 4 = 258 characters; with ".log" added it would be 262, over the 259 that fit.
    const std::string bare = "c:\\" + std::string(258 - 3 - 5, 'd') + "\\tsly";
    const struct { std::string binary, log; } rows[] = {
        { "c:\\winnt\\system32\\tsly.exe", "c:\\winnt\\system32\\tsly.log" },
        { "c:\\winnt\\system32\\tsly", "c:\\winnt\\system32\\tsly.log" },
        { "c:\\a.b\\tsly.x.exe", "c:\\a.b\\tsly.x.log" },
        { full, deep + "tsly.log" },
        /* ".log" would not fit: no name rather than one of a directory. */
        { bare, "" },
    };
    ASSERT_EQ(full.size(), 259u);
    ASSERT_EQ(bare.size(), 258u);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.binary);
        lstrcpyA(HostState.BinaryPath, row.binary.c_str());
        char path[MAX_PATH];
        // With no zero byte in the buffer beforehand, the empty result of the last row has to be
        // written by LogFilePath itself.
        memset(path, '#', sizeof path);
        LogFilePath(path);
        EXPECT_EQ(std::string(path), row.log);
    }
}

TEST_F(LogFile, MissingFileIsCreatedAndRecordsAreAppended)
{
    ASSERT_FALSE(FileExists(log));
    EXPECT_EQ(LogFileWrite(MSG_WARNING, "first line\r\nsecond line"), 1);
    EXPECT_EQ(LogFileWrite(MSG_ERROR, "an error"), 1);
    EXPECT_EQ(LogFileWrite(MSG_INFO, "info"), 1);
    std::string text = ReadWholeFile(log);
    std::regex record(
        "\\d\\d-\\d\\d-\\d{4} \\d\\d:\\d\\d:\\d\\d WARNING: first line\r\nsecond line\r\n"
        "\\d\\d-\\d\\d-\\d{4} \\d\\d:\\d\\d:\\d\\d ERROR: an error\r\n"
        "\\d\\d-\\d\\d-\\d{4} \\d\\d:\\d\\d:\\d\\d INFO: info\r\n");
    // regex_match has to cover the whole text, so a stray byte before, between or after the
    // records fails the test.
    EXPECT_TRUE(std::regex_match(text, record)) << text;
}

TEST_F(LogFile, TimeStampIsMonthDayYearOfLocalTime)
{
    SYSTEMTIME before;
    GetLocalTime(&before);
    ASSERT_EQ(LogFileWrite(MSG_INFO, "stamp"), 1);
    std::string text = ReadWholeFile(log);
    char expected[16];
    wsprintfA(expected, "%02d-%02d-%04d ", before.wMonth, before.wDay, before.wYear);
    // Two digits, dash, two digits, dash, four digits and a space are 11 characters, month before
    // day.
    EXPECT_EQ(text.substr(0, 11), expected);
}

TEST_F(LogFile, ExistingFileIsNeverTruncated)
{
    ASSERT_TRUE(WriteWholeFile(log, "older content\r\n"));
    ASSERT_EQ(LogFileWrite(MSG_INFO, "new"), 1);
    std::string text = ReadWholeFile(log);
    EXPECT_EQ(text.rfind("older content\r\n", 0), 0u);
    EXPECT_NE(text.find("INFO: new\r\n"), std::string::npos);
}

TEST_F(LogFile, EmptyOrMissingTextWritesTheSeparator)
{
    ASSERT_EQ(LogFileWrite(MSG_INFO, ""), 1);
    ASSERT_EQ(LogFileWrite(MSG_ERROR, NULL), 1);
    // The separator carries neither time stamp nor type, so the INFO and ERROR calls leave
    // identical lines.
    std::string sep = std::string(35, '=') + "\r\n";
    EXPECT_EQ(ReadWholeFile(log), sep + sep);
}

TEST_F(LogFile, AccessDeniedIsRetriedFifteenTimes)
{
    /* A directory where the file should be: the open is refused with
     * ERROR_ACCESS_DENIED every time. */
    ASSERT_TRUE(CreateDirectoryA(log.c_str(), NULL));
    // Confirms that the platform refuses this open with the very code that is retried. It runs
    // before countedPath is set, so it is not counted.
    HANDLE probe = CreateFileA(log.c_str(), GENERIC_WRITE, 0, NULL, OPEN_ALWAYS, 0, NULL);
    ASSERT_EQ(probe, INVALID_HANDLE_VALUE);
    ASSERT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);

    countedPath = log;
    logOpens = 0;
    DWORD start = GetTickCount();
    EXPECT_EQ(LogFileWrite(MSG_INFO, "x"), 0);
    // Unsigned subtraction stays right even if the tick count wraps to 0 in between.
    DWORD elapsed = GetTickCount() - start;
    countedPath.clear();
    EXPECT_EQ(logOpens, 15) << "15 attempts";
    // The waits add up to a nominal 1500 ms; the lower bound leaves room for the coarse tick
    // count.
    EXPECT_GE(elapsed, 1400u) << "15 attempts, each followed by 100 ms";
}

TEST_F(LogFile, OtherOpenErrorsFailAtOnce)
{
    // The parent directories do not exist, so the open fails with a path error and not with access
    // denied.
    lstrcpyA(HostState.BinaryPath, (dir + "\\missing\\dir\\tsly.exe").c_str());
    countedPath = dir + "\\missing\\dir\\tsly.log";
    logOpens = 0;
    DWORD start = GetTickCount();
    EXPECT_EQ(LogFileWrite(MSG_INFO, "x"), 0);
    EXPECT_LT(GetTickCount() - start, 100u) << "no waiting";
    countedPath.clear();
    EXPECT_EQ(logOpens, 1) << "one attempt, no retry";
    EXPECT_FALSE(FileExists(dir + "\\missing")) << "no directory was made for it";
}

TEST_F(LogFile, PostEventOnWindows9xGoesToTheLogFile)
{
    HostState.IsWin9x = TRUE;
    EXPECT_TRUE(PostEvent(MSG_ERROR, "Sorry, this program requires NT 3.51, NT 4 or Windows 2000."));
    std::string text = ReadWholeFile(log);
    // The search starts at the space before the type, which leaves the varying time stamp out of
    // the comparison.
    EXPECT_NE(text.find(" ERROR: Sorry, this program requires NT 3.51, NT 4 or Windows 2000.\r\n"),
              std::string::npos) << text;
}
