/* The group cycle over a watched machine of the stand-in directory: first
 * sight, unreadable groups, case-only differences, real differences, and
 * groups whose settings say to stop watching them. */
#include <gtest/gtest.h>

#include <algorithm>

#include "diag/diag.h"
#include "eventcap.h"
#include "loopcap.h"
#include "looputil.h"
#include "monitor/monitor.h"
#include "netdir.h"
#include "testutil.h"

namespace {

// Builds the bytes a cache file should hold: the count as a DWORD, then one slot of
// IMAGE_SLOT_SIZE bytes per name. It does not sort, so callers must pass the names in image order.
// No names give the four count bytes alone.
std::string CacheBytes(const std::vector<std::string> &sortedNames)
{
    std::string bytes = DwordData((DWORD)sortedNames.size());
    for (const std::string &n : sortedNames) {
        // A longer name is cut to IMAGE_NAME_MAX characters, and resize then fills the slot with
        // zeros. Files are compared as whole byte strings, so the filler counts too.
        std::string slot = n.substr(0, IMAGE_NAME_MAX);
        slot.resize(IMAGE_SLOT_SIZE, '\0');
        bytes += slot;
    }
    return bytes;
}

// The record goes into the registry as raw bytes, so it is zeroed first to give the fields not set
// here a known value. Tests that want a group switched off clear monitored in the result.
GroupSettings Watched()
{
    GroupSettings s;
    ZeroMemory(&s, sizeof s);
    s.monitored = s.reportAdded = s.reportRemoved = s.toEventLog = 1;
    return s;
}

long Count(const std::vector<std::string> &calls, const std::string &line)
{
    return (long)std::count(calls.begin(), calls.end(), line);
}

// rfind with start position 0 can match at the very beginning only, which makes it a test for a
// prefix. Given the cache directory, it counts opens of whatever file lies below it.
long CountStarting(const std::vector<std::string> &calls, const std::string &prefix)
{
    return (long)std::count_if(calls.begin(), calls.end(),
                               [&](const std::string &c) { return c.rfind(prefix, 0) == 0; });
}

// Gives each test its own machine, cache directory and registry key, and points the global
// MonitorState at them. That state is shared by the whole program, so tests of this class cannot
// run side by side in one process.
class Cycle : public ::testing::Test {
protected:
    std::string machine, cacheDir, groupsPath;
    void SetUp() override
    {
        ASSERT_TRUE(StandInNetapiLoaded()) << "the stand-in netapi32.dll is not loaded";
        machine = ScratchName("LOOP");
        ASSERT_EQ(NetDirCreateMachine(NetDirWide(machine)), ERROR_SUCCESS);
        // Must come before the fields are filled in. It also leaves the wait handles NULL, so a
        // cycle has no stop event unless a test installs one.
        ZeroMemory(&MonitorState, sizeof MonitorState);
        cacheDir = MakeScratchDir("tslycycle");
        // Cache files lie one level down, in a directory named after the machine, the same layout
        // CacheFile spells out.
        CreateDirectoryA((cacheDir + "\\" + machine).c_str(), NULL);
        lstrcpyA(MonitorState.CacheDir, cacheDir.c_str());
        // GetComputerNameA takes the buffer size in characters and overwrites it with the length.
        // One less than the array keeps its last byte at the zero set above.
        DWORD size = sizeof MonitorState.ComputerName - 1;
        GetComputerNameA(MonitorState.ComputerName, &size);
        lstrcpyA(MonitorState.WatchedMachine, machine.c_str());
        lstrcpyW(MonitorState.RemoteServerText, NetDirWide("\\\\" + machine).c_str());
        // The pointer refers to text inside the same structure, so the text has to stay in place
        // while a cycle runs. Clearing the structure in TearDown drops both together.
        MonitorState.RemoteServer = MonitorState.RemoteServerText;
        groupsPath = "Software\\TessalyTest\\" + ScratchName("LoopGroups");
        // The monitor's copy of the key path carries two leading backslashes, while the registry
        // helpers of the tests take groupsPath without them. Both must name the same key.
        lstrcpyA(MonitorState.GroupsKey, ("\\\\" + groupsPath).c_str());
        DeleteValue(TEST_PARAMS_PATH, "Beep On Change");
        BeepReset();
        EventCaptureReset();
    }
    void TearDown() override
    {
        FailRegDeleteValue("", 0);
        NetDirDeleteMachine(NetDirWide(machine));
        DeleteRegTree(groupsPath);
        RemoveTree(cacheDir);
        DeleteValue(TEST_PARAMS_PATH, "Beep On Change");
        ZeroMemory(&MonitorState, sizeof MonitorState);
    }
    // The value's name is the group and its data the bare structure. The length is given
    // explicitly because the bytes contain zeros that would otherwise end the string.
    void Watch(const std::string &group, const GroupSettings &s)
    {
        WriteValue(groupsPath, group, REG_BINARY, std::string((const char *)&s, sizeof s));
    }
    // Sets the whole member list, so a later call for the same group replaces the earlier names. A
    // failed assertion leaves this helper but not the test that called it.
    void Members(const std::string &group, const std::vector<std::string> &names)
    {
        std::vector<std::wstring> wide;
        for (const std::string &n : names)
            wide.push_back(NetDirWide(n));
        ASSERT_EQ(NetDirSetMembers(NetDirWide(machine), NETDIR_LOCAL, NetDirWide(group), wide),
                  ERROR_SUCCESS);
    }
    // Tests compare this path literally with lines of the call log, so it must be spelled exactly
    // as the monitor builds it.
    std::string CacheFile(const std::string &group) { return cacheDir + "\\" + machine + "\\" + group + ".dat"; }
    // The log is started just before the cycle and stopped right after it, so the returned lines
    // leave out the file calls a test makes for its own setup and checks.
    std::vector<std::string> RunCycle()
    {
        CallLogStart();
        MonitorGroupCycle();
        return CallLogStop();
    }
    std::string Where(const std::string &group) { return machine + "\\" + group; }
};

} // namespace

