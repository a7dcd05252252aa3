/* Group snapshots taken through the stand-in account directory. */
#include <gtest/gtest.h>

#include "diag/diag.h"
#include "eventcap.h"
#include "netdir.h"
#include "test_snapshot_images.h"
#include "testutil.h"

#include <random>

namespace {

LONG LiveBuffers()
{
    typedef LONG(WINAPI * Fn)(void);
    Fn fn = (Fn)(void *)GetProcAddress(GetModuleHandleA("netapi32.dll"), "NetDirLiveBuffers");
    return fn ? fn() : -1;
}

std::vector<std::wstring> Wide(const std::vector<std::string> &names)
{
    std::vector<std::wstring> out;
    for (const std::string &n : names)
        out.push_back(NetDirWide(n));
    return out;
}

bool AllZero(const void *p, size_t n)
{
    const BYTE *b = (const BYTE *)p;
    // An empty range (n of 0) counts as zero, so callers need no special case when nothing follows
    // the last name.
    return std::all_of(b, b + n, [](BYTE c) { return c == 0; });
}

/* Each test watches a machine of its own in the stand-in directory. */
class Snapshot : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_GE(LiveBuffers(), 0) << "the stand-in netapi32.dll is not loaded";
        machine = ScratchName("SNAP");
        ASSERT_EQ(NetDirCreateMachine(NetDirWide(machine)), ERROR_SUCCESS);
        // From here SnapshotTake asks this test's machine; the state member puts the former state
        // back when the fixture object is destroyed, after TearDown.
        state.Watch(machine);
        EventCaptureReset();
        // Taken last, so that buffers already live before the test body are not blamed on it.
        baseline = LiveBuffers();
    }
    void TearDown() override
    {
        NetDirDeleteMachine(NetDirWide(machine));
        EXPECT_EQ(LiveBuffers(), baseline) << "a network buffer was not released";
    }
    // A failed assertion here leaves only this helper; the calling test runs on.
    void Group(NetDirKind kind, const std::string &group, const std::vector<std::string> &members)
    {
        ASSERT_EQ(NetDirSetMembers(NetDirWide(machine), kind, NetDirWide(group), Wide(members)),
                  ERROR_SUCCESS);
    }
    MonitorStateScope state;
    std::string machine;
    LONG baseline = 0;
};

