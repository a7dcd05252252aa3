/*
 * The group cycle: every value of the watched-groups key is one group, its
 * name the group's and its data the group's settings. Each group's cached
 * image is compared with the one read from the watched machine.
 */
#include "monitor.h"
#include "params/params.h"
#include "diag/diag.h"

#include <string.h>

#define MON_BEEP_HZ 2000
#define MON_BEEP_MS 100

void MonitorCheckGroup(LPCSTR groupName, const GroupSettings *settings)
{
    GroupImage *cached = CacheRead(groupName);
    GroupImage *current = SnapshotTake(groupName);

    if (!cached && current) {
        ReportInfo("Started monitoring the %s\\%s group.", MonitorState.WatchedMachine, groupName);
        CacheWrite(groupName, current);
    } else if (cached && current && memcmp(cached, current, sizeof *cached) != 0) {
        if (ParamGetBool(NULL, "Beep On Change", FALSE) == 1)
            Beep(MON_BEEP_HZ, MON_BEEP_MS);
        /* The alert first, the cache after it: a stop, crash or power loss
         * while the alert is composed leaves the old image, so the next
         * check alerts again rather than never. A failed write does the
         * same. */
        AlertChanges(groupName, settings, cached, current);
        CacheWrite(groupName, current);
    }
    /* A group that could not be read leaves its cache as it was. */
    if (cached)
        LocalFree(cached);
    if (current)
        LocalFree(current);
}

void MonitorGroupCycle(void)
{
    MONITOR_STATE *m = &MonitorState;
    char name[GROUP_NAME_CHARS];
    struct {
        GroupSettings settings;
        BYTE spare;   /* room for the terminator ParamEnum may add */
    } data;
    DWORD type;
    DWORD index = 0;

    /* A stop ends the walk between groups: the groups not yet checked keep
     * their caches and are checked at the next start. */
    while (!MonitorStopRequested() &&
           ParamEnum(m->GroupsKey, name, GROUP_NAME_CHARS, &data, GROUP_SETTINGS_SIZE, &type, index)) {
        if (data.settings.monitored) {
            MonitorCheckGroup(name, &data.settings);
            index++;
            continue;
        }
        ReportWarning("Stopped monitoring the %s\\%s group", m->WatchedMachine, name);
        DeleteFileA(CachePath(name));
        /* The values behind it move up, so the walk starts again at the top.
         * A value that could not be deleted would come round for ever: then
         * the walk goes on past it. */
        index = ParamDelete(m->GroupsKey, name) ? 0 : index + 1;
    }
}