TEST_F(Cycle, FirstSightStartsMonitoringWithoutAlert)
{
    Watch("Admins", Watched());
    // The names are given out of order on purpose: the file checked below must hold them sorted.
    // The cache directory is new, so no image of this group exists yet.
    Members("Admins", { "carol", "Alice", "bob" });
    RunCycle();

    auto events = EventCaptureAll();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, (DWORD)MSG_INFO);
    EXPECT_EQ(events[0].text, "Started monitoring the " + Where("Admins") + " group.");
    EXPECT_EQ(ReadWholeFile(CacheFile("Admins")), CacheBytes({ "Alice", "bob", "carol" }));

    /* The next cycle finds no difference: nothing reported, nothing written. */
    EventCaptureReset();
    // Reading and writing the cache both need an open, so a single CreateFileA below the cache
    // directory, already accounted for by the read, shows that nothing was written.
    std::vector<std::string> calls = RunCycle();
    EXPECT_TRUE(EventCaptureAll().empty());
    EXPECT_EQ(Count(calls, "CreateFileA " + CacheFile("Admins")), 1) << "read";
    EXPECT_EQ(CountStarting(calls, "CreateFileA " + cacheDir), 1) << "and nothing written";
    EXPECT_TRUE(BeepCalls().empty());
}

TEST_F(Cycle, UnreadableGroupLeavesItsCacheAlone)
{
    static const struct { const char *what; bool cached; } rows[] = {
        { "with a cache", true },
        { "without a cache", false },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        EventCaptureReset();
        // Each row takes a new name, because the cache file of the first row stays on disk and
        // would spoil the row that expects none.
        std::string group = ScratchName("Gone");   /* not in the directory */
        Watch(group, Watched());
        std::string cached = CacheBytes({ "alice", "bob" });
        if (row.cached) {
            ASSERT_TRUE(WriteWholeFile(CacheFile(group), cached));
        }
        RunCycle();
        // Without a cache, none may appear. An empty image written for an unreadable group would
        // make the next successful check report each member as added, as happens to D_Empty in the
        // last test.
        EXPECT_EQ(FileExists(CacheFile(group)), row.cached);
        if (row.cached) {
            EXPECT_EQ(ReadWholeFile(CacheFile(group)), cached);
        }
        /* Only the snapshot's own warning: no start, no alert. */
        auto events = EventCaptureAll();
        EXPECT_EQ(events.size(), 1u);
        for (const CapturedEvent &e : events) {
            EXPECT_NE(e.text.find("is neither a local nor a global group"), std::string::npos) << e.text;
        }
        // Otherwise the next row's cycle would walk this group as well, and its events could mix
        // with those of the new one.
        DeleteValue(groupsPath, group);
    }
}

