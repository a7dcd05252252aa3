/* Change alerts on the pop-up and event-log channels. */
#include "test_alerts_fixture.h"

namespace {

// A change in a direction the group reports opens the gate, and from then on both directions are
// reported. In the third row only removals are chosen, yet the added new1 is expected in its own
// event, ahead of the removal, and in the pop-up. In the first row nothing was removed, so the
// addition stays silent.
TEST_F(Alerts, TheGateOpensForAReportedDirectionAndThenReportsBoth)
{
    struct Row {
        const char *what;
        std::vector<std::string> cached, current;
        bool reportAdded, reportRemoved;
        std::vector<std::string> events;
        std::string popup;   /* "" for none */
    } rows[] = {
        {"only additions, only removals reported", {"ann"}, {"ann", "new1"}, false, true, {}, ""},
        {"only removals, only additions reported", {"ann", "old1"}, {"ann"}, true, false, {}, ""},
        {"both, only removals reported", {"ann", "old1"}, {"ann", "new1"}, false, true,
         {"The following user was added to the M\\G group:\r\n    new1\r\n\r\n",
          "The following user was removed from the M\\G group:\r\n    old1\r\n\r\n"},
         "1 users added to the M\\G group.  1 users removed from the M\\G group.  "},
        {"only additions reported", {"ann"}, {"ann", "new1"}, true, false,
         {"The following user was added to the M\\G group:\r\n    new1\r\n\r\n"},
         "1 users added to the M\\G group.  "},
        {"only the letter case differs", {"Bob"}, {"bob"}, true, true, {}, ""},
        {"neither reported", {"old1"}, {"new1"}, false, false, {}, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        EventCaptureReset();
        // Recorded events and pop-ups outlive a row, so both are cleared, or a silent row would
        // see the previous row's reports.
        NetDirClearMessages(NetDirWide(sender));
        ImagePtr cached = MakeSortedImage(r.cached), current = MakeSortedImage(r.current);
        GroupSettings s = Settings(r.reportAdded, r.reportRemoved, true, false, true);
        AlertChanges("G", &s, cached.get(), current.get());

        std::vector<std::string> want;
        for (const std::string &e : r.events) {
            std::string w = e;
            // The rows write M\G for the group because the machine's scratch name is not known
            // until run time. The search restarts at the beginning after each replacement, so it
            // ends only while the machine name does not itself end in a capital M.
            for (size_t at; (at = w.find("M\\G")) != std::string::npos;)
                w.replace(at, 3, Where("G"));
            want.push_back(w);
        }
        EXPECT_EQ(Events(), want);
        std::string popup = r.popup;
        for (size_t at; (at = popup.find("M\\G")) != std::string::npos;)
            popup.replace(at, 3, Where("G"));
        std::vector<Popup> wantPopups;
        // An empty text stands for no pop-up at all, so the expected list stays empty instead of
        // holding one blank message.
        if (!popup.empty())
            wantPopups.push_back({"alice", popup});
        EXPECT_EQ(Popups(), wantPopups);
    }
}

/* The images are compared as multisets: every copy of a name that one
 * holds more often than the other is a member added or removed. */
TEST_F(Alerts, EveryAddedOrRemovedCopyOfANameIsReported)
{
    // The current image is built with this name and a 21-byte one that differs only in its last
    // byte. The expected event shows the 20 bytes without the x, so the longer name has to count
    // as a second copy of the shorter.
    const std::string twenty = "twentycharacters0001";   /* a name of 20 bytes */
    struct Row {
        const char *what;
        std::vector<std::string> cached, current;
        std::vector<std::string> events;
    } rows[] = {
        {"the same account from a second domain", {"ann", "zed"}, {"ann", "ann", "zed"},
         {"The following user was added to the M\\G group:\r\n    ann\r\n\r\n"}},
        {"one of two copies removed", {"ann", "ann", "bob"}, {"ann", "bob"},
         {"The following user was removed from the M\\G group:\r\n    ann\r\n\r\n"}},
        {"a name alike in its first 20 bytes", {twenty}, {twenty, twenty + "x"},
         {"The following user was added to the M\\G group:\r\n    " + twenty + "\r\n\r\n"}},
        {"a second copy in other letter case", {"Bob"}, {"Bob", "bob"},
         {"The following user was added to the M\\G group:\r\n    bob\r\n\r\n"}},
        {"two copies more and one other gone", {"ann", "cy"}, {"ann", "ann", "ann"},
         {"The following 2 users were added to the M\\G group:\r\n    ann\r\n    ann\r\n\r\n",
          "The following user was removed from the M\\G group:\r\n    cy\r\n\r\n"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        EventCaptureReset();
        ImagePtr cached = MakeSortedImage(r.cached), current = MakeSortedImage(r.current);
        // Guards the row itself: were the two images identical byte for byte, the row would not
        // exercise the comparison of copies.
        ASSERT_NE(memcmp(cached.get(), current.get(), sizeof(GroupImage)), 0) << "the images differ";
        GroupSettings s = Settings(true, true, true, false, false);
        AlertChanges("G", &s, cached.get(), current.get());
        std::vector<std::string> want;
        for (std::string w : r.events) {
            for (size_t at; (at = w.find("M\\G")) != std::string::npos;)
                w.replace(at, 3, Where("G"));
            want.push_back(w);
        }
        EXPECT_EQ(Events(), want);
    }
}

// With either image missing there is nothing to compare with. Log and pop-up are both chosen and
// both directions reported, so the silence can come only from the missing image, not from the
// settings.
TEST_F(Alerts, MissingImagesRaiseNothing)
{
    ImagePtr one = MakeSortedImage({"ann"});
    GroupSettings s = Settings(true, true, true, false, true);
    AlertChanges("G", &s, NULL, one.get());
    AlertChanges("G", &s, one.get(), NULL);
    EXPECT_TRUE(Events().empty());
    EXPECT_TRUE(Popups().empty());
}

TEST_F(Alerts, EventTextsNameUpToTenMembersAndCountMore)
{
    for (bool added : {true, false}) {
        // The counts sit on the borders between the text forms: 1 takes the singular, 2 and 10 are
        // the ends of the range that lists names, and 11 is the first to give a bare count.
        for (int n : {1, 2, 10, 11}) {
            SCOPED_TRACE(std::string(added ? "added " : "removed ") + std::to_string(n));
            EventCaptureReset();
            // The name keep is in both images, so it must not turn up in the list or the count,
            // and neither image is empty.
            std::vector<std::string> base = {"keep"}, changed = Numbered("u", n);
            changed.push_back("keep");
            ImagePtr small = MakeSortedImage(base), big = MakeSortedImage(changed);
            GroupSettings s = Settings(true, true, true, false, false);
            // The same pair of images serves both directions; swapping cached and current turns
            // the additions into removals.
            if (added)
                AlertChanges("Grp", &s, small.get(), big.get());
            else
                AlertChanges("Grp", &s, big.get(), small.get());

            std::string verb = added ? "added to" : "removed from", list = Lines(Numbered("u", n));
            std::string want;
            if (n == 1)
                want = "The following user was " + verb + " the " + Where("Grp") + " group:\r\n" +
                       list + "\r\n";
            else if (n <= 10)
                want = "The following " + std::to_string(n) + " users were " + verb + " the " +
                       Where("Grp") + " group:\r\n" + list + "\r\n";
            else
                want = std::to_string(n) + " users were " + verb + " the " + Where("Grp") +
                       " group.  See user manager for a complete list.";
            EXPECT_EQ(Events(), std::vector<std::string>{want});
        }
    }
}

// The recipient string is split at semicolons and commas, and each piece loses the blanks and tabs
// around it. A piece with nothing left is dropped: ";alice, ,bob;" yields alice and bob, and ",;
// ," yields nobody.
TEST_F(Alerts, PopupsGoToEachNamedRecipient)
{
    ImagePtr cached = MakeSortedImage({"ann"}), current = MakeSortedImage({"ann", "new1"});
    // The pop-up text has no singular form, so one member still reads "1 users", and each sentence
    // ends in two blanks.
    std::string text = "1 users added to the " + Where("G") + " group.  ";
    struct Row {
        const char *popupTo;
        std::vector<std::string> recipients;
    } rows[] = {
        {";alice, ,bob;", {"alice", "bob"}},
        {"carol", {"carol"}},
        {" \t dave\t;", {"dave"}},
        {",; ,", {}},
        {"", {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string("popupTo \"") + r.popupTo + "\"");
        NetDirClearMessages(NetDirWide(sender));
        GroupSettings s = Settings(true, true, false, false, true, r.popupTo);
        AlertChanges("G", &s, cached.get(), current.get());
        std::vector<Popup> want;
        for (const std::string &to : r.recipients)
            want.push_back({to, text});
        EXPECT_EQ(Popups(), want);
    }
    // No row resets the event capture, so this one check after the loop covers all of them.
    EXPECT_TRUE(Events().empty()) << "the event log was not chosen";
}

// An account known to the machine is followed by its full name in brackets, and by empty brackets
// when the full name is blank. A group or an unknown name stands alone. ERIN finds the account
// erin but keeps the spelling of the image.
TEST_F(Alerts, MembersAreListedWithTheirFullNames)
{
    std::wstring m = NetDirWide(machine);
    // Longer than the text takes: of these 300 characters the expected line shows the first 252.
    std::string longFull(300, 'F');
    ASSERT_EQ(NetDirSetUser(m, L"erin", L"Erin Example"), 0);
    ASSERT_EQ(NetDirSetUser(m, L"blank", L""), 0);
    ASSERT_EQ(NetDirSetUser(m, L"longfull", NetDirWide(longFull)), 0);
    ASSERT_EQ(NetDirSetUser(m, L"twentycharacters0001", L"Max Length"), 0);
    ASSERT_EQ(NetDirCreateGroup(m, NETDIR_GLOBAL, L"Staff"), 0);
    struct Row { std::string member, line; } rows[] = {
        {"erin", "    erin (Erin Example)\r\n"},
        {"ERIN", "    ERIN (Erin Example)\r\n"},
        {"blank", "    blank ()\r\n"},
        {"longfull", "    longfull (" + longFull.substr(0, 252) + ")\r\n"},
        {"twentycharacters0001", "    twentycharacters0001 (Max Length)\r\n"},
        {"Staff", "    Staff\r\n"},
        {"stranger", "    stranger\r\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.member);
        EventCaptureReset();
        ImagePtr none = MakeSortedImage({}), one = MakeSortedImage({r.member});
        GroupSettings s = Settings(true, true, true, false, false);
        AlertChanges("G", &s, none.get(), one.get());
        std::string want = "The following user was added to the " + Where("G") + " group:\r\n" +
                           r.line + "\r\n";
        // An event carries at most REPORT_FORMAT_LIMIT - 1 characters, so the expected text is cut
        // to the same length; a shorter one passes through substr unchanged.
        EXPECT_EQ(Events(), std::vector<std::string>{want.substr(0, REPORT_FORMAT_LIMIT - 1)});
    }
}

TEST_F(Alerts, LongListsStopPastTheLimitAndCountOnlyTheListed)
{
    std::vector<std::string> removed = Numbered("gone", 10000), added = Numbered("came", 10000);
    size_t listed = ListedBeforeCut(removed, nullptr);
    ASSERT_LT(listed, 10000u);
    // Both stems have four letters, so the two lists are cut at the same line and one number
    // serves for both directions.
    ASSERT_EQ(ListedBeforeCut(added, nullptr), listed);
    ImagePtr cached = MakeSortedImage(removed), current = MakeSortedImage(added);
    GroupSettings s = Settings(true, true, true, false, true, "alice");
    AlertChanges("Big", &s, cached.get(), current.get());

    std::string n = std::to_string(listed);
    EXPECT_EQ(Events(), (std::vector<std::string>{
                            n + " users were added to the " + Where("Big") +
                                " group.  See user manager for a complete list.",
                            n + " users were removed from the " + Where("Big") +
                                " group.  See user manager for a complete list."}));
    // Both directions share one pop-up, additions first, whereas the event log gets an event for
    // each.
    EXPECT_EQ(Popups(), (std::vector<Popup>{{"alice", n + " users added to the " + Where("Big") +
                                                          " group.  " + n + " users removed from the " +
                                                          Where("Big") + " group.  "}}));
}

// Separators here are blanks, tabs, commas and semicolons. Those inside the text stay, as in "bob
// smith", and a string of nothing else becomes empty.
TEST(AlertTrim, SeparatorsGoFromBothEnds)
{
    struct Row { const char *in, *out; } rows[] = {
        {"alice", "alice"}, {" ;,\talice", "alice"}, {"alice,; \t", "alice"},
        {"\t,bob smith;", "bob smith"}, {"", ""}, {" , ; ", ""}, {"x", "x"}, {";x;", "x"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string("\"") + r.in + "\"");
        // The trimming writes into its argument, so each literal is copied to a writable buffer
        // first.
        char buffer[64];
        lstrcpyA(buffer, r.in);
        // The result must be the buffer's own start, so text behind leading separators has to be
        // moved forward; a pointer into the middle would fail here.
        EXPECT_EQ(TrimSeparators(buffer), buffer);
        EXPECT_STREQ(buffer, r.out);
    }
}

} // namespace
