/*
 * The group cycle for 100 groups of 10,000 members that have not changed
 * since the last cycle, on a machine of the stand-in directory: each group
 * costs a cache read, a member listing and a comparison. Printed beside it:
 * the first cycle (which writes every cache), the member listings alone
 * (SnapshotTake of every group) and the cache reads alone.
 */
#include "bench_loop.h"
#include "monitor/monitor.h"
#include "eventcap.h"
#include "netdir.h"
#include "testutil.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Builds a scratch machine in the directory, fills it with groups, and sets the MonitorState
// fields by hand so that MonitorGroupCycle watches that machine. The timings depend on their
// order: the first cycle writes the cache files that the second cycle compares against and that
// the CacheRead loop loads. Events captured in between double as a check, and CycleBench returns 0
// only if the first cycle started every group and the second reported nothing.
#define BENCH_GROUPS  100
#define BENCH_MEMBERS 10000

// Milliseconds from the performance counter; only differences between two calls mean anything. The
// frequency is fixed while the system runs, so it is asked for once. At 10,000,000 ticks per
// second, 25,000 ticks come out as 2.5.
static double Now()
{
    static LARGE_INTEGER frequency = {};
    if (!frequency.QuadPart)
        QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return (double)t.QuadPart * 1000.0 / (double)frequency.QuadPart;
}

// The same name serves as directory group, registry value and cache file, so setup, timing and
// cleanup must all get it from here. Group 7 gives "G007".
static std::string GroupName(int g)
{
    char name[16];
    snprintf(name, sizeof name, "G%03d", g);
    return name;
}

int CycleBench(void)
{
    std::string machine = ScratchName("BENCHLOOP");
    std::string groupsPath = "Software\\TessalyTest\\" + ScratchName("BenchGroups");
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    std::string cacheDir = std::string(temp) + ScratchName("tslybench");

    if (NetDirCreateMachine(NetDirWide(machine)) != ERROR_SUCCESS) {
        fprintf(stderr, "cannot create the stand-in machine\n");
        return 1;
    }
    HKEY groups;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, groupsPath.c_str(), 0, NULL, 0, KEY_SET_VALUE, NULL, &groups, NULL);
    GroupSettings settings;
    ZeroMemory(&settings, sizeof settings);
    // Only the event log is switched on. The other fields stay zero, so toMail is off and no
    // letter adds to the timing.
    settings.monitored = settings.reportAdded = settings.reportRemoved = settings.toEventLog = 1;
    for (int g = 0; g < BENCH_GROUPS; g++) {
        std::vector<std::wstring> members;
        // The group number is part of each member name, as in "u7_42", so no two groups share a
        // member.
        for (int i = 0; i < BENCH_MEMBERS; i++)
            members.push_back(NetDirWide("u" + std::to_string(g) + "_" + std::to_string(i)));
        NetDirSetMembers(NetDirWide(machine), NETDIR_LOCAL, NetDirWide(GroupName(g)), members);
        RegSetValueExA(groups, GroupName(g).c_str(), 0, REG_BINARY, (const BYTE *)&settings, sizeof settings);
    }
    RegCloseKey(groups);

    CreateDirectoryA(cacheDir.c_str(), NULL);
    CreateDirectoryA((cacheDir + "\\" + machine).c_str(), NULL);
    lstrcpyA(MonitorState.CacheDir, cacheDir.c_str());
    DWORD size = sizeof MonitorState.ComputerName - 1;
    GetComputerNameA(MonitorState.ComputerName, &size);
    lstrcpyA(MonitorState.WatchedMachine, machine.c_str());
    lstrcpyW(MonitorState.RemoteServerText, NetDirWide("\\\\" + machine).c_str());
    // RemoteServer points into MonitorState's own buffer, so the text there must stay intact while
    // cycles run.
    MonitorState.RemoteServer = MonitorState.RemoteServerText;
    lstrcpyA(MonitorState.GroupsKey, ("\\\\" + groupsPath).c_str());

    double t0 = Now();
    MonitorGroupCycle();
    double first = Now() - t0;
    // Must be counted before the reset below, which discards the first cycle's events.
    size_t started = EventCaptureMatching("Started monitoring").size();

    EventCaptureReset();
    t0 = Now();
    MonitorGroupCycle();
    double unchanged = Now() - t0;
    size_t reports = EventCaptureAll().size();

    // Freeing each image is inside the timed span, here and in the cache read loop.
    t0 = Now();
    for (int g = 0; g < BENCH_GROUPS; g++)
        LocalFree(SnapshotTake(GroupName(g).c_str()));
    double listings = Now() - t0;

    t0 = Now();
    for (int g = 0; g < BENCH_GROUPS; g++)
        LocalFree(CacheRead(GroupName(g).c_str()));
    double reads = Now() - t0;

    printf("groups %d x members %d\n", BENCH_GROUPS, BENCH_MEMBERS);
    printf("first cycle (writes every cache): %.1f ms, %zu groups started\n", first, started);
    printf("unchanged cycle: %.1f ms (%.2f ms per group), %zu reports\n", unchanged,
           unchanged / BENCH_GROUPS, reports);
    printf("member listings alone (SnapshotTake x %d): %.1f ms\n", BENCH_GROUPS, listings);
    printf("cache reads alone (CacheRead x %d): %.1f ms\n", BENCH_GROUPS, reads);

    // RemoveDirectoryA removes only empty directories, so files go first, then the machine's
    // directory, then its parent.
    for (int g = 0; g < BENCH_GROUPS; g++)
        DeleteFileA((cacheDir + "\\" + machine + "\\" + GroupName(g) + ".dat").c_str());
    RemoveDirectoryA((cacheDir + "\\" + machine).c_str());
    RemoveDirectoryA(cacheDir.c_str());
    NetDirDeleteMachine(NetDirWide(machine));
    DeleteRegTree(groupsPath);
    return started == BENCH_GROUPS && reports == 0 ? 0 : 1;
}

/* No argument: both benchmarks; "cycle" or "latency": that one. */
int main(int argc, char **argv)
{
    // LatencyBench starts this program again with "writer" and the shared memory's name; that
    // process must run neither benchmark.
    if (argc >= 3 && strcmp(argv[1], "writer") == 0)
        return LatencyWriter(argv[2]);
    bool cycle = argc < 2 || strcmp(argv[1], "cycle") == 0;
    bool latency = argc < 2 || strcmp(argv[1], "latency") == 0;
    char self[MAX_PATH];
    GetModuleFileNameA(NULL, self, MAX_PATH);
    int failed = cycle ? CycleBench() : 0;
    if (latency)
        failed |= LatencyBench(self);
    return failed;
}