TEST_F(Cycle, CaseOnlyDifferenceBeepsAndRewritesButAlertsNobody)
{
    static const struct {
        const char *what;
        DWORD type;
        std::string data;
        bool present, beeps;
    } rows[] = {
        { "Beep On Change True", REG_SZ, SzData("True"), true, true },
        { "Beep On Change 1 (number)", REG_DWORD, DwordData(1), true, true },
        { "Beep On Change False", REG_SZ, SzData("False"), true, false },
        { "Beep On Change missing", 0, "", false, false },
    };
    Watch("Ops", Watched());
    Members("Ops", { "Alice", "bob" });
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        // The setting is removed before each row, so the row without a value really runs without
        // one and no row inherits the type or data of the row before.
        DeleteValue(TEST_PARAMS_PATH, "Beep On Change");
        if (row.present)
            WriteValue(TEST_PARAMS_PATH, "Beep On Change", row.type, row.data);
        // The cycle rewrites the file with "Alice", so the old spelling has to be put back for
        // each row or later rows would find no difference.
        ASSERT_TRUE(WriteWholeFile(CacheFile("Ops"), CacheBytes({ "alice", "bob" })));
        BeepReset();
        EventCaptureReset();

        RunCycle();
        auto beeps = BeepCalls();
        // An assertion that stops the test, since the lines below index the first beep.
        ASSERT_EQ(beeps.size(), row.beeps ? 1u : 0u);
        if (row.beeps) {
            // Beep takes hertz and milliseconds: a 2000 Hz tone for a tenth of a second.
            EXPECT_EQ(beeps[0].frequency, 2000u);
            EXPECT_EQ(beeps[0].duration, 100u);
        }
        // Checked in every row, because the rewrite must not depend on whether the beep is
        // switched on.
        EXPECT_EQ(ReadWholeFile(CacheFile("Ops")), CacheBytes({ "Alice", "bob" }));
        EXPECT_TRUE(EventCaptureAll().empty()) << "nobody was added or removed";
    }
}

TEST_F(Cycle, ChangedGroupIsRewrittenAndAlerted)
{
    Watch("Ops", Watched());
    Members("Ops", { "alice", "bob" });
    // Against the members alice and bob, this image lacks bob and still has carol. The cycle
    // should therefore report one addition and one removal, and say nothing of alice.
    ASSERT_TRUE(WriteWholeFile(CacheFile("Ops"), CacheBytes({ "alice", "carol" })));
    RunCycle();
    EXPECT_EQ(ReadWholeFile(CacheFile("Ops")), CacheBytes({ "alice", "bob" }));
    auto added = EventCaptureMatching("added to the " + Where("Ops") + " group");
    auto removed = EventCaptureMatching("removed from the " + Where("Ops") + " group");
    ASSERT_EQ(added.size(), 1u);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(added[0].id, (DWORD)MSG_WARNING);
    EXPECT_NE(added[0].text.find("    bob"), std::string::npos) << added[0].text;
    EXPECT_NE(removed[0].text.find("    carol"), std::string::npos) << removed[0].text;
    // Two events in total: the pair matched above and no other, so an existing cache does not also
    // bring a "Started monitoring" message.
    EXPECT_EQ(EventCaptureAll().size(), 2u);
}

