/* The mail queue store: index path, entries, values, removal, body names
 * and the listing of a long queue. The process's queue name is a scratch
 * name of 40 characters, whose first 30 (the part kept) are unique. */
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>

#include "storeutil.h"
#include "testutil.h"

namespace {

// Runs the queue functions against a real profile file in the Windows directory and checks the
// result both through the store's own reads and in the raw file text. The index path is fixed at
// its first use in a process, so the scratch queue name must be set before any test touches the
// store. All tests therefore share one index file, which the fixture deletes before and after each
// of them, while body files live in a new scratch directory per test.
std::string FullQueueName()
{
    char name[64];
    // The process id must fall inside the 30 characters kept. For id 1234 this gives
    // "tslystore00001234", 17 characters, and 13 x's fill it up to 30; even a ten-digit id needs
    // only 19.
    snprintf(name, sizeof name, "tslystore%08lu", (unsigned long)GetCurrentProcessId());
    std::string full = name;
    full.resize(30, 'x');
    return full + "-cut-off-!";   /* 40 characters */
}

std::string KeptQueueName() { return FullQueueName().substr(0, 30); }

void FixQueueName()
{
    // SetUp calls this before each test, but only the first call sets the name. Asking for the
    // path straight afterwards fixes it to the scratch name.
    static std::once_flag once;
    std::call_once(once, [] {
        MailSetIdentity("Tessaly", "1.2.b.19990915", FullQueueName().c_str());
        MailQueueIndexPath();
    });
}

LONG UnixNow()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    ULONGLONG ticks = ((ULONGLONG)now.dwHighDateTime << 32) | now.dwLowDateTime;
    // File times count 100 ns steps from 1601. The first constant is the distance to 1970 and the
    // second the steps in a second, so 116444736010000000 gives 1.
    return (LONG)((ticks - 116444736000000000ULL) / 10000000ULL);
}

class Store : public ::testing::Test {
protected:
    std::string dir;
    // Paths that TearDown must delete. A test that makes a body without Body() has to add it here,
    // or the directory cannot be removed.
    std::vector<std::string> bodies;

    void SetUp() override
    {
        FixQueueName();
        DeleteFileA(MailQueueIndexPath());
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        // GetTempPathA ends its result with a backslash, so the name follows directly; dir itself
        // ends without one.
        dir = std::string(temp) + ScratchName("tslyq");
        ASSERT_TRUE(CreateDirectoryA(dir.c_str(), NULL));
    }
    void TearDown() override
    {
        // Bodies go first because RemoveDirectoryA takes only an empty directory. A body the test
        // already removed just makes DeleteFileA fail, which is ignored.
        for (const auto &body : bodies)
            DeleteFileA(body.c_str());
        RemoveDirectoryA(dir.c_str());
        DeleteFileA(MailQueueIndexPath());
    }
    /* A written body file, as the producer leaves it before adding. */
    std::string Body(const std::string &text = "Body text\r\n")
    {
        std::string path = dir + "\\" + ScratchName("body") + ".tmp";
        EXPECT_TRUE(WriteWholeFile(path, text));
        bodies.push_back(path);
        return path;
    }
    std::vector<std::string> List()
    {
        // A value no listing would give, so the comparison below fails if the call leaves the
        // count unwritten.
        DWORD count = 0xdeadbeef;
        LPSTR list = MailQueueList(&count);
        EXPECT_NE(list, nullptr);
        auto names = ListNames(list);
        EXPECT_EQ(count, names.size());
        return names;
    }
};

TEST_F(Store, IndexIsTheCutQueueNameInTheWindowsDirectory)
{
    EXPECT_STREQ(QueueName, KeptQueueName().c_str());
    EXPECT_STREQ(MailQueueIndexPath(), (WindowsDir() + "\\" + KeptQueueName() + ".ini").c_str());
}

