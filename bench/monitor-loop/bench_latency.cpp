/*
 * Detection latency on this machine: 50 watched local groups of 20 members,
 * the monitor started as the service starts it and its thread running. A
 * resident process (this program started again as "writer") adds or
 * removes one member of one group per round, as an administrator's tool
 * would; the figure is the service's share: from the moment the writer's
 * change was written to the moment the warning about it was posted.
 */
#include "bench_loop.h"
#include "diag/diag.h"
#include "eventcap.h"
#include "host/host.h"
#include "monitor/monitor.h"
#include "netdir.h"
#include "testutil.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

// Measures the delay between a membership change made in one process and the warning captured in
// another. LatencyBench sets up groups and registry values, starts the monitor, times some idle
// cycles, and then drives LatencyWriter through shared memory and two events, "go" and "done". In
// each round it fills in the request, signals go, polls the captured events for the expected text,
// and waits for done before reading the writer's timestamps. Teardown runs in the opposite
// direction: writer, monitor thread, then the groups, registry values and files they used.
#define LATENCY_GROUPS  50
#define LATENCY_MEMBERS 20
// An odd count gives a true middle value: with 41 sorted samples the median is index 20.
#define LATENCY_ROUNDS  41
#define LATENCY_MEMBER  L"latecomer"

#define PARAMS_PATH "Software\\Kestrane\\Tessaly\\Parameters"
#define GROUPS_PATH "Software\\Kestrane\\Tessaly\\Groups"

/* What the two processes share: the change asked for and when it was made. */
struct LatencyShared {
    char groups[LATENCY_GROUPS][32];
    volatile LONG group;      /* which group to change */
    volatile LONG add;        /* add (1) or remove (0) the member */
    // Looked at only after go has been signalled, so setting it must be followed by SetEvent(go).
    volatile LONG quit;
    // The performance counter is common to all processes on the machine, so these can be
    // subtracted from a count taken in the other process.
    LONGLONG began, written;  /* performance counter around the write */
};

static LONGLONG Counter()
{
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t.QuadPart;
}

// Converts a difference of counter values to milliseconds. Ms(1) is the length of a single tick,
// which the deadline calculation below relies on.
static double Ms(LONGLONG ticks)
{
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return (double)ticks * 1000.0 / (double)f.QuadPart;
}

// Creates the key if it is missing. For REG_SZ, size must include the terminating null, hence 5
// for "True".
static void SetValue(const char *path, const char *name, DWORD type, const void *data, DWORD size)
{
    HKEY key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, NULL, 0, KEY_SET_VALUE, NULL, &key, NULL) ==
        ERROR_SUCCESS) {
        RegSetValueExA(key, name, 0, type, (const BYTE *)data, size);
        RegCloseKey(key);
    }
}

static void RemoveValue(const char *path, const char *name)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        RegDeleteValueA(key, name);
        RegCloseKey(key);
    }
}

// Opens the objects LatencyBench has already created, under names derived from the same id, and
// returns 1 if one is absent. It stays resident so that process start-up is not part of a measured
// change.
int LatencyWriter(const char *name)
{
    HANDLE map = OpenFileMappingA(FILE_MAP_WRITE, FALSE, name);
    HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, (std::string(name) + "-go").c_str());
    HANDLE done = OpenEventA(EVENT_MODIFY_STATE, FALSE, (std::string(name) + "-done").c_str());
    LatencyShared *shared = map ? (LatencyShared *)MapViewOfFile(map, FILE_MAP_WRITE, 0, 0, 0) : NULL;
    if (!shared || !go || !done)
        return 1;
    std::wstring machine = NetDirMachine(NULL);
    // The timeout ends the writer after 30 seconds without a request, so it does not linger if the
    // benchmark dies.
    while (WaitForSingleObject(go, 30000) == WAIT_OBJECT_0 && !shared->quit) {
        std::wstring group = NetDirWide(shared->groups[shared->group]);
        shared->began = Counter();
        if (shared->add)
            NetDirAddMember(machine, NETDIR_LOCAL, group, LATENCY_MEMBER);
        else
            NetDirRemoveMember(machine, NETDIR_LOCAL, group, LATENCY_MEMBER);
        // Taken before done is signalled, so whoever has waited for done finds both timestamps
        // complete.
        shared->written = Counter();
        SetEvent(done);
    }
    UnmapViewOfFile(shared);
    CloseHandle(map);
    CloseHandle(go);
    CloseHandle(done);
    return 0;
}