TEST_F(Cycle, GroupNoLongerWatchedIsDroppedAndTheWalkStartsAgain)
{
    static const struct { const char *what; bool emptyValue; } rows[] = {
        { "first byte zero", false },
        { "empty value", true },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        EventCaptureReset();
        std::string a = "A" + ScratchName("x"), b = "B" + ScratchName("x"), c = "C" + ScratchName("x");
        // The caches agree with the members, so the groups that stay watched cause no event and no
        // write. Whatever is reported comes from b.
        for (const std::string &g : { a, b, c }) {
            Members(g, { "m1" });
            ASSERT_TRUE(WriteWholeFile(CacheFile(g), CacheBytes({ "m1" })));
        }
        // The values are written in the order a, b, c, and the counts of opens below rely on the
        // walk meeting them in that order.
        Watch(a, Watched());
        if (row.emptyValue) {
            WriteValue(groupsPath, b, REG_BINARY, "");
        } else {
            GroupSettings off = Watched();
            off.monitored = 0;
            Watch(b, off);
        }
        Watch(c, Watched());

        std::vector<std::string> calls = RunCycle();

        auto events = EventCaptureAll();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].id, (DWORD)MSG_WARNING);
        EXPECT_EQ(events[0].text, "Stopped monitoring the " + Where(b) + " group");
        // Dropping a group removes both its cache file and its registry value. A cache left behind
        // would be taken as the old state if the group were watched again.
        EXPECT_FALSE(FileExists(CacheFile(b)));
        EXPECT_FALSE(ReadValue(groupsPath, b).present);
        EXPECT_TRUE(ReadValue(groupsPath, a).present);
        EXPECT_TRUE(ReadValue(groupsPath, c).present);
        /* The group before it is compared again (and again unchanged). */
        EXPECT_EQ(Count(calls, "CreateFileA " + CacheFile(a)), 2);
        EXPECT_EQ(Count(calls, "CreateFileA " + CacheFile(c)), 1);
        // The sum is two reads of a, one before and one after the restart, and one of c. The cache
        // of b is deleted without being opened.
        EXPECT_EQ(CountStarting(calls, "CreateFileA " + cacheDir), 3) << "no cache was written";
        DeleteValue(groupsPath, a);
        DeleteValue(groupsPath, c);
    }
}

TEST_F(Cycle, ValueThatCannotBeDeletedDoesNotHoldTheCycle)
{
    std::string a = "A" + ScratchName("x"), b = "B" + ScratchName("x"), c = "C" + ScratchName("x");
    for (const std::string &g : { a, c }) {
        Members(g, { "m1" });
        ASSERT_TRUE(WriteWholeFile(CacheFile(g), CacheBytes({ "m1" })));
    }
    GroupSettings off = Watched();
    off.monitored = 0;
    Watch(a, Watched());
    Watch(b, off);
    Watch(c, Watched());
    /* The deletion fails a few times, then works: a walk that restarted
     * after each failure would warn each time (or, failing for good, never
     * end) instead of going on past the value. */
    FailRegDeleteValue(b, ERROR_ACCESS_DENIED, 5);
    std::vector<std::string> calls = RunCycle();

    // Five failures are armed, yet one warning is expected, so the walk must not come back to b
    // within this cycle.
    EXPECT_EQ(EventCaptureMatching("Stopped monitoring the " + Where(b) + " group").size(), 1u);
    EXPECT_TRUE(ReadValue(groupsPath, b).present);
    // One read here, against two in the test before: the walk starts again only after a deletion
    // that worked.
    EXPECT_EQ(Count(calls, "CreateFileA " + CacheFile(a)), 1);
    EXPECT_EQ(Count(calls, "CreateFileA " + CacheFile(c)), 1) << "the walk went on to c";
    EXPECT_EQ(EventCaptureAll().size(), 1u);
}

/* The alert is composed (a slow full-name lookup) before the cache is
 * rewritten, so a stop or crash meanwhile leaves the old image and the next
 * check alerts again; a stop asked for meanwhile ends the walk before the
 * next group. */
