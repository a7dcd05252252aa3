/*
 * Benchmarks of the group monitor's core:
 *   - AlertChanges for a swap of 10,000 members (all removed, 10,000 others
 *     added), with the event log going to the capture substitute, full names
 *     asked of the stand-in directory, and no pop-up or mail; and for one
 *     member added to 10,000;
 *   - the member lookups of that alert alone, by ImageFindName and by the
 *     plain linear scan it replaces;
 *   - SnapshotTake of a 10,000-member group through the stand-in.
 * Prints one line per figure.
 */
#include "monitor/monitor.h"
#include "eventcap.h"
#include "netdir.h"
#include "testutil.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

static double Now()
{
    static LARGE_INTEGER frequency = {};
    if (!frequency.QuadPart)
        QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return (double)t.QuadPart * 1000.0 / (double)frequency.QuadPart;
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

static GroupImage *Image(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end(),
              [](const std::string &a, const std::string &b) { return lstrcmpiA(a.c_str(), b.c_str()) < 0; });
    GroupImage *image = (GroupImage *)LocalAlloc(LPTR, sizeof(GroupImage));
    for (size_t i = 0; i < names.size(); i++)
        memcpy(image->names[i], names[i].c_str(), names[i].size());
    image->count = (DWORD)names.size();
    return image;
}

static int LinearScan(const char *name, const GroupImage *image)
{
    for (DWORD i = 0; i < image->count; i++) {
        int c = ImageCompareNames(name, image->names[i]);
        if (c < 0)
            return -1;
        if (c == 0)
            return (int)i;
    }
    return -1;
}

int main()
{
    std::string machine = ScratchName("BENCH");
    std::wstring wm = NetDirWide(machine);
    NetDirCreateMachine(wm);
    std::string unc = "\\\\" + machine;
    MultiByteToWideChar(CP_ACP, 0, unc.c_str(), -1, MonitorState.RemoteServerText, 513);
    MonitorState.RemoteServer = MonitorState.RemoteServerText;
    lstrcpyA(MonitorState.WatchedMachine, machine.c_str());
    lstrcpyA(MonitorState.ComputerName, "BENCHHOST");

    std::vector<std::string> gone = Names("gone", 10000), came = Names("came", 10000);
    for (int i = 0; i < 10000; i += 2)   /* half of them have full names */
        NetDirSetUser(wm, NetDirWide(gone[i]), L"Some Body"), NetDirSetUser(wm, NetDirWide(came[i]), L"Any One");
    GroupImage *cached = Image(gone), *current = Image(came);

    GroupSettings s;
    memset(&s, 0, sizeof s);
    s.monitored = s.reportAdded = s.reportRemoved = s.toEventLog = 1;
    const int rounds = 5;
    double start = Now();
    for (int i = 0; i < rounds; i++)
        AlertChanges("Swap", &s, cached, current);
    double alert = (Now() - start) / rounds;
    printf("AlertChanges, 10000 removed + 10000 added (lists cut at 65280 chars), "
           "%zu events: %.1f ms per alert\n", EventCaptureAll().size() / rounds, alert);

    /* One member added to 10,000: both images are compared whole, and the
     * one new member is looked up. */
    std::vector<std::string> grown = gone;
    grown.push_back("zz-new");
    GroupImage *bigger = Image(grown);
    start = Now();
    for (int i = 0; i < rounds; i++)
        AlertChanges("Grow", &s, cached, bigger);
    printf("AlertChanges, 1 added to 10000: %.2f ms per alert\n", (Now() - start) / rounds);
    LocalFree(bigger);

    /* Where the alert's time goes: one full-name query per listed member. */
    start = Now();
    for (int i = 0; i < 1000; i++)
        UserFullName(gone[i].c_str());
    printf("UserFullName through the stand-in: %.3f ms per call\n", (Now() - start) / 1000);

    /* The lookups alone: names of one image sought in the other, where the
     * scan runs to the end (every "gone" name sorts after every "came"), and
     * names sought in their own image. The scan is timed on 1,000 of them, spread evenly. */
    volatile int sink = 0;
    struct { const char *what; const GroupImage *from, *in; } cases[] = {
        {"absent, sorting after all", cached, current},
        {"present", cached, cached},
    };
    for (const auto &c : cases) {
        start = Now();
        for (DWORD i = 0; i < c.from->count; i++)
            sink += ImageFindName(c.from->names[i], c.in);
        double binary = (Now() - start) * 1000.0 / c.from->count;
        start = Now();
        for (DWORD i = 0; i < c.from->count; i += c.from->count / 1000)
            sink += LinearScan(c.from->names[i], c.in);
        double linear = (Now() - start) * 1000.0 / 1000;
        printf("lookup in a 10000-name image, %s: ImageFindName %.2f us, linear scan %.1f us "
               "(x10000 for an image: %.0f ms vs %.0f ms)\n",
               c.what, binary, linear, binary * 10, linear * 10);
    }

    std::vector<std::wstring> members;
    for (const std::string &n : Names("member", 10000))
        members.push_back(NetDirWide(n));
    NetDirSetMembers(wm, NETDIR_LOCAL, L"BigLocal", members);
    NetDirSetMembers(wm, NETDIR_GLOBAL, L"BigGlobal", members);
    for (const char *group : {"BigLocal", "BigGlobal"}) {
        start = Now();
        int taken = 0;
        for (int i = 0; i < rounds; i++) {
            GroupImage *image = SnapshotTake(group);
            taken += image && image->count == 10000;
            if (image)
                LocalFree(image);
        }
        printf("SnapshotTake of a 10000-member %s group through the stand-in: %.1f ms (%d/%d complete)\n",
               group, (Now() - start) / rounds, taken, rounds);
    }

    LocalFree(cached);
    LocalFree(current);
    NetDirDeleteMachine(wm);
    return sink == 12345 ? 1 : 0;
}
