/*
 * Benchmarks of the group monitor's core, on a machine of the stand-in
 * directory, each figure with today's way beside it in the same run:
 *   1. the sort of a 10,000-name image: by lstrcmpiA in every comparison
 *      (as it was) and by sort keys (ImageSortNames), with the two results
 *      compared byte for byte; then the check of an unchanged
 *      10,000-member group against enumerating its members;
 *   3. one member added to or removed from a 10,000-member group: the
 *      alert, and the whole check of the group against the enumeration;
 *   4. a swap of 10,000 members (all removed, 10,000 others added), every
 *      one an account of the machine, half without a full name: the alert
 *      with its event, its letter queued and the cache rewritten, against
 *      composing the lists with one full-name lookup per member (as it
 *      was); also with half of the names unknown to the directory, where
 *      the names the display query lacks are still looked up one by one.
 * Prints one line per figure. Uses the fixed mail queue index: do not run
 * it beside the test suite.
 */
#include "monitor/monitor.h"
#include "monitor/netapi.h"
#include "eventcap.h"
#include "netdir.h"
#include "queueutil.h"
#include "testutil.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#define BENCH_MEMBERS 10000

static double Now()
{
    static LARGE_INTEGER frequency = {};
    if (!frequency.QuadPart)
        QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return (double)t.QuadPart * 1000.0 / (double)frequency.QuadPart;
}

static double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

static std::vector<std::string> Names(const char *stem, int n)
{
    std::vector<std::string> out;
    char name[32];
    for (int i = 0; i < n; i++) {
        snprintf(name, sizeof name, "%s%05d", stem, i);
        out.push_back(name);
    }
    return out;
}

static std::vector<std::wstring> Wide(const std::vector<std::string> &names)
{
    std::vector<std::wstring> out;
    for (const std::string &n : names)
        out.push_back(NetDirWide(n));
    return out;
}

/* ---- Today's ways, rebuilt here for the side-by-side figures ---- */

static int __cdecl OldSortOrder(const void *a, const void *b)
{
    int c = lstrcmpiA((LPCSTR)a, (LPCSTR)b);
    return c != 0 ? c : strcmp((const char *)a, (const char *)b);
}

/* The image sorted as SnapshotTake sorted it: lstrcmpiA in every comparison. */
static void OldSort(GroupImage *image)
{
    qsort(image->names, image->count, IMAGE_SLOT_SIZE, OldSortOrder);
}

/* Every member page of a local group, each handed to take; returns the
 * number of entries. Only the enumeration, as the stand-in serves it. */
template <typename Take> static DWORD Enumerate(LPCSTR group, Take take)
{
    WCHAR wide[GROUP_NAME_CHARS];
    MultiByteToWideChar(CP_ACP, 0, group, -1, wide, GROUP_NAME_CHARS);
    DWORD_PTR resume = 0;
    DWORD entries = 0;
    NET_API_STATUS nas;
    do {
        LPBYTE page = NULL;
        DWORD read = 0, total = 0;
        nas = NetLocalGroupGetMembers(MonitorState.RemoteServer, wide, 1, &page, 128000, &read,
                                      &total, &resume);
        if (page)
            take((const LOCALGROUP_MEMBERS_INFO_1 *)page, read);
        entries += read;
        NetApiBufferFree(page);
    } while (nas == ERROR_MORE_DATA);
    return entries;
}

static DWORD Enumerate(LPCSTR group)
{
    return Enumerate(group, [](const LOCALGROUP_MEMBERS_INFO_1 *, DWORD) {});
}

/* SnapshotTake of a local group as it was: a fresh image, the pages, the old sort. */
static GroupImage *OldSnapshot(LPCSTR group)
{
    GroupImage *image = (GroupImage *)LocalAlloc(LPTR, sizeof(GroupImage));
    WCHAR wide[GROUP_NAME_CHARS];
    MultiByteToWideChar(CP_ACP, 0, group, -1, wide, GROUP_NAME_CHARS);
    LPBYTE info = NULL;
    NetLocalGroupGetInfo(MonitorState.RemoteServer, wide, 0, &info);
    NetApiBufferFree(info);
    DWORD stored = 0;
    Enumerate(group, [&](const LOCALGROUP_MEMBERS_INFO_1 *page, DWORD read) {
        for (DWORD i = 0; i < read && stored < IMAGE_MAX_NAMES; i++) {
            char ansi[1024];
            int bytes = WideCharToMultiByte(CP_ACP, 0, page[i].lgrmi1_name, -1, ansi, sizeof ansi,
                                            NULL, NULL);
            if (bytes > 1)
                memcpy(image->names[stored++], ansi, std::min(bytes - 1, IMAGE_NAME_MAX));
        }
    });
    image->count = stored;
    OldSort(image);
    return image;
}