TEST_F(Store, QueueNameSetAfterFirstUseChangesNothing)
{
    // Copied into a string, so the later comparison is of text and not of one pointer with itself.
    std::string before = MailQueueIndexPath();
    MailSetIdentity("Tessaly", "1.2.b.19990915", "elsewhere");
    EXPECT_EQ(MailQueueIndexPath(), before);
    std::string body = Body();
    ASSERT_TRUE(MailQueueAdd(body.c_str(), "h", "f", "t", "s"));
    EXPECT_FALSE(FileExists(WindowsDir() + "\\elsewhere.ini"));
    EXPECT_NE(ReadWholeFile(before).find(body), std::string::npos);
    // Puts the scratch name back for the tests that follow in this process.
    MailSetIdentity("Tessaly", "1.2.b.19990915", FullQueueName().c_str());
}

TEST_F(Store, FreshEntryIsWrittenWholeInOrderAndReadsBack)
{
    std::string body = Body();
    // The clock is read on both sides of the add, because the entry's expiry is based on a moment
    // in between. With 1000 before and 1001 after, ExpireTime must lie from 433000 to 433001;
    // 432000 seconds are 5 days.
    LONG before = UnixNow();
    ASSERT_TRUE(MailQueueAdd(body.c_str(), "mail.example.com", "alerts@example.com",
                             "a@example.com;b@example.com", "Members of Admins changed"));
    LONG after = UnixNow();

    EXPECT_EQ(QueueValue(body, "Host"), "mail.example.com");
    // The lower-case key here and the upper-case one below show that key names match without
    // regard to case.
    EXPECT_EQ(QueueValue(body, "from"), "alerts@example.com");
    EXPECT_EQ(QueueValue(body, "To"), "a@example.com;b@example.com");
    EXPECT_EQ(QueueValue(body, "SUBJECT"), "Members of Admins changed");
    EXPECT_EQ(QueueValue(body, "Warned"), "False");
    long expire = atol(QueueValue(body, "ExpireTime").c_str());
    EXPECT_GE(expire, before + 432000L);
    EXPECT_LE(expire, after + 432000L);

    /* An ordinary profile file: the section, then the six keys in order. */
    std::string text = ReadWholeFile(MailQueueIndexPath());
    char expected[1024];
    // Uses the expiry just read back, since its exact second cannot be known beforehand. The other
    // values and the order are written out.
    snprintf(expected, sizeof expected,
             "[%s]\r\nExpireTime=%ld\r\nHost=mail.example.com\r\nFrom=alerts@example.com\r\n"
             "To=a@example.com;b@example.com\r\nSubject=Members of Admins changed\r\nWarned=False\r\n",
             body.c_str(), expire);
    EXPECT_NE(text.find(expected), std::string::npos) << text;
    EXPECT_EQ(List(), std::vector<std::string>{ body });
}

TEST_F(Store, MissingKeysAndSectionsReadEmpty)
{
    std::string body = Body();
    ASSERT_TRUE(MailQueueAdd(body.c_str(), "h", "f", "t", "s"));
    EXPECT_EQ(QueueValue(body, "NoSuchKey"), "");
    EXPECT_EQ(QueueValue(dir + "\\absent.tmp", "Host"), "");
    // Room for four characters and the terminator, so "False" comes back cut to "Fals" and still
    // terminated.
    char small[5];
    MailQueueGetValue(body.c_str(), "Warned", small, sizeof small);
    EXPECT_STREQ(small, "Fals");
}

TEST_F(Store, WarnedValuesBeginningWithTOrYAreTrue)
{
    static const struct { const char *value; BOOL isTrue; } rows[] = {
        { "True", TRUE }, { "yes", TRUE }, { "Y", TRUE }, { "true", TRUE },
        { "False", FALSE }, { "no", FALSE }, { "0", FALSE }, { "", FALSE },
    };
    std::string body = Body();
    ASSERT_TRUE(MailQueueAdd(body.c_str(), "h", "f", "t", "s"));
    for (const auto &row : rows) {
        SCOPED_TRACE(row.value);
        ASSERT_TRUE(MailQueueSetValue(body.c_str(), "Warned", row.value));
        // Written as "Warned" and read as "warned". The entry is added once and overwritten by
        // each row, so a value left from the row before would show here.
        std::string read = QueueValue(body, "warned");
        EXPECT_EQ(read, row.value);
        EXPECT_EQ(MailQueueIsTrue(read.c_str()), row.isTrue);
    }
    EXPECT_FALSE(MailQueueIsTrue(NULL));
    EXPECT_EQ(QueueValue(body, "Host"), "h");   /* the other values stay */
}

