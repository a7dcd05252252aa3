/*
 * The watch target: which machine's groups are checked, and the change
 * notification on this machine's security-accounts database. Runs inside
 * HOOK_START before the monitor thread exists, then only on that thread.
 */
#include "monitor.h"
#include "params/params.h"
#include "diag/diag.h"

#define SAM_KEY_PATH     "SAM\\SAM"
#define SAM_NOTIFY_FILTER (REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET)
#define GROUPS_KEY       MON_GROUPS_KEY

/* Every Data Source machine gets a cache sub-directory of its own. */
static void SamWatchRemote(void)
{
    MONITOR_STATE *m = &MonitorState;
    char dir[sizeof m->CacheDir + sizeof m->WatchedMachine + 1];

    /* The machine name follows the two leading characters; a value too short
     * to have one names no machine (and reads nothing beyond its end). */
    lstrcpynA(m->WatchedMachine, lstrlenA(m->DataSourceUnc) > 2 ? m->DataSourceUnc + 2 : "",
              sizeof m->WatchedMachine);

    wsprintfA(dir, "%s\\%s", m->CacheDir, m->WatchedMachine);
    CreateDirectoryA(dir, NULL);   /* an existing directory is fine */
    CacheSetDacl(dir);

    m->RemoteServerText[0] = L'\0';
    MultiByteToWideChar(CP_ACP, 0, m->DataSourceUnc, -1, m->RemoteServerText,
                        (int)(sizeof m->RemoteServerText / sizeof m->RemoteServerText[0]));
    m->RemoteServerText[sizeof m->RemoteServerText / sizeof m->RemoteServerText[0] - 1] = L'\0';
    m->RemoteServer = m->RemoteServerText;

    wsprintfA(m->GroupsKey, "%s\\%s", GROUPS_KEY, m->WatchedMachine);
}

void SamWatchArm(void)
{
    /* One-shot: asked for again after every cycle that a notification
     * started. The result is not examined. */
    if (MonitorState.SamKey)
        RegNotifyChangeKeyValue(MonitorState.SamKey, TRUE, SAM_NOTIFY_FILTER,
                                MonitorState.WaitHandles[MON_WAIT_REGCHG], TRUE);
}

BOOL SamWatchOpen(void)
{
    MONITOR_STATE *m = &MonitorState;
    char source[256];

    if (m->SamKey) {
        RegCloseKey(m->SamKey);
        m->SamKey = NULL;
    }
    m->DataSourceUnc[0] = '\0';
    lstrcpyA(m->GroupsKey, GROUPS_KEY);
    m->RemoteServer = NULL;
    lstrcpynA(m->WatchedMachine, m->ComputerName, sizeof m->WatchedMachine);

    ParamGetString(NULL, "Data Source", source, sizeof source - 1, "");
    if (source[0] == '\\') {
        lstrcpynA(m->DataSourceUnc, source, sizeof m->DataSourceUnc);
    } else if (source[0]) {
        /* Stored back in the UNC form, so the parameter holds it from now on. */
        lstrcpyA(m->DataSourceUnc, "\\\\");
        lstrcpynA(m->DataSourceUnc + 2, source, sizeof m->DataSourceUnc - 2);
        ParamSetString(NULL, "Data Source", m->DataSourceUnc);
    }

    if (m->DataSourceUnc[0]) {
        SamWatchRemote();
        return TRUE;   /* no notification for another machine: the timer checks */
    }

    LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, SAM_KEY_PATH, 0, KEY_NOTIFY, &m->SamKey);
    if (rc != ERROR_SUCCESS) {
        m->SamKey = NULL;
        SetLastError((DWORD)rc);
        ReportError("Could not open SAM key for monitoring groups on %s", m->ComputerName);
        return FALSE;
    }
    SamWatchArm();
    lstrcpynA(m->WatchedMachine, m->ComputerName, sizeof m->WatchedMachine);
    return TRUE;
}