int LatencyBench(const char *self)
{
    std::string id = ScratchName("tslylat");
    HANDLE map = CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0,
                                    sizeof(LatencyShared), id.c_str());
    // Both events are auto-reset and start unsignalled: each SetEvent releases one wait, and no
    // round has to clear them.
    HANDLE go = CreateEventA(NULL, FALSE, FALSE, (id + "-go").c_str());
    HANDLE done = CreateEventA(NULL, FALSE, FALSE, (id + "-done").c_str());
    LatencyShared *shared = (LatencyShared *)MapViewOfFile(map, FILE_MAP_WRITE, 0, 0, 0);
    if (!shared || !go || !done) {
        fprintf(stderr, "latency: no shared memory or events\n");
        return 1;
    }
    ZeroMemory(shared, sizeof *shared);

    HKEY sam;
    // Makes sure the key exists before the monitor starts; MonitorState.SamKey is checked after
    // the start.
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SAM\\SAM", 0, NULL, 0, KEY_READ, NULL, &sam, NULL);
    RegCloseKey(sam);
    char computer[256];
    DWORD size = sizeof computer;
    GetComputerNameA(computer, &size);
    std::wstring machine = NetDirMachine(NULL);

    SetValue(PARAMS_PATH, "Data Source", REG_SZ, "", 1);
    SetValue(PARAMS_PATH, "RASAware", REG_SZ, "True", 5);   /* the queue stays idle */
    GroupSettings s;
    ZeroMemory(&s, sizeof s);
    s.monitored = s.reportAdded = s.reportRemoved = s.toEventLog = 1;
    std::string stem = ScratchName("Lat");
    for (int g = 0; g < LATENCY_GROUPS; g++) {
        snprintf(shared->groups[g], sizeof shared->groups[g], "%s_%02d", stem.c_str(), g);
        std::vector<std::wstring> members;
        for (int i = 0; i < LATENCY_MEMBERS; i++)
            members.push_back(NetDirWide("m" + std::to_string(g) + "x" + std::to_string(i)));
        NetDirSetMembers(machine, NETDIR_LOCAL, NetDirWide(shared->groups[g]), members);
        SetValue(GROUPS_PATH, shared->groups[g], REG_BINARY, &s, sizeof s);
    }

    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    std::string systemDir = std::string(temp) + ScratchName("tslylatsys");
    CreateDirectoryA(systemDir.c_str(), NULL);
    // CycleBench may have run earlier in this process and left MonitorState pointing at its
    // deleted machine, so the start begins from zeroes.
    ZeroMemory(&MonitorState, sizeof MonitorState);
    lstrcpyA(HostState.SystemDir, (systemDir + "\\").c_str());
    EventCaptureReset();

    int failed = 0;
    HANDLE thread = NULL;
    // A failure from here on only sets failed. The later stages are skipped, but the cleanup at
    // the end still runs.
    if (kssAppHook(HOOK_START) != 1 || !MonitorState.SamKey) {
        fprintf(stderr, "latency: the monitor did not start with this machine watched\n");
        failed = 1;
    } else {
        /* The first cycle records every group; the next ones find nothing
         * changed and show what a wake costs before the change is seen. */
        MonitorGroupCycle();
        if (EventCaptureMatching("Started monitoring").size() != LATENCY_GROUPS) {
            fprintf(stderr, "latency: the groups were not all recorded\n");
            failed = 1;
        }
        // Nine samples of each kind, so index 4 is the median after sorting.
        std::vector<double> cycles, snapshots, reads;
        for (int i = 0; i < 9; i++) {
            LONGLONG t = Counter();
            MonitorGroupCycle();
            cycles.push_back(Ms(Counter() - t));
            t = Counter();
            for (int g = 0; g < LATENCY_GROUPS; g++)
                LocalFree(SnapshotTake(shared->groups[g]));
            snapshots.push_back(Ms(Counter() - t));
            t = Counter();
            for (int g = 0; g < LATENCY_GROUPS; g++)
                LocalFree(CacheRead(shared->groups[g]));
            reads.push_back(Ms(Counter() - t));
        }
        std::sort(cycles.begin(), cycles.end());
        std::sort(snapshots.begin(), snapshots.end());
        std::sort(reads.begin(), reads.end());
        printf("7. a cycle over the %d unchanged groups: %.1f ms (their member lists alone %.1f ms, "
               "their cache reads alone %.1f ms)\n",
               LATENCY_GROUPS, cycles[4], snapshots[4], reads[4]);
        // Started only after the direct MonitorGroupCycle calls, so the two never run cycles at
        // the same time.
        thread = CreateThread(NULL, 0, MonitorThread, NULL, 0, NULL);
        Sleep(1500);   /* past the thread's first wait */
    }

    PROCESS_INFORMATION writer = {};
    // The quotes keep a program path with spaces together as one argument.
    std::string command = std::string("\"") + self + "\" writer " + id;
    STARTUPINFOA si;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    if (!failed && !CreateProcessA(NULL, &command[0], NULL, NULL, FALSE, 0, NULL, NULL, &si, &writer)) {
        fprintf(stderr, "latency: cannot start the writer\n");
        failed = 1;
    }

    std::vector<double> latency, writes;
    // Whether each group currently holds the extra member; flipping it picks the next change.
    bool member[LATENCY_GROUPS] = {};
    for (int round = 0; !failed && round < LATENCY_ROUNDS; round++) {
        // 7 and 50 share no factor, so the walk goes 0, 7, 14 up to 49, then 6, and no group
        // returns before round 50. A returning group would have its member removed instead of
        // added.
        int g = (round * 7) % LATENCY_GROUPS;   /* spread over the walk */
        member[g] = !member[g];
        // Naming the group and the direction keeps a warning about another change from being taken
        // for this one.
        std::string expected = std::string("The following user was ") +
                               (member[g] ? "added to the " : "removed from the ") + computer +
                               "\\" + shared->groups[g] + " group:\r\n    latecomer\r\n";
        // Has to come before go is signalled, or it could wipe out the very warning being waited
        // for.
        EventCaptureReset();
        shared->group = g;
        shared->add = member[g];
        SetEvent(go);
        // Five seconds in ticks. At 10,000,000 ticks per second Ms(1) is 0.0001, so 5.0 / 0.0001 *
        // 1000.0 gives 50,000,000.
        LONGLONG seen = 0, deadline = Counter() + (LONGLONG)(5.0 / Ms(1) * 1000.0);
        // Polls without sleeping, because a sleep would add its own granularity to the measured
        // latency.
        while (!seen && Counter() < deadline) {
            if (!EventCaptureMatching(expected).empty())
                seen = Counter();
        }
        // The warning can be seen before the writer has stored its timestamp, so done is awaited
        // even when seen is set.
        if (WaitForSingleObject(done, 5000) != WAIT_OBJECT_0 || !seen) {
            fprintf(stderr, "latency: round %d was not reported\n", round);
            failed = 1;
            break;
        }
        latency.push_back(Ms(seen - shared->written));
        writes.push_back(Ms(shared->written - shared->began));
        Sleep(150);   /* the rest of that cycle ends before the next change */
    }

    // Set before the signal, so the writer wakes, sees it and leaves its loop without making
    // another change. Harmless if no writer was started, as hProcess is then null.
    shared->quit = 1;
    SetEvent(go);
    if (writer.hProcess) {
        WaitForSingleObject(writer.hProcess, 5000);
        CloseHandle(writer.hProcess);
        CloseHandle(writer.hThread);
    }
    // The thread gets up to five seconds to end before the groups and cache files it works on are
    // removed.
    if (thread) {
        kssAppHook(HOOK_STOP);
        WaitForSingleObject(thread, 5000);
        CloseHandle(thread);
    }

    // After a failed round, the figures of the rounds completed before it are still printed.
    if (!latency.empty()) {
        std::vector<double> sorted = latency;
        std::sort(sorted.begin(), sorted.end());
        std::sort(writes.begin(), writes.end());
        printf("7. detection latency, %d watched groups of %d members, change written by a "
               "resident process to the warning posted: median %.1f ms (min %.1f, max %.1f, "
               "%zu changes); the writer's own write %.2f ms\n",
               LATENCY_GROUPS, LATENCY_MEMBERS, sorted[sorted.size() / 2], sorted.front(),
               sorted.back(), sorted.size(), writes[writes.size() / 2]);
    }

    // The group names live in the shared memory, so it is unmapped only after this loop.
    for (int g = 0; g < LATENCY_GROUPS; g++) {
        NetDirDeleteGroup(machine, NETDIR_LOCAL, NetDirWide(shared->groups[g]));
        RemoveValue(GROUPS_PATH, shared->groups[g]);
    }
    RemoveValue(PARAMS_PATH, "Data Source");
    RemoveValue(PARAMS_PATH, "RASAware");
    std::string cacheDir = systemDir + "\\TSLYCache";
    WIN32_FIND_DATAA found;
    // The cache files must go before the two directories can be removed. With no match the handle
    // is INVALID_HANDLE_VALUE and there is nothing to delete or close.
    HANDLE find = FindFirstFileA((cacheDir + "\\*.dat").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do
            DeleteFileA((cacheDir + "\\" + found.cFileName).c_str());
        while (FindNextFileA(find, &found));
        FindClose(find);
    }
    RemoveDirectoryA(cacheDir.c_str());
    RemoveDirectoryA(systemDir.c_str());
    UnmapViewOfFile(shared);
    CloseHandle(map);
    CloseHandle(go);
    CloseHandle(done);
    return failed;
}