TEST_F(Store, SetValueWithNullValueDeletesKeyAndNullKeyTheSection)
{
    std::string body = Body();
    ASSERT_TRUE(MailQueueAdd(body.c_str(), "h", "f", "t", "s"));
    ASSERT_TRUE(MailQueueSetValue(body.c_str(), "Subject", NULL));
    // Looks at the raw text because QueueValue returns an empty string both for a missing key and
    // for an empty value.
    EXPECT_EQ(ReadWholeFile(MailQueueIndexPath()).find("Subject="), std::string::npos);
    EXPECT_EQ(QueueValue(body, "Host"), "h");
    // A null key drops the whole section, Host included, so the letter also leaves the listing.
    ASSERT_TRUE(MailQueueSetValue(body.c_str(), NULL, NULL));
    EXPECT_TRUE(List().empty());
    EXPECT_TRUE(FileExists(body));   /* only the index changes */
}

/* Texts that a profile file cannot hold unchanged would make a broken or a
 * forged entry: they are refused, and nothing already queued is touched. */
TEST_F(Store, TextsTheIndexCannotHoldAreRefusedAndNothingIsLost)
{
    std::string good = Body();
    ASSERT_TRUE(MailQueueAdd(good.c_str(), "h", "f", "t", "kept"));
    std::string before = ReadWholeFile(MailQueueIndexPath());
    std::string body = Body();
    // The 260 letters alone fill MAX_PATH before the directory is counted.
    std::string longName = dir + "\\" + std::string(MAX_PATH, 'a');
    /* The worker could read it back only cut. */
    std::string longValue(MAIL_VALUE_CAPACITY + 1, 'v');
    // Each text would change its meaning in the file. A name ending in "]x" would close its
    // section at the first bracket, outer blanks are trimmed on reading, and "s\n[forged]\nHost=x"
    // would start a section of its own.
    const struct { const char *what; std::string section; const char *host, *subject; } rows[] = {
        { "closing bracket", body + "]x", "h", "s" },
        { "line feed in name", body + "\n[forged]", "h", "s" },
        { "carriage return in name", body + "\r", "h", "s" },
        { "empty name", "", "h", "s" },
        { "leading blank", " " + body, "h", "s" },
        { "trailing blank", body + " ", "h", "s" },
        { "longer than a path", longName, "h", "s" },
        { "line feed in subject", body, "h", "s\n[forged]\nHost=x" },
        { "carriage return in host", body, "h\r", "s" },
        { "host longer than a letter carries", body, longValue.c_str(), "s" },
        { "subject longer than a letter carries", body, "h", longValue.c_str() },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        // Preset for each row, so the error code checked below cannot be one left by the row
        // before.
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(MailQueueAdd(row.section.c_str(), row.host, "f", "t", row.subject));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
        // Compared after each refusal, so a partial write is pinned to the row that caused it.
        EXPECT_EQ(ReadWholeFile(MailQueueIndexPath()), before);
    }
    EXPECT_FALSE(MailQueueAdd(NULL, "h", "f", "t", "s"));

    // A key "Warned=True" with value "x" would be stored as "Warned=True=x" and read back as key
    // Warned with value "True=x".
    const struct { const char *what; const char *key, *value; } sets[] = {
        { "line feed in value", "Warned", "True\r\n[forged]" },
        { "equals sign in key", "Warned=True", "x" },
        { "empty key", "", "x" },
    };
    for (const auto &row : sets) {
        SCOPED_TRACE(row.what);
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(MailQueueSetValue(good.c_str(), row.key, row.value));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    }
    EXPECT_FALSE(MailQueueSetValue((body + "]").c_str(), "Warned", "True"));
    EXPECT_EQ(ReadWholeFile(MailQueueIndexPath()), before);
    EXPECT_EQ(List(), std::vector<std::string>{ good });
    // A refused add leaves the body file where it is, still the caller's to delete.
    EXPECT_TRUE(FileExists(body));
}