TEST_F(Cycle, TheAlertPrecedesTheCacheAndAStopEndsTheWalkBetweenGroups)
{
    std::string a = "A" + ScratchName("x"), b = "B" + ScratchName("x");
    for (const std::string &g : { a, b }) {
        // Both groups lack "newbie" in their caches, so either would raise an alert if the walk
        // reached it. That makes the silence of the second group meaningful.
        Members(g, { "m1", "newbie" });
        ASSERT_TRUE(WriteWholeFile(CacheFile(g), CacheBytes({ "m1" })));
        Watch(g, Watched());
    }
    std::wstring wm = NetDirWide(machine);
    // Each delayed lookup takes 1.5 seconds, the time this thread has to look at the files and ask
    // for the stop while the alert is still being composed.
    ASSERT_EQ(NetDirSetLookupDelay(wm, 1500), ERROR_SUCCESS);
    // A manual-reset event stays signalled, so a check of it does not use up the request. It is in
    // place before the thread starts.
    HANDLE stop = CreateEventA(NULL, TRUE, FALSE, NULL);
    MonitorState.WaitHandles[MON_WAIT_STOP] = stop;
    // The cycle needs its own thread because this one has to observe the state in the middle of
    // it.
    HANDLE thread = CreateThread(
        NULL, 0, [](LPVOID) -> DWORD { MonitorGroupCycle(); return 0; }, NULL, 0, NULL);
    ASSERT_NE(thread, nullptr);

    // Waiting for the delayed lookup to begin, not for a fixed time, makes sure that the checks
    // below see the first alert half done.
    ASSERT_TRUE(WaitUntil([&] { return NetDirLookupsDelayed(wm) >= 1; }, 10000))
        << "the first group's alert looks up the new member's full name";
    EXPECT_EQ(ReadWholeFile(CacheFile(a)), CacheBytes({ "m1" }));
    EXPECT_EQ(ReadWholeFile(CacheFile(b)), CacheBytes({ "m1" }));
    EXPECT_TRUE(EventCaptureAll().empty()) << "the alert is still being composed";
    SetEvent(stop);
    EXPECT_EQ(WaitForSingleObject(thread, 10000), (DWORD)WAIT_OBJECT_0);
    CloseHandle(thread);
    NetDirSetLookupDelay(wm, 0);
    // Reached after the wait for the thread, and done before the handle is closed, so MonitorState
    // does not keep a closed handle.
    MonitorState.WaitHandles[MON_WAIT_STOP] = NULL;
    CloseHandle(stop);

    /* One group was alerted and then rewritten; the walk stopped before the other. */
    auto events = EventCaptureAll();
    ASSERT_EQ(events.size(), 1u);
    // Either group may have come first; the event text tells which, and the remaining checks
    // follow from that.
    bool first = events[0].text.find(Where(a) + " group") != std::string::npos;
    const std::string &done = first ? a : b, &left = first ? b : a;
    EXPECT_EQ(events[0].text, "The following user was added to the " + Where(done) +
                                  " group:\r\n    newbie\r\n\r\n");
    EXPECT_EQ(ReadWholeFile(CacheFile(done)), CacheBytes({ "m1", "newbie" }));
    EXPECT_EQ(ReadWholeFile(CacheFile(left)), CacheBytes({ "m1" }));
    DeleteValue(groupsPath, a);
    DeleteValue(groupsPath, b);
}

namespace {

/* Runs one cycle on a thread of its own; false if it did not end within
 * ten seconds (the thread is then ended by force). */
bool CycleEnds()
{
    // Called directly, a walk that never ends would hang the whole test program. On its own thread
    // it becomes an ordinary failure.
    HANDLE thread = CreateThread(
        NULL, 0, [](LPVOID) -> DWORD { MonitorGroupCycle(); return 0; }, NULL, 0, NULL);
    if (!thread)
        return false;
    bool ended = WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0;
    if (!ended)
        TerminateThread(thread, 1);
    CloseHandle(thread);
    return ended;
}

} // namespace

/* A value that cannot be checked (or, switched off, cannot be deleted) is
 * passed over and reported once while it stays; the walk ends and goes on
 * to the groups behind it, in every cycle. */
