/* Change alerts on the mail channel: the body file and the queue entry. */
#include "test_alerts_fixture.h"
#include "test_cache_dacl.h"

#include "mailq/mailq.h"
#include "params/params.h"
#include "queueutil.h"

#include <set>

namespace {

// A letter's section in the queue index is named by the full path of its body file, so the strings
// from NewLetters can be passed in as they are.
std::string Value(const std::string &section, const char *key)
{
    char buffer[512] = "";
    MailQueueGetValue(section.c_str(), key, buffer, sizeof buffer);
    return buffer;
}

/* The mail settings are fixed values of the product key (lock
 * tsly_product_key); the index file is fixed too (lock tsly_queue_index). */
class AlertMail : public Alerts {
protected:
    void SetUp() override
    {
        Alerts::SetUp();
        SecurityCaptureReset();
        // Taken before the test can queue anything, so that NewLetters can tell its letters from
        // those already there.
        before = QueuedLetters();
        ASSERT_TRUE(ParamSetString("", "Mail From", "tessaly@example.test"));
        ASSERT_TRUE(ParamSetString("", "SMTPHost", "mail.example.test"));
        ASSERT_TRUE(ParamSetString("", "Mail To", "param@example.test"));
    }
    void TearDown() override
    {
        // Removes what a test left behind, also when it stopped at a failed assertion. This relies
        // on the set in before still being the one that leaves those letters out.
        for (const std::string &l : NewLetters())
            MailQueueRemove(l.c_str());
        ParamDelete("", "Mail From");
        ParamDelete("", "SMTPHost");
        ParamDelete("", "Mail To");
        Alerts::TearDown();
    }
    std::vector<std::string> NewLetters()
    {
        std::vector<std::string> out;
        for (const std::string &l : QueuedLetters())
            if (!before.count(l))
                out.push_back(l);
        return out;
    }
    std::set<std::string> before;
};

// Follows one letter from the change to the queue entry, the body file, its access list and the
// wake-up. The first row uses the group's own recipients; the second leaves them empty and must
// fall back to the Mail To parameter from SetUp.
TEST_F(AlertMail, ALetterCarriesBothListsAndGoesToTheQueue)
{
    ASSERT_EQ(NetDirSetUser(NetDirWide(machine), L"new1", L"New One"), 0);
    struct Row { const char *mailTo, *to; } rows[] = {
        {"ops@example.test", "ops@example.test"},
        {"", "param@example.test"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string("mailTo \"") + r.mailTo + "\"");
        MAIL_QUEUE queue = {};
        // An auto-reset event that starts unsignalled, so a successful wait further down proves
        // that AlertChanges set it.
        queue.QueueWakeEvent = CreateEventA(NULL, FALSE, FALSE, NULL);
        queue.References = 1;   /* the test's own */
        MonitorState.MonitorMailQueue = &queue;
        // Taken anew for each row, so the count of one new letter refers to this row alone.
        before = QueuedLetters();
        SecurityCaptureReset();

        ImagePtr cached = MakeSortedImage({"ann", "old1"});
        // Given out of order on purpose: the letter must list new1 before new2, as the sorted
        // image has them.
        ImagePtr current = MakeSortedImage({"new2", "ann", "new1"});
        // Only removals are reported, but old1 is gone, so the gate opens and the letter must
        // carry the added names as well.
        GroupSettings s = Settings(false, true, false, true, false, "", r.mailTo);
        AlertChanges("Admins", &s, cached.get(), current.get());
        // The queue object lives on this loop's stack, so the pointer to it must be gone before
        // the row ends or an assertion leaves the test.
        MonitorState.MonitorMailQueue = NULL;

        std::vector<std::string> letters = NewLetters();
        ASSERT_EQ(letters.size(), 1u);
        const std::string &body = letters[0];
        EXPECT_EQ(Value(body, "Host"), "mail.example.test");
        EXPECT_EQ(Value(body, "From"), "tessaly@example.test");
        EXPECT_EQ(Value(body, "To"), r.to);
        EXPECT_EQ(Value(body, "Subject"), "Tessaly Alert - Admins Group");
        EXPECT_EQ(ReadWholeFile(body),
                  "This is an automated alert from machine " + sender +
                      " to notify you of a change in the membership of the " + Where("Admins") +
                      " group.\r\n\r\n"
                      "The following user(s) were added:\r\n    new1 (New One)\r\n    new2\r\n\r\n"
                      "The following user(s) were removed:\r\n    old1\r\n\r\n");
        std::vector<CapturedSecurity> dacl = SecurityCaptureAll();
        // The access list must be set exactly once, and on the body file itself.
        ASSERT_EQ(dacl.size(), 1u);
        EXPECT_EQ(dacl[0].path, body);
        EXPECT_EQ(dacl[0].info, (SECURITY_INFORMATION)DACL_SECURITY_INFORMATION);
        EXPECT_TRUE(dacl[0].daclPresent);
        /* The cache's DACL: everyone reads, only SYSTEM and Administrators change. */
        static const struct { const char *sid; BYTE flags; DWORD mask; } want[] = {
            {"S-1-1-0", 0x03, 0x001200A9},      {"S-1-1-0", 0x00, 0xA0000000},
            {"S-1-5-18", 0x03, 0x10000000},     {"S-1-5-18", 0x00, 0x10000000},
            {"S-1-5-32-544", 0x03, 0x10000000}, {"S-1-5-32-544", 0x00, 0x10000000},
        };
        // Stops the test on any other count, because the loop below indexes six entries. They are
        // compared in order, so the same entries in another sequence fail.
        ASSERT_EQ(dacl[0].aces.size(), 6u);
        for (size_t i = 0; i < 6; i++) {
            SCOPED_TRACE("entry " + std::to_string(i));
            EXPECT_EQ(dacl[0].aces[i].type, ACCESS_ALLOWED_ACE_TYPE);
            EXPECT_EQ(dacl[0].aces[i].sid, want[i].sid);
            EXPECT_EQ(dacl[0].aces[i].flags, want[i].flags);
            EXPECT_EQ(dacl[0].aces[i].mask, want[i].mask);
        }
        // A zero timeout only looks at the event: it must already be set when AlertChanges has
        // returned.
        EXPECT_EQ(WaitForSingleObject(queue.QueueWakeEvent, 0), WAIT_OBJECT_0) << "worker not woken";
        CloseHandle(queue.QueueWakeEvent);
        EXPECT_TRUE(Events().empty());
        MailQueueRemove(body.c_str());
        // Removing a letter takes its body file along with the index entry.
        EXPECT_FALSE(FileExists(body));
    }
}

// Both the group's recipients and the parameter are empty, so there is nobody to write to. Mail is
// then left out without an error event: the single event expected is the membership change.
TEST_F(AlertMail, NoRecipientsMeansNoMailAndNoReport)
{
    // Overrides the address from SetUp, which would otherwise step in for the group's empty
    // recipients.
    ASSERT_TRUE(ParamSetString("", "Mail To", ""));
    ImagePtr cached = MakeSortedImage({"ann"}), current = MakeSortedImage({"ann", "new1"});
    GroupSettings s = Settings(true, true, true, true, true, "alice", "");
    AlertChanges("G", &s, cached.get(), current.get());
    EXPECT_TRUE(NewLetters().empty());
    EXPECT_EQ(Events(), std::vector<std::string>{"The following user was added to the " +
                                                 Where("G") + " group:\r\n    new1\r\n\r\n"});
    EXPECT_EQ(Popups(), (std::vector<Popup>{{"alice", "1 users added to the " + Where("G") + " group.  "}}))
        << "the other channels still carry the change";
}

// The letter names members where an event gives just a count above ten. Each list has its own cut:
// 4353 lines of 15 characters, then the closing line that points to the user manager.
// MonitorMailQueue is NULL here, and the letter must reach the index all the same.
TEST_F(AlertMail, LongListsGoIntoTheLetterWholeUpToTheirCut)
{
    std::vector<std::string> removed = Numbered("gone", 10000), added = Numbered("came", 10000);
    std::string addedList, removedList;
    ListedBeforeCut(added, &addedList);
    ListedBeforeCut(removed, &removedList);
    ImagePtr cached = MakeSortedImage(removed), current = MakeSortedImage(added);
    GroupSettings s = Settings(true, true, false, true, false);
    AlertChanges("Big", &s, cached.get(), current.get());
    std::vector<std::string> letters = NewLetters();
    ASSERT_EQ(letters.size(), 1u);
    EXPECT_EQ(ReadWholeFile(letters[0]),
              "This is an automated alert from machine " + sender +
                  " to notify you of a change in the membership of the " + Where("Big") +
                  " group.\r\n\r\nThe following user(s) were added:\r\n" + addedList +
                  "\r\nThe following user(s) were removed:\r\n" + removedList + "\r\n");
}

// The body is written to the temporary directory, so pointing that at a path that does not exist
// makes its creation fail. No queue entry may remain for a body that was never written.
TEST_F(AlertMail, ABodyFileThatCannotBeMadeIsReported)
{
    char tmp[MAX_PATH] = "", temp[MAX_PATH] = "";
    GetEnvironmentVariableA("TMP", tmp, MAX_PATH);
    GetEnvironmentVariableA("TEMP", temp, MAX_PATH);
    std::string missing = "C:\\" + ScratchName("nosuchdir") + "\\";
    // Both variables are changed because the system looks at TMP first and then at TEMP.
    SetEnvironmentVariableA("TMP", missing.c_str());
    SetEnvironmentVariableA("TEMP", missing.c_str());
    ImagePtr cached = MakeSortedImage({"ann"}), current = MakeSortedImage({"ann", "new1"});
    GroupSettings s = Settings(true, true, false, true, false);
    AlertChanges("G", &s, cached.get(), current.get());
    // Restored before the first check, so that a failed assertion cannot leave later tests without
    // a temporary directory.
    SetEnvironmentVariableA("TMP", tmp);
    SetEnvironmentVariableA("TEMP", temp);

    EXPECT_TRUE(NewLetters().empty());
    // Read directly and not through Events, which expects warnings, while this is an error.
    std::vector<CapturedEvent> events = EventCaptureAll();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, (DWORD)MSG_ERROR);
    // A result of 0 means the text begins with these words. The file name that follows is made up
    // at run time, so just the wording on either side of it is checked.
    EXPECT_EQ(events[0].text.rfind("Could not open ", 0), 0u) << events[0].text;
    EXPECT_NE(events[0].text.find(" for temporary mail storage"), std::string::npos) << events[0].text;
}

} // namespace