TEST_F(Store, NamesAndValuesTheFormatHoldsComeBackUnchanged)
{
    // These characters are harmless where they stand: a section name ends at "]", not at "[", and
    // a line splits at its first "=", so "Subject=x=y; z" reads back as "x=y; z". No body files
    // are written for these names, as an add does not need one.
    const struct { const char *what; std::string section, subject; } rows[] = {
        { "bracket opened inside", dir + "\\[x" + ScratchName("b") + ".tmp", "[Admins] changed" },
        { "equals and semicolon", dir + "\\a=b;c" + ScratchName("b") + ".tmp", "x=y; z" },
        { "high characters", dir + "\\\xe9t\xe9" + ScratchName("b") + ".tmp", "caf\xe9" },
    };
    std::vector<std::string> added;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(MailQueueAdd(row.section.c_str(), "h", "f", "t", row.subject.c_str()));
        added.push_back(row.section);
        EXPECT_EQ(QueueValue(row.section, "Subject"), row.subject);
    }
    EXPECT_EQ(List(), added);
}

TEST_F(Store, RemoveDeletesEntryAndBody)
{
    std::string first = Body(), second = Body();
    ASSERT_TRUE(MailQueueAdd(first.c_str(), "h1", "f", "t", "s"));
    ASSERT_TRUE(MailQueueAdd(second.c_str(), "h2", "f", "t", "s"));
    EXPECT_TRUE(MailQueueRemove(first.c_str()));
    EXPECT_FALSE(FileExists(first));
    EXPECT_EQ(List(), std::vector<std::string>{ second });
    // The neighbour must keep its values, not just its place in the listing.
    EXPECT_EQ(QueueValue(second, "Host"), "h2");
}

TEST_F(Store, RemoveOfALetterWhoseBodyIsGoneStillDeletesItsSection)
{
    std::string body = Body();
    ASSERT_TRUE(MailQueueAdd(body.c_str(), "h", "f", "t", "s"));
    ASSERT_TRUE(DeleteFileA(body.c_str()));
    // A body that is already missing counts as removed, so such an entry cannot stay in the queue
    // for good.
    EXPECT_TRUE(MailQueueRemove(body.c_str()));
    EXPECT_TRUE(List().empty());
}

TEST_F(Store, RemoveOfAnEntryNotInTheIndexStillDeletesItsBody)
{
    std::string other = Body(), body = Body();
    ASSERT_TRUE(MailQueueAdd(other.c_str(), "h", "f", "t", "s"));
    EXPECT_TRUE(MailQueueRemove(body.c_str()));
    EXPECT_FALSE(FileExists(body));
    EXPECT_EQ(List(), std::vector<std::string>{ other });
}

/* A step that fails stands for a crash between the two steps: whatever
 * remains is a whole entry with its body, or a body without an entry. */