TEST_F(Cycle, ValuesThatCannotBeCheckedArePassedOverAndReportedOnce)
{
    GroupSettings off = Watched();
    off.monitored = 0;
    GroupSettings on = Watched();
    // One zero byte is added to a full settings record, which takes the value just over the limit
    // of 645 bytes.
    std::string on646 = std::string((const char *)&on, sizeof on) + std::string(1, '\0');
    // The prefix has six characters, which substr(6) below removes again. Seen from the machine's
    // directory, two steps up lead to the parent of cacheDir, so the file for this name would be
    // the one called outside.
    std::string dotted = "..\\..\\" + ScratchName("evil");
    struct Row {
        const char *what;
        std::string name;      /* ANSI name, or "" for the wide one */
        std::wstring wide;
        std::string data;
        std::string report;    /* the one report, "" for the value's name in it */
        bool stays;            /* the value is still there afterwards */
    } rows[] = {
        {"a name of 80 characters", std::string(80, 'n'), L"", std::string((const char *)&on, sizeof on),
         "is not checked: a group name has at most 79 characters", true},
        {"settings of 646 bytes", ScratchName("Big"), L"", on646,
         "is not checked: a group name has at most 79 characters and its settings at most 645 bytes", true},
        {"a name that leaves the cache directory", dotted, L"", std::string((const char *)&on, sizeof on),
         "is not checked: a group name cannot hold", true},
        {"switched off, a name outside the ANSI code page", "", NetDirWide(ScratchName("Off")) + L"\x4E2D",
         std::string((const char *)&off, sizeof off), "Stopped monitoring the", true},
        {"switched off, a name that leaves the cache directory", dotted, L"",
         std::string((const char *)&off, sizeof off), "Stopped monitoring the", false},
    };
    /* A file where the dotted name would lead: it must neither be written nor deleted. */
    std::string outside = cacheDir + "\\..\\" + dotted.substr(6) + ".dat";
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        EventCaptureReset();
        ASSERT_TRUE(WriteWholeFile(outside, "keep"));
        HKEY key;
        // Created anew for each row, since the end of the loop deletes the whole tree. The handle
        // stays open to count the values afterwards.
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, groupsPath.c_str(), 0, NULL, 0, KEY_ALL_ACCESS,
                                  NULL, &key, NULL), ERROR_SUCCESS);
        // A name the ANSI code page cannot express has to be written with the wide call, as the
        // ANSI call could not carry its last character.
        if (r.name.empty())
            ASSERT_EQ(RegSetValueExW(key, r.wide.c_str(), 0, REG_BINARY, (const BYTE *)r.data.data(),
                                     (DWORD)r.data.size()), ERROR_SUCCESS);
        else
            ASSERT_EQ(RegSetValueExA(key, r.name.c_str(), 0, REG_BINARY, (const BYTE *)r.data.data(),
                                     (DWORD)r.data.size()), ERROR_SUCCESS);
        // Written after the troublesome value, so that it lies behind it in the walk and shows
        // whether the walk got past.
        std::string good = "ZZ" + ScratchName("g");
        Members(good, { "m1" });
        Watch(good, Watched());

        // Two cycles run, but the second only if the first ended. The two events expected below
        // cover both: one report of the bad value and one start of the good group, so the second
        // cycle must add nothing.
        EXPECT_TRUE(CycleEnds() && CycleEnds()) << "the walk ends";
        auto events = EventCaptureAll();
        // The size is checked without leaving the test, so a wrong count still reaches the cleanup
        // of this row; the if keeps the indexing in range.
        EXPECT_EQ(events.size(), 2u);
        if (events.size() == 2) {
            EXPECT_NE(events[0].text.find(r.report), std::string::npos) << events[0].text;
            if (!r.name.empty()) {
                EXPECT_NE(events[0].text.find(machine + "\\" + r.name + " group"), std::string::npos)
                    << events[0].text;
            }
            EXPECT_EQ(events[1].text, "Started monitoring the " + Where(good) + " group.")
                << "the group behind it is checked";
        }
        EXPECT_EQ(ReadWholeFile(outside), "keep");

        DWORD values = 0;
        RegQueryInfoKeyA(key, NULL, NULL, NULL, NULL, NULL, NULL, &values, NULL, NULL, NULL, NULL);
        // The good group always remains. The count is two where the odd value stays as well, and
        // one for the switched-off dotted name, which can be deleted.
        EXPECT_EQ(values, r.stays ? 2u : 1u);
        RegCloseKey(key);
        DeleteRegTree(groupsPath);
        DeleteFileA(CacheFile(good).c_str());
    }
    DeleteFileA(outside.c_str());
}