TEST_F(AlertMail, ALongLetterNamesEveryMemberAsSingleLookupsWould)
{
    /* Enough members for the full names to come from the display query:
     * accounts with and without full names, a group, unknown names and the
     * same account twice (two domains). */
    std::wstring m = NetDirWide(machine);
    std::vector<std::string> removed, added;
    for (int i = 0; i < 30; i++) {
        std::string name = "acct" + std::to_string(100 + i);
        // Even numbers get a full name and odd ones a blank one; the lines helper below works out
        // the expected text from the same rule.
        ASSERT_EQ(NetDirSetUser(m, NetDirWide(name), i % 2 ? L"" : NetDirWide("Person " + name)), 0);
        (i < 12 ? removed : added).push_back(name);
    }
    ASSERT_EQ(NetDirCreateGroup(m, NETDIR_GLOBAL, L"Staff"), 0);
    // With the acct125 from the loop above, the account is added three times, once in capitals.
    // Each copy must have its own line.
    added.insert(added.end(), {"Staff", "ghost1", "ghost2", "ACCT125", "acct125"});
    removed.push_back("ghost0");

    auto lines = [](std::vector<std::string> names) {
        std::string out;
        for (const std::string &n : SortedAsImage(names)) {
            std::string account = n;
            for (char &c : account)
                c = (char)tolower((unsigned char)c);
            bool known = account.compare(0, 4, "acct") == 0;
            // The index comes back out of the name: acct104 gives 4, which is even, so its line
            // ends in (Person acct104); ACCT125 gives 25 and ends in empty brackets. Staff and the
            // ghost names get -1 and no brackets.
            int i = known ? atoi(account.c_str() + 4) - 100 : -1;
            out += "    " + n + (!known ? "" : i % 2 ? " ()" : " (Person " + account + ")") + "\r\n";
        }
        return out;
    };
    ImagePtr cached = MakeSortedImage(removed), current = MakeSortedImage(added);
    GroupSettings s = Settings(true, true, false, true, false, "", "ops@example.test");
    AlertChanges("Many", &s, cached.get(), current.get());

    std::vector<std::string> letters = NewLetters();
    ASSERT_EQ(letters.size(), 1u);
    EXPECT_EQ(ReadWholeFile(letters[0]),
              "This is an automated alert from machine " + sender +
                  " to notify you of a change in the membership of the " + Where("Many") +
                  " group.\r\n\r\nThe following user(s) were added:\r\n" + lines(added) +
                  "\r\nThe following user(s) were removed:\r\n" + lines(removed) + "\r\n");
    MailQueueRemove(letters[0].c_str());
}