TEST_F(Store, RemovalNeverLeavesAnEntryWithoutItsBody)
{
    std::string body = Body();
    ASSERT_TRUE(MailQueueAdd(body.c_str(), "h", "f", "t", "s"));

    /* The index cannot be written: the entry stays, and so does its body. */
    HANDLE index = CreateFileA(MailQueueIndexPath(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
    // Opened with no sharing, so every other open of the index fails until the handle is closed.
    ASSERT_NE(index, INVALID_HANDLE_VALUE);
    // The section has to go before the body. When that first step fails, the removal stops and the
    // body is not touched.
    EXPECT_FALSE(MailQueueRemove(body.c_str()));
    // Closed before listing, since the store could not read the index either.
    CloseHandle(index);
    EXPECT_EQ(List(), std::vector<std::string>{ body });
    EXPECT_TRUE(FileExists(body));

    /* The body cannot be deleted: the entry is already gone, the body stays
     * behind as an orphan. */
    HANDLE held = CreateFileA(body.c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(MailQueueRemove(body.c_str()));
    // The error reported is that of the failed body deletion, although the index step before it
    // succeeded.
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
    CloseHandle(held);
    EXPECT_TRUE(List().empty());
    EXPECT_TRUE(FileExists(body));
}

TEST_F(Store, TempNameMakesAnEmptyKsmFileInTmpWithoutTrailingBackslash)
{
    char oldTmp[MAX_PATH] = "", oldTemp[MAX_PATH] = "";
    DWORD hadTmp = GetEnvironmentVariableA("TMP", oldTmp, sizeof oldTmp);
    DWORD hadTemp = GetEnvironmentVariableA("TEMP", oldTemp, sizeof oldTemp);
    // Both variables are set because the Windows temporary path is taken from TMP first and from
    // TEMP after it. dir has no closing backslash, so the store must add one before "ksm".
    ASSERT_TRUE(SetEnvironmentVariableA("TMP", dir.c_str()));
    ASSERT_TRUE(SetEnvironmentVariableA("TEMP", dir.c_str()));

    char first[MAX_PATH], second[MAX_PATH];
    // Compares pointers, not text: the function returns the buffer it was given.
    EXPECT_EQ(MailQueueTempName(first), first);
    MailQueueTempName(second);
    // Restored before the assertions below, which may leave the test early. A length of zero means
    // there was nothing to restore, and NULL removes the variable.
    SetEnvironmentVariableA("TMP", hadTmp ? oldTmp : NULL);
    SetEnvironmentVariableA("TEMP", hadTemp ? oldTemp : NULL);
    bodies.push_back(first);
    bodies.push_back(second);

    for (const char *name : { first, second }) {
        SCOPED_TRACE(name);
        std::string path = name;
        // A search limited to position 0 is a test for the beginning of the string.
        ASSERT_EQ(path.rfind(dir + "\\ksm", 0), 0u);
        // Upper-cases the last four characters in place, so ".tmp" and ".TMP" both pass.
        EXPECT_EQ(CharUpperA(&path[path.size() - 4]), std::string(".TMP"));
        EXPECT_TRUE(FileExists(name));
        EXPECT_EQ(ReadWholeFile(name), "");
    }
    EXPECT_STRNE(first, second);
}

TEST_F(Store, EmptyQueueListsNoName)
{
    DWORD count = 0xdeadbeef;
    LPSTR list = MailQueueList(&count);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(count, 0u);
    // An empty queue still yields an allocated list that starts with its terminator, and the
    // caller frees it with LocalFree.
    EXPECT_EQ(list[0], '\0');
    LocalFree(list);
}

/* 3,000 letters whose names fill more than one 65,534-byte listing, written
 * by another tool as a plain profile file. Every pass reaches every letter
 * even though the ones at the front all stay queued. */
TEST_F(Store, LongQueueIsReachedWholeWhileTheFrontStaysQueued)
{
    const int letters = 3000;
    std::vector<std::string> names;
    std::string file, prefix = dir + "\\" + std::string(20, 'q');
    size_t listed = 0;
    for (int i = 0; i < letters; i++) {
        char name[MAX_PATH];
        snprintf(name, sizeof name, "%s%05d.tmp", prefix.c_str(), i);
        names.push_back(name);
        // Each name counts with its terminator. The 20 q's, five digits, ".tmp" and terminator
        // make 30 bytes, so 3,000 names pass 90,000 even without the directory.
        listed += strlen(name) + 1;
        file += "[" + names.back() + "]\r\nExpireTime=1\r\nHost=h" + std::to_string(i) +
                "\r\nFrom=f\r\nTo=t\r\nSubject=s\r\nWarned=True\r\n";
    }
    // Guards the test itself: a shorter list would fit in one listing and prove nothing about
    // longer ones.
    ASSERT_GT(listed, 65534u);
    ASSERT_TRUE(WriteWholeFile(MailQueueIndexPath(), file));

    // The second pass must start at the front again and find the same letters, although none has
    // left the queue.
    for (int pass = 0; pass < 2; pass++) {
        SCOPED_TRACE(pass);
        std::vector<std::string> seen = List();
        // Comparing whole vectors catches a name lost, doubled or cut where one listing ends and
        // the next begins, as well as a changed order.
        ASSERT_EQ(seen, names);
        /* The worker's reading of each letter; every one fails and stays. */
        EXPECT_EQ(QueueValue(seen.front(), "Host"), "h0");
        EXPECT_EQ(QueueValue(seen.back(), "Host"), "h" + std::to_string(letters - 1));
    }
    /* Letters removed from the front leave the rest listed in order. */
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(MailQueueRemove(names[i].c_str()));
    EXPECT_EQ(List(), std::vector<std::string>(names.begin() + 3, names.end()));
}

}  // namespace
