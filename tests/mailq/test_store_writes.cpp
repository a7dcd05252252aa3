/*
 * How the store writes the index: values the profile format would change
 * are kept whole, a tool holding the index for a moment loses no letter,
 * an unreadable index is never an empty queue, a pass's changes are held
 * and written together, files of older builds are edited in place, the
 * expiry text, and the start-up sweep of orphan bodies.
 */
#include <gtest/gtest.h>

#include <thread>

#include "storeutil.h"
#include "testutil.h"

namespace {

class StoreWrites : public ::testing::Test {
protected:
    std::string dir;
    std::string oldTmp;

    static void SetUpTestSuite()
    {
        MailSetIdentity("Tessaly", "1.2.b.19990915", ScratchName("tslywrites").c_str());
    }
    void SetUp() override
    {
        DeleteFileA(MailQueueIndexPath());
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        oldTmp = temp;
        dir = oldTmp + ScratchName("tslyw");
        ASSERT_TRUE(CreateDirectoryA(dir.c_str(), NULL));
        /* Body files and the sweep both go to the scratch directory. */
        SetEnvironmentVariableA("TMP", dir.c_str());
        SetEnvironmentVariableA("TEMP", dir.c_str());
    }
    void TearDown() override
    {
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA((dir + "\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do
                DeleteFileA((dir + "\\" + found.cFileName).c_str());
            while (FindNextFileA(search, &found));
            FindClose(search);
        }
        RemoveDirectoryA(dir.c_str());
        SetEnvironmentVariableA("TMP", oldTmp.c_str());
        SetEnvironmentVariableA("TEMP", oldTmp.c_str());
        DeleteFileA(MailQueueIndexPath());
    }
    std::string Letter(const std::string &subject = "s")
    {
        char body[MAX_PATH];
        EXPECT_STRNE(MailQueueTempName(body), "");
        EXPECT_TRUE(WriteWholeFile(body, "text\r\n"));
        EXPECT_TRUE(MailQueueAdd(body, "h", "f", "t", subject.c_str()));
        return body;
    }
    std::vector<std::string> List() { return ListNames(MailQueueList(NULL)); }
    /* What an older build, reading with the profile functions, would see. */
    std::string ProfileValue(const std::string &section, const char *key)
    {
        char value[600];
        GetPrivateProfileStringA(section.c_str(), key, "", value, sizeof value, MailQueueIndexPath());
        return value;
    }
};

}  // namespace

TEST_F(StoreWrites, ValuesWithBlanksOrQuotesAtTheirEndsReadBackWhole)
{
    const char *values[] = { "  spaced  ", "\"quoted\"", "'single'", "\"", "tail\"", " ", "\t tab",
                             "plain", "in \"the\" middle" };
    for (const char *value : values) {
        SCOPED_TRACE(value);
        std::string body = Letter(value);
        EXPECT_EQ(QueueValue(body, "Subject"), value);
        EXPECT_EQ(ProfileValue(body, "Subject"), value);
        ASSERT_TRUE(MailQueueSetValue(body.c_str(), "Host", value));
        EXPECT_EQ(QueueValue(body, "Host"), value);
        EXPECT_EQ(ProfileValue(body, "Host"), value);
        /* A pass reads its own way: the same values. */
        MailQueueHold();
        EXPECT_EQ(QueueValue(body, "subject"), value);
        EXPECT_EQ(QueueValue(body, "Host"), value);
        EXPECT_EQ(QueueValue(body, "From"), "f");
        EXPECT_EQ(QueueValue(body, "Missing"), "");
        EXPECT_TRUE(MailQueueRelease());
    }
    /* Keys the format would change are refused. */
    std::string body = List().front();
    for (const char *key : { " Warned", "Warned ", "[Warned]" }) {
        SCOPED_TRACE(key);
        SetLastError(0);
        EXPECT_FALSE(MailQueueSetValue(body.c_str(), key, "True"));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    }
}

TEST(StoreExpiry, IsTheUnsignedDecimalOfFiveDaysLaterUpTo2106)
{
    const struct { DWORD now; const char *text; } rows[] = {
        { 0, "432000" },
        { 936000000, "936432000" },                /* September 1999 */
        { 0x7FFFFFFFu - 432000u, "2147483647" },   /* the last moment a signed sum held */
        { 0x7FFFFFFFu - 100000u, "2147815647" },   /* within the last five days before 2038 */
        { 0x80000000u, "2147915648" },
    };
    for (const auto &row : rows) {
        char text[16] = "";
        MailExpireText(row.now, text);
        EXPECT_STREQ(text, row.text) << row.now;
    }
}

TEST_F(StoreWrites, AnAddThatMeetsTheIndexHeldForAMomentWaitsAndSucceeds)
{
    std::string first = Letter();
    HANDLE held = CreateFileA(MailQueueIndexPath(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::thread release([held] { Sleep(300); CloseHandle(held); });
    char body[MAX_PATH];
    MailQueueTempName(body);
    WriteWholeFile(body, "text\r\n");
    EXPECT_TRUE(MailQueueAdd(body, "h", "f", "t", "s"));
    release.join();
    EXPECT_EQ(List(), (std::vector<std::string>{ first, body }));
}

TEST_F(StoreWrites, AnIndexThatCannotBeReadIsNoEmptyQueue)
{
    std::string body = Letter();
    HANDLE held = CreateFileA(MailQueueIndexPath(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    DWORD count = 99;
    SetLastError(0);
    LPSTR list = MailQueueList(&count);
    DWORD error = GetLastError();
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(error, (DWORD)ERROR_SHARING_VIOLATION);
    /* Nothing is swept while the index cannot be read. */
    ASSERT_TRUE(AgeFile(body));
    EXPECT_EQ(MailQueueSweep(), 0u);
    CloseHandle(held);
    EXPECT_TRUE(FileExists(body));
    EXPECT_EQ(List(), std::vector<std::string>{ body });
    /* A missing index is an empty queue. */
    MailQueueRemove(body.c_str());
    DeleteFileA(MailQueueIndexPath());
    list = MailQueueList(&count);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(count, 0u);
    LocalFree(list);
}

TEST_F(StoreWrites, HeldChangesAreSeenAtOnceAndWrittenTogetherAtTheRelease)
{
    std::string a = Letter("a"), b = Letter("b"), c = Letter("c");
    std::string before = ReadWholeFile(MailQueueIndexPath());
    MailQueueHold();
    EXPECT_TRUE(MailQueueSetValue(a.c_str(), "Warned", "True"));
    EXPECT_TRUE(MailQueueRemove(b.c_str()));
    EXPECT_TRUE(MailQueueSetValue(c.c_str(), "Subject", NULL));
    /* Seen at once, written later: the file is still the old one. */
    EXPECT_EQ(QueueValue(a, "Warned"), "True");
    EXPECT_EQ(QueueValue(b, "Host"), "");
    EXPECT_EQ(QueueValue(c, "Subject"), "");
    EXPECT_EQ(List(), (std::vector<std::string>{ a, c }));
    EXPECT_EQ(ReadWholeFile(MailQueueIndexPath()), before);
    EXPECT_TRUE(FileExists(b));   /* the entry goes first, then its body */
    EXPECT_TRUE(MailQueueRelease());

    EXPECT_EQ(ProfileValue(a, "Warned"), "True");
    EXPECT_EQ(ProfileValue(b, "Host"), "");
    EXPECT_FALSE(FileExists(b));
    EXPECT_EQ(ProfileValue(c, "Subject"), "");
    EXPECT_EQ(ProfileValue(c, "Host"), "h");
    EXPECT_EQ(List(), (std::vector<std::string>{ a, c }));

    /* An add while changes are held writes them with it. */
    MailQueueHold();
    EXPECT_TRUE(MailQueueRemove(a.c_str()));
    std::string d = Letter("d");
    EXPECT_EQ(ProfileValue(a, "Host"), "");
    EXPECT_EQ(ProfileValue(d, "Subject"), "d");
    EXPECT_TRUE(MailQueueRelease());
    EXPECT_EQ(List(), (std::vector<std::string>{ c, d }));
}

TEST_F(StoreWrites, ADeliveredLetterLosesItsBodyEvenWhenItsEntryCannotGo)
{
    std::string body = Letter();
    HANDLE held = CreateFileA(MailQueueIndexPath(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(MailQueueDelivered(body.c_str()));
    CloseHandle(held);
    EXPECT_FALSE(FileExists(body));
    EXPECT_EQ(List(), std::vector<std::string>{ body });
    EXPECT_TRUE(MailQueueDelivered(body.c_str()));
    EXPECT_TRUE(List().empty());
}

/* An index as the profile functions of an older build wrote it: other
 * spellings, blank lines, lines the queue does not know. A change touches
 * only its own lines. */
TEST_F(StoreWrites, AnOlderBuildsIndexIsEditedInPlace)
{
    std::string a = dir + "\\ksm1.tmp", b = dir + "\\ksm2.tmp";
    std::string text = "; a note\r\n[" + a + "]\r\nexpiretime=1\r\nhost = h1\r\nFrom=f\r\nTo=t\r\n"
                       "Subject=s\r\nwarned=False\r\n\r\n[ " + b + " ]\r\nExpireTime=2\r\nHost=h2\r\n"
                       "From=f\r\nTo=t\r\nSubject=s\r\nWarned=False\r\nOther=kept";
    ASSERT_TRUE(WriteWholeFile(MailQueueIndexPath(), text));
    EXPECT_EQ(List(), (std::vector<std::string>{ a, b }));
    ASSERT_TRUE(MailQueueSetValue(b.c_str(), "Warned", "True"));
    std::string expected = text;
    expected.replace(expected.find("Warned=False\r\nOther"), 12, "Warned=True");
    expected += "\r\n";
    EXPECT_EQ(ReadWholeFile(MailQueueIndexPath()), expected);
    ASSERT_TRUE(MailQueueSetValue(a.c_str(), NULL, NULL));
    EXPECT_EQ(List(), std::vector<std::string>{ b });
    EXPECT_EQ(ProfileValue(b, "Other"), "kept");
    EXPECT_EQ(ProfileValue(b, "Host"), "h2");
    EXPECT_EQ(ReadWholeFile(MailQueueIndexPath()).substr(0, 10), "; a note\r\n");
}

TEST_F(StoreWrites, TheSweepRemovesOnlyOldBodiesOfOurNamesThatNoEntryNames)
{
    std::string queued = Letter();
    const struct { const char *name; bool old, swept; } rows[] = {
        { "ksm1a2b.tmp", true, true },
        { "KSMF.TMP", true, true },
        { "ksm9c.tmp", false, false },      /* young: perhaps being written */
        { "ksm12345.tmp", true, false },    /* not a name the queue makes */
        { "ksmxyz.tmp", true, false },
        { "other.tmp", true, false },
        { "ksm1a2c.dat", true, false },
    };
    for (const auto &row : rows) {
        std::string path = dir + "\\" + row.name;
        ASSERT_TRUE(WriteWholeFile(path, "x"));
        if (row.old) {
            ASSERT_TRUE(AgeFile(path));
        }
    }
    ASSERT_TRUE(AgeFile(queued));
    EXPECT_EQ(MailQueueSweep(), 2u);
    for (const auto &row : rows)
        EXPECT_EQ(FileExists(dir + "\\" + row.name), !row.swept) << row.name;
    EXPECT_TRUE(FileExists(queued));
    EXPECT_EQ(List(), std::vector<std::string>{ queued });
}