/* The check of an unchanged group as it was: cache, old snapshot, compare. */
static bool OldCheckUnchanged(LPCSTR group)
{
    GroupImage *cached = CacheRead(group);
    GroupImage *current = OldSnapshot(group);
    bool same = cached && current && memcmp(cached, current, sizeof *cached) == 0;
    LocalFree(cached);
    LocalFree(current);
    return same;
}

/* The alert's lists as they were composed: each name sought in the other
 * image by binary search, one full-name lookup per listed member. */
static size_t OldLists(const GroupImage *from, const GroupImage *in)
{
    std::string list;
    for (DWORD i = 0; i < from->count; i++) {
        if (ImageFindName(from->names[i], in) != -1)
            continue;
        list += std::string("    ") + from->names[i] + UserFullName(from->names[i]) + "\r\n";
        if (list.size() > 65280)
            break;
    }
    return list.size();
}

/* ---- Set-up ---- */

struct Bench {
    std::string machine, cacheDir, groupsPath;
    std::wstring wm;
};

static void Setup(Bench &b)
{
    b.machine = ScratchName("BENCH");
    b.wm = NetDirWide(b.machine);
    NetDirCreateMachine(b.wm);
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    b.cacheDir = std::string(temp) + ScratchName("tslybench");
    CreateDirectoryA(b.cacheDir.c_str(), NULL);
    CreateDirectoryA((b.cacheDir + "\\" + b.machine).c_str(), NULL);
    b.groupsPath = "Software\\TessalyTest\\" + ScratchName("BenchGroups");
    lstrcpyA(MonitorState.CacheDir, b.cacheDir.c_str());
    lstrcpyA(MonitorState.GroupsKey, ("\\\\" + b.groupsPath).c_str());
    std::string unc = "\\\\" + b.machine;
    MultiByteToWideChar(CP_ACP, 0, unc.c_str(), -1, MonitorState.RemoteServerText, 513);
    MonitorState.RemoteServer = MonitorState.RemoteServerText;
    lstrcpyA(MonitorState.WatchedMachine, b.machine.c_str());
    lstrcpyA(MonitorState.ComputerName, "BENCHHOST");
}

/* Makes the group the only watched one. */
static void Watch(Bench &b, const std::string &group, const GroupSettings &s)
{
    DeleteRegTree(b.groupsPath);
    HKEY key;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, b.groupsPath.c_str(), 0, NULL, 0, KEY_SET_VALUE, NULL, &key, NULL);
    RegSetValueExA(key, group.c_str(), 0, REG_BINARY, (const BYTE *)&s, sizeof s);
    RegCloseKey(key);
}

static GroupImage *Image(const std::vector<std::string> &names)
{
    GroupImage *image = (GroupImage *)LocalAlloc(LPTR, sizeof(GroupImage));
    for (size_t i = 0; i < names.size(); i++)
        memcpy(image->names[i], names[i].c_str(), names[i].size());
    image->count = (DWORD)names.size();
    ImageSortNames(image);
    return image;
}

static void RemoveNewLetters(const std::set<std::string> &before)
{
    for (const std::string &l : QueuedLetters())
        if (!before.count(l)) {
            MailQueueRemove(l.c_str());
            DeleteFileA(l.c_str());
        }
}

/* ---- Figures ---- */