/* Only a missing cache file means a group seen for the first time: one held
 * open by another process skips the group (reported once) and keeps the
 * pending change for the cycle that can read it. */
TEST_F(Cycle, CacheFileThatCannotBeReadSkipsTheGroupUntilItCan)
{
    Watch("Ops", Watched());
    Members("Ops", { "alice", "bob" });
    std::string cached = CacheBytes({ "alice" });
    ASSERT_TRUE(WriteWholeFile(CacheFile("Ops"), cached));
    // A share mode of zero makes other attempts to open the file fail until this handle is closed,
    // even from the same process.
    HANDLE held = CreateFileA(CacheFile("Ops").c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    RunCycle();
    RunCycle();
    // Closed before the file is read back below, which the held handle would prevent.
    CloseHandle(held);
    auto events = EventCaptureAll();
    // Two cycles failed on the same file, and one event is expected for both.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, (DWORD)MSG_ERROR);
    EXPECT_EQ(events[0].text.rfind("Could not open cache file for Ops group", 0), 0u) << events[0].text;
    EXPECT_EQ(ReadWholeFile(CacheFile("Ops")), cached);

    EventCaptureReset();
    // With the file readable again, the old image still lacks bob, so the addition is reported
    // now. Had the failed cycles counted as a first sight, it would have been lost.
    RunCycle();
    EXPECT_EQ(EventCaptureMatching("Started monitoring").size(), 0u);
    ASSERT_EQ(EventCaptureMatching("The following user was added to the " + Where("Ops") + " group:").size(), 1u);
    EXPECT_EQ(ReadWholeFile(CacheFile("Ops")), CacheBytes({ "alice", "bob" }));
}

TEST_F(Cycle, GroupsOfEverySizeInOneCycleAreCheckedAsIfAlone)
{
    /* The cycle's image buffers pass from group to group: a small group
     * after a large one must see none of the large one's names. */
    std::vector<std::string> big, mid;
    // Adding 1000, and 100 for the other list, keeps the numbers equally long: big1000 to big1399
    // and mid100 to mid149. Text order and number order then agree.
    for (int i = 0; i < 400; i++)
        big.push_back("big" + std::to_string(1000 + i));
    for (int i = 0; i < 50; i++)
        mid.push_back("mid" + std::to_string(100 + i));
    struct { const char *group; std::vector<std::string> members; } groups[] = {
        { "A_Big", big }, { "B_Small", { "zed", "amy" } }, { "C_Mid", mid }, { "D_Empty", {} },
    };
    for (const auto &g : groups) {
        Watch(g.group, Watched());
        Members(g.group, g.members);
    }
    RunCycle();
    EXPECT_EQ(EventCaptureMatching("Started monitoring").size(), 4u);
    for (const auto &g : groups) {
        SCOPED_TRACE(g.group);
        std::vector<std::string> sorted = g.members;
        // Plain byte order can stand in for the monitor's own sort here, because the names are
        // lower-case letters followed by digits of equal length.
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(ReadWholeFile(CacheFile(g.group)), CacheBytes(sorted));
    }

    EventCaptureReset();
    RunCycle();
    EXPECT_TRUE(EventCaptureAll().empty()) << "nothing changed";

    // The changes fall on a small group and an empty one, each checked after a larger group in
    // name order. Names left over in a buffer would show up in the alert texts or in the cache.
    Members("B_Small", { "zed", "amy", "bea" });
    Members("D_Empty", { "dan" });
    RunCycle();
    std::vector<std::string> texts;
    for (const CapturedEvent &e : EventCaptureAll())
        texts.push_back(e.text);
    // Sorted so that the comparison does not depend on the order of the walk. Comparing the
    // complete list also shows that A_Big and C_Mid raised no event.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "The following user was added to the " + Where("B_Small") + " group:\r\n    bea\r\n\r\n",
                         "The following user was added to the " + Where("D_Empty") + " group:\r\n    dan\r\n\r\n",
                     }));
    EXPECT_EQ(ReadWholeFile(CacheFile("B_Small")), CacheBytes({ "amy", "bea", "zed" }));
}
