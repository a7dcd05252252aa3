/* Snapshot cache files: names, writing, reading and validation, and the
 * access control list they get. */
#include <gtest/gtest.h>

#include "diag/diag.h"
#include "eventcap.h"
#include "test_cache_dacl.h"
#include "test_snapshot_images.h"
#include "testutil.h"

namespace {

// The name is cut or zero-padded to exactly one slot. A name of IMAGE_SLOT_SIZE or more characters
// fills the slot and leaves no terminating zero.
std::string Slot(const std::string &name)
{
    std::string s = name.substr(0, IMAGE_SLOT_SIZE);
    s.resize(IMAGE_SLOT_SIZE, '\0');
    return s;
}

// Gives the raw bytes of the DWORD as they lie in memory, low byte first, so 2 becomes 02 00 00
// 00, as at the head of a cache file.
std::string Count(DWORD n)
{
    return std::string((const char *)&n, 4);
}

// Sub-directories are left out. A directory that cannot be listed gives an empty result, just as
// an empty one does.
std::vector<std::string> FilesIn(const std::string &dir)
{
    std::vector<std::string> out;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE)
        return out;
    do {
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            out.push_back(fd.cFileName);
    } while (FindNextFileA(h, &fd));
    FindClose(h);
    return out;
}

// The files go first because RemoveDirectoryA refuses a directory that still holds something. This
// does not descend, so a sub-directory would keep the directory in place.
void RemoveDir(const std::string &dir)
{
    for (const std::string &f : FilesIn(dir))
        DeleteFileA((dir + "\\" + f).c_str());
    RemoveDirectoryA(dir.c_str());
}

/* Each test has a cache directory of its own, watching this machine. */
class Cache : public ::testing::Test {
protected:
    void SetUp() override
    {
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        dir = std::string(temp) + ScratchName("tslycache");
        ASSERT_TRUE(CreateDirectoryA(dir.c_str(), NULL));
        // The paths the tests expect start with this directory, and the empty machine name puts
        // the files directly in it. The captures are then emptied so that a test counts its own
        // events and security calls.
        state.CacheDir(dir);
        state.Watch("");
        EventCaptureReset();
        SecurityCaptureReset();
    }
    void TearDown() override { RemoveDir(dir); }
    std::string File(const std::string &group) { return dir + "\\" + group + ".dat"; }

    MonitorStateScope state;
    std::string dir;
};

TEST_F(Cache, PathsKeepEachWatchedMachineApart)
{
    EXPECT_EQ(std::string(CachePath("Admins")), dir + "\\Admins.dat");
    state.Watch("SERVER1");
    // A watched machine gets a sub-directory, so equal group names on two machines do not share a
    // file.
    EXPECT_EQ(std::string(CachePath("Admins")), dir + "\\SERVER1\\Admins.dat");
    /* A path that does not fit names no file rather than a cut one. */
    SetLastError(0);
    // 300 letters exceed MAX_PATH (260) even before the directory and the extension are added. The
    // last error was cleared above, so the value checked next comes from this call.
    EXPECT_EQ(std::string(CachePath(std::string(300, 'g').c_str())), "");
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_BUFFER_OVERFLOW);
}

// The rows write the same file one after another, so each write after the first must also replace
// the file the row before it left, the last one with 10000 names.
TEST_F(Cache, WrittenImagesReadBackWhole)
{
    std::vector<std::string> many;
    for (int i = 0; i < 10000; i++)
        many.push_back("user" + std::to_string(i));
    struct Row {
        const char *what;
        std::vector<std::string> names;
    } rows[] = {{"empty", {}}, {"three", {"ann", "Bob", "cy"}}, {"full", many}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ImagePtr image = MakeSortedImage(r.names);
        image->count = 12345;   /* CacheWrite counts the slots itself */
        ASSERT_TRUE(CacheWrite("G", image.get()));
        // The wrong count is corrected in the caller's record as well as in the file.
        EXPECT_EQ(image->count, r.names.size());
        std::string bytes = ReadWholeFile(File("G"));
        ASSERT_EQ(bytes.size(), 4 + 21 * r.names.size());
        // The file is the start of the record as it lies in memory, ending after the last used
        // slot: for three names 4 + 21 * 3 = 67 bytes.
        EXPECT_EQ(bytes, std::string((const char *)image.get(), bytes.size()));
        ImagePtr back(CacheRead("G"));
        ASSERT_TRUE(back);
        // The whole record is compared, not just the used slots, so a read must leave the slots
        // past the count zero.
        EXPECT_EQ(memcmp(back.get(), image.get(), sizeof(GroupImage)), 0);
    }
    EXPECT_EQ(ReadWholeFile(File("G")).size(), 4 + 21 * 10000u);
    EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"G.dat"}) << "a temporary file was left";
    EXPECT_TRUE(EventCaptureAll().empty());
}

