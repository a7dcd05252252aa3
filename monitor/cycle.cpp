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
/* Longest value name the registry holds, and its terminator. */
#define MON_VALUE_NAME_MAX 16384

void MonitorCheckGroup(LPCSTR groupName, const GroupSettings *settings)
{
    GroupImage *cached = CacheRead(groupName);
    BOOL firstSight = !cached && GetLastError() == ERROR_FILE_NOT_FOUND;
    /* A cache that could not be read (reported there) skips the group for
     * this cycle: taken for a first sight, it would absorb a pending change. */
    GroupImage *current = cached || firstSight ? SnapshotTake(groupName) : NULL;

    if (firstSight && current) {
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

/* A value too large for the buffers: passed over, reported once. Its name
 * is read again in full for the report. */
static void MonitorSkipOversized(DWORD index)
{
    MONITOR_STATE *m = &MonitorState;
    char *name = (char *)LocalAlloc(LPTR, MON_VALUE_NAME_MAX);
    HKEY key = NULL;
    DWORD chars = MON_VALUE_NAME_MAX;
    if (name && ParamOpen(m->GroupsKey, &key) == ERROR_SUCCESS) {
        if (RegEnumValueA(key, index, name, &chars, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
            name[0] = '\0';
        RegCloseKey(key);
    }
    if (name && MonitorNoteProblem("oversized", name))
        ReportWarning("The %s\\%s group is not checked: a group name has at most %d characters "
                      "and its settings at most %d bytes",
                      m->WatchedMachine, name, GROUP_NAME_CHARS - 1, GROUP_SETTINGS_SIZE);
    if (name)
        LocalFree(name);
}

/* TRUE when the value can be found under the name the walk gave: a name
 * with characters outside the ANSI code page comes back with "?" and can be
 * neither read nor deleted by it. */
static BOOL MonitorValueNamed(LPCSTR name)
{
    HKEY key = NULL;
    if (ParamOpen(MonitorState.GroupsKey, &key) != ERROR_SUCCESS)
        return FALSE;
    LONG rc = RegQueryValueExA(key, name, NULL, NULL, NULL, NULL);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

/* A group the settings say to stop watching: its cache file and its value
 * go. Returns the index the walk goes on with. */
static DWORD MonitorDropGroup(LPCSTR name, DWORD index)
{
    MONITOR_STATE *m = &MonitorState;
    LPCSTR path = CachePath(name);
    if (path[0])
        DeleteFileA(path);
    /* The values behind it move up, so the walk starts again at the top. A
     * value that was not really deleted would come round for ever: the walk
     * goes on past it, and says so once while it stays. */
    BOOL deleted = MonitorValueNamed(name) && ParamDelete(m->GroupsKey, name);
    if (deleted || MonitorNoteProblem("stopped", name))
        ReportWarning("Stopped monitoring the %s\\%s group", m->WatchedMachine, name);
    return deleted ? 0 : index + 1;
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

    if (!m->GroupsKey[0])
        return;   /* no machine watched: the Data Source was refused */
    /* A stop ends the walk between groups: the groups not yet checked keep
     * their caches and are checked at the next start. */
    for (;;) {
        if (MonitorStopRequested())
            return;
        if (!ParamEnum(m->GroupsKey, name, GROUP_NAME_CHARS, &data, GROUP_SETTINGS_SIZE, &type,
                       index)) {
            if (GetLastError() != ERROR_MORE_DATA)
                break;
            MonitorSkipOversized(index++);
            continue;
        }
        if (!data.settings.monitored) {
            index = MonitorDropGroup(name, index);
            continue;
        }
        if (!CacheNameUsable(name)) {
            if (MonitorNoteProblem("name", name))
                ReportWarning("The %s\\%s group is not checked: a group name cannot hold "
                              "\"\\\", \"/\", \":\" or \"..\"",
                              m->WatchedMachine, name);
        } else {
            MonitorCheckGroup(name, &data.settings);
        }
        index++;
    }
    MonitorNotesCycleEnd();
}