static int SortFigures()
{
    /* Account names as a directory holds them: mixed case, digits, a few
     * with punctuation, in server order (shuffled). */
    std::vector<std::string> names;
    std::mt19937 random(7);
    const char *stems[] = {"user", "Svc-", "adm.", "J.Smith", "o'brien", "TEMP_"};
    for (int i = 0; i < BENCH_MEMBERS; i++)
        names.push_back(std::string(stems[random() % 6]) + std::to_string(random() % 1000000));
    std::shuffle(names.begin(), names.end(), random);
    GroupImage *a = (GroupImage *)LocalAlloc(LPTR, sizeof(GroupImage));
    GroupImage *b = (GroupImage *)LocalAlloc(LPTR, sizeof(GroupImage));
    for (size_t i = 0; i < names.size(); i++)
        memcpy(a->names[i], names[i].c_str(), names[i].size());
    a->count = BENCH_MEMBERS;
    std::vector<double> before, after;
    bool identical = true;
    for (int round = 0; round < 5; round++) {
        memcpy(b, a, sizeof *a);
        double t = Now();
        OldSort(b);
        before.push_back(Now() - t);
        GroupImage *c = (GroupImage *)LocalAlloc(LPTR, sizeof(GroupImage));
        memcpy(c, a, sizeof *a);
        t = Now();
        ImageSortNames(c);
        after.push_back(Now() - t);
        identical = identical && memcmp(b, c, sizeof *b) == 0;
        LocalFree(c);
    }
    printf("1. sort of a %d-name image: lstrcmpiA in each comparison %.1f ms, sort keys %.1f ms "
           "(%.1fx faster), results %s\n",
           BENCH_MEMBERS, Median(before), Median(after), Median(before) / Median(after),
           identical ? "byte-identical" : "DIFFERENT");
    LocalFree(a);
    LocalFree(b);
    return identical ? 0 : 1;
}

static int UnchangedFigures(Bench &b, const GroupSettings &s)
{
    std::vector<std::string> members = Names("member", BENCH_MEMBERS);
    std::shuffle(members.begin(), members.end(), std::mt19937(3));
    NetDirSetMembers(b.wm, NETDIR_LOCAL, L"BigLocal", Wide(members));
    Watch(b, "BigLocal", s);
    MonitorGroupCycle();   /* writes the cache */
    EventCaptureReset();
    std::vector<double> enumerate, before, after, snapshot, sort, read;
    bool same = true;
    for (int round = 0; round < 7; round++) {
        double s0 = Now();
        GroupImage *image = SnapshotTake("BigLocal");
        snapshot.push_back(Now() - s0);
        s0 = Now();
        ImageSortNames(image);
        sort.push_back(Now() - s0);
        LocalFree(image);
        s0 = Now();
        LocalFree(CacheRead("BigLocal"));
        read.push_back(Now() - s0);
        double t = Now();
        same = Enumerate("BigLocal") == BENCH_MEMBERS && same;
        enumerate.push_back(Now() - t);
        t = Now();
        same = OldCheckUnchanged("BigLocal") && same;
        before.push_back(Now() - t);
        t = Now();
        MonitorGroupCycle();
        after.push_back(Now() - t);
    }
    size_t reports = EventCaptureAll().size();
    double e = Median(enumerate);
    printf("1. unchanged %d-member group: enumerating its members %.1f ms; check as it was %.1f ms "
           "(%.2fx), check now (a cycle of that one group) %.1f ms (%.2fx); %zu reports\n"
           "   of which SnapshotTake %.1f ms (its sort %.1f ms), CacheRead %.1f ms\n",
           BENCH_MEMBERS, e, Median(before), Median(before) / e, Median(after), Median(after) / e,
           reports, Median(snapshot), Median(sort), Median(read));
    return same && reports == 0 ? 0 : 1;
}

static int OneChangeFigures(Bench &b, const GroupSettings &s)
{
    std::vector<std::string> members = Names("member", BENCH_MEMBERS - 1);
    std::vector<std::string> plus = members;
    plus.push_back("newcomer");
    GroupImage *without = Image(members), *with = Image(plus);
    NetDirSetUser(b.wm, L"newcomer", L"New Comer");

    std::vector<double> before, after;
    for (int round = 0; round < 7; round++) {
        double t = Now();
        OldLists(with, without);
        OldLists(without, with);
        before.push_back(Now() - t);
        EventCaptureReset();
        t = Now();
        AlertChanges("BigLocal", &s, round % 2 ? with : without, round % 2 ? without : with);
        after.push_back(Now() - t);
    }
    bool reported = EventCaptureMatching("newcomer (New Comer)").size() == 1;
    printf("3. one member added to or removed from %d members: AlertChanges %.2f ms (its lists as they were "
           "composed: %.1f ms)\n",
           BENCH_MEMBERS, Median(after), Median(before));

    /* The whole check: the group alternately gains and loses the member. */
    std::vector<double> enumerate, check;
    size_t warnings = 0;
    for (int round = 0; round < 8; round++) {
        NetDirSetMembers(b.wm, NETDIR_LOCAL, L"BigLocal", Wide(round % 2 ? members : plus));
        double t = Now();
        Enumerate("BigLocal");
        enumerate.push_back(Now() - t);
        EventCaptureReset();
        t = Now();
        MonitorGroupCycle();
        check.push_back(Now() - t);
        warnings += EventCaptureMatching("newcomer").size();
    }
    double e = Median(enumerate);
    printf("3. whole check of that group with the change (alert, cache rewritten): %.1f ms, "
           "enumeration %.1f ms (%.2fx); %zu of 8 changes reported\n",
           Median(check), e, Median(check) / e, warnings);
    LocalFree(without);
    LocalFree(with);
    return reported && warnings == 8 ? 0 : 1;
}