TEST_F(Cache, UnusableFilesAreReportedAndDeleted)
{
    // Two slots make 4 + 42 = 46 bytes. The row cut by 10 keeps 36, of which 11 belong to the
    // second slot: "bob" is still there with zeros behind it, yet the file is refused.
    std::string two = Count(2) + Slot("ann") + Slot("bob");
    // A file is valid when its count equals the number of names before the first empty slot and
    // those slots are complete and terminated. What follows an empty slot is ignored: "zed" there
    // does no harm, but directly after "bob" it makes the count of 2 wrong.
    struct Row {
        const char *what;
        std::string bytes;
        bool valid;
        std::vector<std::string> names;
    } rows[] = {
        {"four zero bytes", Count(0), true, {}},
        {"zero bytes after the slots", two + std::string(30, '\0'), true, {"ann", "bob"}},
        {"a name behind an empty slot", Count(1) + Slot("ann") + Slot("") + Slot("zed"), true, {"ann"}},
        {"whole", two, true, {"ann", "bob"}},
        {"empty file", "", false, {}},
        {"count cut", std::string("\0\0", 2), false, {}},
        {"cut between slots", Count(2) + Slot("ann"), false, {}},
        {"cut inside the last slot", two.substr(0, two.size() - 10), false, {}},
        {"a further name", two + Slot("zed"), false, {}},
        {"count too high", Count(3) + Slot("ann") + Slot("bob") + Slot(""), false, {}},
        {"count too low", Count(1) + Slot("ann") + Slot("bob"), false, {}},
        {"unterminated slot", Count(1) + std::string(21, 'x'), false, {}},
        {"count beyond the record", Count(10001) + Slot("a"), false, {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // Emptied for each row, since the rows below expect either no event or exactly one.
        EventCaptureReset();
        ASSERT_TRUE(WriteWholeFile(File("Grp"), r.bytes));
        ImagePtr image(CacheRead("Grp"));
        if (r.valid) {
            ASSERT_TRUE(image);
            ImagePtr expected = MakeImage(r.names);
            // Comparing the whole record also shows that "zed" behind the empty slot was not taken
            // over.
            EXPECT_EQ(memcmp(image.get(), expected.get(), sizeof(GroupImage)), 0);
            EXPECT_TRUE(EventCaptureAll().empty());
            EXPECT_TRUE(FileExists(File("Grp")));
        } else {
            EXPECT_FALSE(image);
            // A corrupt file costs one warning and is deleted, so the next read finds no file and
            // does not report it again.
            std::vector<CapturedEvent> events = EventCaptureAll();
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].id, (DWORD)MSG_WARNING);
            EXPECT_EQ(events[0].text, "Cache file for Grp is corrupt; data being discarded.");
            EXPECT_FALSE(FileExists(File("Grp")));
        }
    }
}

// The null result is the same as for a corrupt file; the absence of an event is what tells the two
// cases apart.
TEST_F(Cache, AMissingFileIsFirstSightWithoutAReport)
{
    EXPECT_EQ(CacheRead("NeverSeen"), nullptr);
    EXPECT_TRUE(EventCaptureAll().empty());
}

