/* Where MailQueueTempName puts a body file when the system's directories
 * are odd or missing. The temporary and the Windows directory come from
 * substitutes of GetTempPathA and GetWindowsDirectoryA in this executable. */
#include <gtest/gtest.h>

#include "mailq/mailq.h"
#include "testutil.h"

namespace {

// Both point into strings the test owns. They are set only around the call under test and then put
// back to NULL, so other code asking for these directories gets the real ones.
const char *tempText = NULL;      /* NULL: the real directories */
const char *windowsText = NULL;

// Answers the way the system functions do. For "abc" and a room of 4 it copies the text and
// returns 3; with a room of 3 it leaves the buffer alone and returns 4. An empty text gives 0,
// which is also what the system functions return on failure.
DWORD Give(const char *text, DWORD room, LPSTR buffer)
{
    DWORD length = lstrlenA(text);
    if (length + 1 > room)
        return length + 1;   /* the room that would be needed, as the system says it */
    lstrcpyA(buffer, text);
    return length;
}

DWORD WINAPI FakeGetTempPathA(DWORD room, LPSTR buffer)
{
    if (!tempText) {
        // Looked up by name at run time, because a direct call would go through the pointer
        // defined below and come back here without end.
        auto real = (DWORD(WINAPI *)(DWORD, LPSTR))(void *)GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetTempPathA");
        return real(room, buffer);
    }
    return Give(tempText, room, buffer);
}

UINT WINAPI FakeGetWindowsDirectoryA(LPSTR buffer, UINT room)
{
    if (!windowsText) {
        auto real = (UINT(WINAPI *)(LPSTR, UINT))(void *)GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetWindowsDirectoryA");
        return real(buffer, room);
    }
    return Give(windowsText, room, buffer);
}

}  // namespace

extern "C" {
// Calls to an imported function go through its __imp_ pointer, so defining that pointer here leads
// the calls linked into this executable to the substitute.
void *__imp_GetTempPathA = (void *)FakeGetTempPathA;
void *__imp_GetWindowsDirectoryA = (void *)FakeGetWindowsDirectoryA;
}

TEST(StoreTempDir, BodyFileFallsBackFromTempToWindowsToDriveC)
{
    char real[MAX_PATH];
    GetTempPathA(MAX_PATH, real);
    std::string temp = std::string(real) + ScratchName("tslytmp");
    std::string windows = std::string(real) + ScratchName("tslywin");
    ASSERT_TRUE(CreateDirectoryA(temp.c_str(), NULL));
    ASSERT_TRUE(CreateDirectoryA(windows.c_str(), NULL));
    std::string tooLong = temp + "\\" + std::string(MAX_PATH, 'x');
    std::string missing = temp + "\\missing";

    const struct { const char *what; std::string temp, windows, dir; } rows[] = {
        { "temp without trailing backslash", temp, windows, temp + "\\" },
        { "temp with trailing backslash", temp + "\\", windows, temp + "\\" },
        { "no temp: Windows directory", "", windows, windows + "\\" },
        { "temp too long: Windows directory", tooLong, windows, windows + "\\" },
        { "neither: drive c", "", "", "c:\\" },
        { "temp that does not exist: no file", missing, windows, "" },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        tempText = row.temp.c_str();
        windowsText = row.windows.c_str();
        char name[MAX_PATH];
        // Filled first, so that a buffer nobody wrote to cannot pass for the empty name.
        memset(name, 'z', sizeof name);
        EXPECT_EQ(MailQueueTempName(name), name);
        tempText = windowsText = NULL;
        std::string path = name;
        if (row.dir.empty()) {
            EXPECT_EQ(path, "");
            continue;
        }
        // A search from the end limited to position 0 matches only a path that starts with the
        // directory and "ksm".
        EXPECT_EQ(path.rfind(row.dir + "ksm", 0), 0u) << path;
        EXPECT_EQ(path.find('\\', row.dir.size()), std::string::npos) << path;
        EXPECT_TRUE(FileExists(path));
        EXPECT_EQ(ReadWholeFile(path), "");
        DeleteFileA(name);
    }
    RemoveDirectoryA(temp.c_str());
    RemoveDirectoryA(windows.c_str());
}