TEST_F(Snapshot, MemberListsBecomeSortedImages)
{
    std::string longName = "abcdefghijklmnopqrstu";   /* 21 bytes */
    // The expected lists show the rules of an image: the domain is dropped, names are cut to 20
    // bytes, and duplicates stay, so DOM1\carol and DOM2\carol give carol twice. Names that differ
    // only in case tie in lstrcmpiA and are then put in byte order, capitals first: BOB, Bob, bob.
    struct Row {
        const char *what;
        NetDirKind kind;
        std::vector<std::string> members, expected;
    } rows[] = {
        {"empty local", NETDIR_LOCAL, {}, {}},
        {"empty global", NETDIR_GLOBAL, {}, {}},
        {"unsorted", NETDIR_LOCAL, {"zed", "Bob", "alice", "carl"}, {"alice", "Bob", "carl", "zed"}},
        {"global", NETDIR_GLOBAL, {"yan", "xia"}, {"xia", "yan"}},
        {"cut to 20", NETDIR_LOCAL, {longName, "b"}, {"abcdefghijklmnopqrst", "b"}},
        {"domains", NETDIR_LOCAL, {"DOM1\\carol", "DOM2\\carol", "bert"}, {"bert", "carol", "carol"}},
        {"global with domain", NETDIR_GLOBAL, {"DOM1\\ann"}, {"ann"}},
        {"case variants", NETDIR_LOCAL, {"bob", "Bob", "BOB"}, {"BOB", "Bob", "bob"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // SnapshotTake is given no kind, so a name used by an earlier row could be answered by
        // that row's group.
        std::string group = ScratchName("G");
        Group(r.kind, group, r.members);
        ImagePtr image(SnapshotTake(group.c_str()));
        ASSERT_TRUE(image);
        // ImageNames stops at the first empty slot and ignores count, so the two have to be
        // checked separately.
        EXPECT_EQ(image->count, r.expected.size());
        EXPECT_EQ(ImageNames(image.get()), r.expected);
        /* Everything no name covers is zero, so equal lists give equal bytes. */
        for (DWORD i = 0; i < image->count; i++) {
            size_t used = strlen(image->names[i]);
            EXPECT_TRUE(AllZero(image->names[i] + used, IMAGE_SLOT_SIZE - used));
        }
        // For an empty group this covers the whole name array.
        EXPECT_TRUE(AllZero(image->names[image->count],
                            (IMAGE_SLOTS - image->count) * IMAGE_SLOT_SIZE));
    }
    EXPECT_TRUE(EventCaptureAll().empty());
}

TEST_F(Snapshot, TheSameMembersInAnotherOrderGiveTheSameBytes)
{
    // Both lists hold the same names, but bob and BOB, and Alice and alice, arrive in opposite
    // order. A sort that left case-blind ties as they came would give different bytes.
    Group(NETDIR_LOCAL, "One", {"bob", "Alice", "BOB", "carl", "alice"});
    Group(NETDIR_LOCAL, "Two", {"alice", "carl", "BOB", "Alice", "bob"});
    ImagePtr one(SnapshotTake("One")), two(SnapshotTake("Two"));
    ASSERT_TRUE(one && two);
    // The comparison takes in count and the unused slots, not just the names.
    EXPECT_EQ(memcmp(one.get(), two.get(), sizeof(GroupImage)), 0);
}

TEST_F(Snapshot, OnlyTheFirst10000MembersInServerOrderAreKept)
{
    std::vector<std::string> members;
    // A fixed seed gives the same list on every run.
    std::mt19937 random(7);
    // The index makes each name unique, and the longest possible one, such as m999999_10000, has
    // 13 bytes, so the cut to 20 plays no part.
    for (int i = 0; i < 10001; i++)
        members.push_back("m" + std::to_string(random() % 1000000) + "_" + std::to_string(i));
    for (NetDirKind kind : {NETDIR_LOCAL, NETDIR_GLOBAL}) {
        SCOPED_TRACE(kind == NETDIR_LOCAL ? "local" : "global");
        Group(kind, "Big", members);
        ImagePtr image(SnapshotTake("Big"));
        ASSERT_TRUE(image);
        ASSERT_EQ(image->count, 10000u);
        // The limit applies before sorting: the member left out is the last one the server lists,
        // not the last in name order.
        std::vector<std::string> first(members.begin(), members.begin() + 10000);
        EXPECT_EQ(ImageNames(image.get()), SortedAsImage(first));
        EXPECT_TRUE(AllZero(image->names[10000], IMAGE_SLOT_SIZE));
        // The next pass uses the same name for the other kind; a group left behind could answer in
        // its place.
        NetDirDeleteGroup(NetDirWide(machine), kind, L"Big");
    }
}

TEST_F(Snapshot, AGroupThatCannotBeReadGivesNoImageAndAWarning)
{
    // The list must be long enough to need a second page, or the failures set for page 2 would
    // never be met.
    std::vector<std::string> many;
    for (int i = 0; i < 5000; i++)
        many.push_back("member" + std::to_string(i));
    Group(NETDIR_LOCAL, "FirstPage", many);
    Group(NETDIR_LOCAL, "LaterPage", many);
    Group(NETDIR_GLOBAL, "GlobalPage", many);
    ASSERT_EQ(NetDirFailPage(NetDirWide(machine), NETDIR_LOCAL, L"FirstPage", 1, 59), 0);
    // Here page 1 succeeds, so the test also shows that members already read are discarded rather
    // than returned as a partial image.
    ASSERT_EQ(NetDirFailPage(NetDirWide(machine), NETDIR_LOCAL, L"LaterPage", 2, 1722), 0);
    ASSERT_EQ(NetDirFailPage(NetDirWide(machine), NETDIR_GLOBAL, L"GlobalPage", 2, 64), 0);
    struct Row {
        std::string server, group, warning;
    } rows[] = {
        {"", "Nowhere", "Nowhere is neither a local nor a global group; nas = 2220"},
        {"", "FirstPage", "Could not read the members of the FirstPage group; nas = 59"},
        {"", "LaterPage", "Could not read the members of the LaterPage group; nas = 1722"},
        {"", "GlobalPage", "Could not read the members of the GlobalPage group; nas = 64"},
        {ScratchName("GONE"), "Any", "Any is neither a local nor a global group; nas = 53"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.group);
        EventCaptureReset();
        // The new watch stays in force for later rows, so the row that names a server has to come
        // last.
        if (!r.server.empty())
            state.Watch(r.server);
        EXPECT_EQ(SnapshotTake(r.group.c_str()), nullptr);
        std::vector<CapturedEvent> events = EventCaptureAll();
        // Fatal, because the next lines index the first event.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].id, (DWORD)MSG_WARNING);
        EXPECT_EQ(events[0].text, r.warning);
    }
}

TEST(SnapshotLocal, ANullServerMeansThisMachine)
{
    MonitorStateScope state;
    state.Watch("");
    std::wstring local = NetDirMachine(NULL), group = NetDirWide(ScratchName("LocalG"));
    ASSERT_EQ(NetDirSetMembers(local, NETDIR_GLOBAL, group, {L"kim", L"jo"}), ERROR_SUCCESS);
    ImagePtr image(SnapshotTake(NetDirAnsi(group).c_str()));
    // Deleted before the assertions, so that a failure does not leave the group on the local
    // machine, which other tests share.
    NetDirDeleteGroup(local, NETDIR_GLOBAL, group);
    ASSERT_TRUE(image);
    EXPECT_EQ(ImageNames(image.get()), (std::vector<std::string>{"jo", "kim"}));
}

/* ---- ImageFindName against the scan it stands for ---- */

/* The platform's own comparison, so that the reference shares no code with
 * the search it checks. */
int ReferenceScan(const char *name, const GroupImage *image)
{
    for (DWORD i = 0; i < image->count; i++) {
        int c = lstrcmpiA(name, image->names[i]);
        // The names are sorted, so the first one above the probe proves it absent.
        if (c < 0)
            return -1;
        // The lowest of several equal slots wins: bob in an image of BOB, Bob, bob gives 0, and a
        // faster search must land there too.
        if (c == 0)
            return (int)i;
    }
    return -1;
}

TEST(ImageFind, ComparisonIsTheCaseBlindPlatformOrder)
{
    // Hyphens and apostrophes are included because the platform's word order weighs them
    // differently from a plain byte comparison.
    const char *pairs[][2] = {{"alice", "ALICE"}, {"a", "b"}, {"B", "a"}, {"co-op", "coop"},
                              {"it's", "its"}, {"x", "x1"}, {"", "a"}};
    for (auto &p : pairs) {
        SCOPED_TRACE(std::string(p[0]) + " / " + p[1]);
        int want = lstrcmpiA(p[0], p[1]), got = ImageCompareNames(p[0], p[1]);
        // Only the sign is compared; the size of the result carries no meaning.
        EXPECT_EQ(got < 0, want < 0);
        EXPECT_EQ(got == 0, want == 0);
    }
}

TEST(ImageFind, GivesWhatTheLinearScanGives)
{
    std::mt19937 random(20261222);
    const char *stems[] = {"alice", "Alice", "ALICE", "bob", "co-op", "coop", "it's", "its",
                           "zed", "Zed", "a", "a1", "a-1", "m", "Mary", "mary", "o'neil", "oneil"};
    const size_t stemCount = sizeof stems / sizeof stems[0];
    for (int round = 0; round < 200; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::string> names;
        // The first ten rounds have 0 to 9 names, covering the empty image and the smallest search
        // ranges; later ones have up to 299.
        size_t n = round < 10 ? (size_t)round : random() % 300;
        for (size_t i = 0; i < n; i++) {
            std::string s = stems[random() % stemCount];
            if (random() % 3 == 0)
                s += std::to_string(random() % 20);   /* duplicates stay likely */
            names.push_back(s);
        }
        ImagePtr image = MakeSortedImage(names);
        std::vector<std::string> probes(names);
        for (const char *s : stems)
            probes.push_back(s);
        // Names get numbers up to 19 and probes up to 39, so there are hits as well as near
        // misses.
        for (int i = 0; i < 25; i++)
            probes.push_back(std::string(stems[random() % stemCount]) + std::to_string(random() % 40));
        // The empty probe sorts below every name and must give -1, not match an unused slot.
        probes.push_back("");
        probes.push_back("~~~");
        for (const std::string &p : probes) {
            int want = ReferenceScan(p.c_str(), image.get());
            ASSERT_EQ(ImageFindName(p.c_str(), image.get()), want) << "probe " << p;
        }
    }
}

TEST(ImageFind, AFullImageFindsItsFirstAndLastName)
{
    std::vector<std::string> names;
    for (int i = 0; i < 10000; i++)
        names.push_back("user" + std::to_string(i));
    ImagePtr image = MakeSortedImage(names);
    // In string order user0 is first and user9999 last, found here in another case; user10000 is
    // missing from the middle, between user1000 and user1001, while aaa and zzz fall outside both
    // ends.
    for (const char *probe : {"user0", "USER9999", "user5000", "user10000", "aaa", "zzz"}) {
        SCOPED_TRACE(probe);
        EXPECT_EQ(ImageFindName(probe, image.get()), ReferenceScan(probe, image.get()));
    }
    EXPECT_EQ(ImageCountSlots(image.get()), 10000u);
}

} // namespace