TEST_F(Cache, AFileHeldByAnotherIsReportedAndKept)
{
    ImagePtr old = MakeSortedImage({"ann", "bob"});
    ASSERT_TRUE(CacheWrite("Held", old.get()));
    std::string before = ReadWholeFile(File("Held"));
    // Share mode 0 refuses every other open while this handle lives, so the read fails and the
    // write cannot replace the file.
    HANDLE holder = CreateFileA(File("Held").c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);

    EXPECT_EQ(CacheRead("Held"), nullptr);
    ImagePtr fresh = MakeSortedImage({"carl"});
    EXPECT_FALSE(CacheWrite("Held", fresh.get()));
    CloseHandle(holder);

    // One event for the read, then one for the write, in the order of the calls above.
    std::vector<CapturedEvent> events = EventCaptureAll();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].id, (DWORD)MSG_ERROR);
    EXPECT_EQ(events[0].text.rfind("Could not open cache file for Held group", 0), 0u) << events[0].text;
    // Looks for the first ten characters of the system's text for the sharing violation, to show
    // that the cause is reported too.
    EXPECT_NE(events[0].text.find(SystemText(ERROR_SHARING_VIOLATION).substr(0, 10)), std::string::npos)
        << events[0].text;
    EXPECT_EQ(events[1].id, (DWORD)MSG_ERROR);
    EXPECT_EQ(events[1].text.rfind("Could not create cache file for Held group", 0), 0u) << events[1].text;
    EXPECT_EQ(ReadWholeFile(File("Held")), before) << "the old cache was changed";
    EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"Held.dat"}) << "a temporary file was left";
}

TEST_F(Cache, AMissingDirectoryFailsTheWriteWithAReport)
{
    // The path now leads through a directory that does not exist. The write must fail rather than
    // create it.
    state.Watch(ScratchName("NODIR"));   /* its sub-directory was never made */
    ImagePtr image = MakeSortedImage({"ann"});
    EXPECT_FALSE(CacheWrite("Lost", image.get()));
    std::vector<CapturedEvent> events = EventCaptureAll();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, (DWORD)MSG_ERROR);
    EXPECT_EQ(events[0].text.rfind("Could not create cache file for Lost group", 0), 0u);
}

TEST_F(Cache, TheDaclLetsEveryoneReadAndOnlySystemAndAdministratorsChange)
{
    ImagePtr image = MakeSortedImage({"ann"});
    ASSERT_TRUE(CacheWrite("Secured", image.get()));
    CacheSetDacl(dir.c_str());
    // The first call comes from CacheWrite and must name the final file; the second comes from the
    // direct call for the directory.
    std::vector<CapturedSecurity> calls = SecurityCaptureAll();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].path, File("Secured")) << "the DACL went to another file";
    EXPECT_EQ(calls[1].path, dir);

    // Everyone, LocalSystem and Administrators, two entries each. Flags 0x03 make an entry pass to
    // files and directories below; flags 0 apply to the object itself. 0x001200A9 is file read and
    // execute, 0xA0000000 the generic form of the same, 0x10000000 full access.
    struct Want { const char *sid; BYTE flags; DWORD mask; } want[] = {
        {"S-1-1-0", 0x03, 0x001200A9},      {"S-1-1-0", 0x00, 0xA0000000},
        {"S-1-5-18", 0x03, 0x10000000},     {"S-1-5-18", 0x00, 0x10000000},
        {"S-1-5-32-544", 0x03, 0x10000000}, {"S-1-5-32-544", 0x00, 0x10000000},
    };
    for (const CapturedSecurity &c : calls) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.info, (SECURITY_INFORMATION)DACL_SECURITY_INFORMATION);
        EXPECT_TRUE(c.daclPresent);
        EXPECT_FALSE(c.daclDefaulted);
        EXPECT_FALSE(c.ownerSet);
        EXPECT_FALSE(c.groupSet);
        // Asserted, because the loop below indexes six entries; their order is checked as well.
        ASSERT_EQ(c.aces.size(), 6u);
        for (size_t i = 0; i < 6; i++) {
            SCOPED_TRACE("entry " + std::to_string(i));
            EXPECT_EQ(c.aces[i].type, ACCESS_ALLOWED_ACE_TYPE);
            EXPECT_EQ(c.aces[i].sid, want[i].sid);
            EXPECT_EQ(c.aces[i].flags, want[i].flags);
            EXPECT_EQ(c.aces[i].mask, want[i].mask);
        }
    }
}

} // namespace