static int SwapFigures(Bench &b, GroupSettings s, bool halfUnknown)
{
    std::vector<std::string> gone = Names(halfUnknown ? "gonx" : "gone", BENCH_MEMBERS),
                             came = Names(halfUnknown ? "camx" : "came", BENCH_MEMBERS);
    for (int i = 0; i < BENCH_MEMBERS; i++) {
        if (i % 2 == 0) {
            NetDirSetUser(b.wm, NetDirWide(gone[i]), L"Some Body");
            NetDirSetUser(b.wm, NetDirWide(came[i]), L"Any One");
        } else if (!halfUnknown) {
            NetDirSetUser(b.wm, NetDirWide(gone[i]), L"");
            NetDirSetUser(b.wm, NetDirWide(came[i]), L"");
        }
    }
    /* The directory is up and serving, as a server that keeps its display
     * cache: one query before the timing. */
    PVOID buffer = NULL;
    DWORD returned = 0;
    NetQueryDisplayInformation(MonitorState.RemoteServer, 1, 0, 1, NET_MAX_PREFERRED, &returned, &buffer);
    NetApiBufferFree(buffer);

    GroupImage *cached = Image(gone), *current = Image(came);
    s.toMail = 1;
    lstrcpyA(s.mailTo, "bench@example.test");
    std::set<std::string> letters = QueuedLetters();
    std::vector<double> before, after, alertOnly;
    size_t queued = 0;
    for (int round = 0; round < 5; round++) {
        double t = Now();
        OldLists(cached, current);
        OldLists(current, cached);
        before.push_back(Now() - t);
        std::set<std::string> had = QueuedLetters();
        EventCaptureReset();
        t = Now();
        AlertChanges("Swap", &s, cached, current);
        double alerted = Now();
        CacheWrite("Swap", current);
        after.push_back(Now() - t);
        alertOnly.push_back(alerted - t);
        queued += QueuedLetters().size() - had.size();
        RemoveNewLetters(letters);
    }
    printf("4. swap of %d members%s: alert with event and letter queued, then the cache rewritten "
           "%.1f ms (the alert alone %.1f ms; %zu of 5 letters queued); its lists with one lookup "
           "per member as they were composed: %.0f ms\n",
           BENCH_MEMBERS,
           halfUnknown ? ", half of them unknown to the directory" : ", all accounts, half without a full name",
           Median(after), Median(alertOnly), queued, Median(before));
    DeleteFileA(CachePath("Swap"));
    LocalFree(cached);
    LocalFree(current);
    return queued == 5 ? 0 : 1;
}

int main()
{
    Bench b;
    Setup(b);
    GroupSettings s;
    memset(&s, 0, sizeof s);
    s.monitored = s.reportAdded = s.reportRemoved = s.toEventLog = 1;

    int failed = SortFigures();
    failed |= UnchangedFigures(b, s);
    failed |= OneChangeFigures(b, s);
    failed |= SwapFigures(b, s, false);
    failed |= SwapFigures(b, s, true);

    DeleteFileA(CachePath("BigLocal"));
    RemoveDirectoryA((b.cacheDir + "\\" + b.machine).c_str());
    RemoveDirectoryA(b.cacheDir.c_str());
    DeleteRegTree(b.groupsPath);
    NetDirDeleteMachine(b.wm);
    if (failed)
        printf("a figure's own check failed\n");
    return failed;
}
