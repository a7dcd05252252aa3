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
#define SAM_CACHE_DIR_MAX (MAX_PATH - 12)   /* CreateDirectory's limit: room for an 8.3 name */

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

/* The UNC form of a Data Source text into unc (DataSourceUnc's size);
 * FALSE when it does not fit. */
static BOOL SamWatchUncForm(LPCSTR source, LPSTR unc, DWORD size)
{
    DWORD length = (DWORD)lstrlenA(source) + (source[0] == '\\' ? 0 : 2);
    if (length >= size)
        return FALSE;
    if (source[0] == '\\') {
        lstrcpyA(unc, source);
    } else {
        lstrcpyA(unc, "\\\\");
        lstrcatA(unc, source);
    }
    return TRUE;
}

/* The Data Source resolved into DataSourceUnc: "" for this machine, which
 * is also what a text without a machine name in it ("\\") means. FALSE for
 * a text that is too long or whose machine name would lead the cache paths
 * out of the cache directory. */
static BOOL SamWatchSource(LPCSTR source)
{
    MONITOR_STATE *m = &MonitorState;
    char unc[sizeof m->DataSourceUnc];
    if (!source[0])
        return TRUE;
    /* The machine's cache sub-directory must be a path CreateDirectory takes. */
    if (!SamWatchUncForm(source, unc, sizeof unc) ||
        (lstrlenA(unc) > 2 && (!CacheNameUsable(unc + 2) ||
                               lstrlenA(m->CacheDir) + lstrlenA(unc) - 1 > SAM_CACHE_DIR_MAX))) {
        SetLastError(ERROR_INVALID_NAME);
        ReportError("Could not watch the Data Source %s: it must be a machine name without "
                    "\"\\\", \"/\", \":\" or \"..\", short enough for its cache directory",
                    source);
        return FALSE;
    }
    if (lstrlenA(unc) <= 2)
        return TRUE;   /* no machine named: this one, never an empty name */
    lstrcpyA(m->DataSourceUnc, unc);
    if (source[0] != '\\')   /* stored back in the UNC form, so the parameter holds it from now on */
        ParamSetString(NULL, "Data Source", m->DataSourceUnc);
    return TRUE;
}

BOOL SamWatchSourceChanged(void)
{
    if (!MonitorState.GroupsKey[0])
        return TRUE;   /* refused before: looked at again */
    LPSTR source = ParamGetStringAlloc(NULL, "Data Source", NULL);
    LPCSTR text = source ? source : "";
    BOOL changed = lstrcmpiA(text, MonitorState.DataSourceUnc) != 0;
    /* A text that names no machine ("\\") is this machine: no change while it is watched. */
    if (changed && !MonitorState.DataSourceUnc[0] && text[0] == '\\' && lstrlenA(text) <= 2)
        changed = FALSE;
    if (source)
        LocalFree(source);
    return changed;
}

BOOL SamWatchOpen(void)
{
    MONITOR_STATE *m = &MonitorState;

    if (m->SamKey) {
        RegCloseKey(m->SamKey);
        m->SamKey = NULL;
    }
    m->DataSourceUnc[0] = '\0';
    lstrcpyA(m->GroupsKey, GROUPS_KEY);
    m->RemoteServer = NULL;
    lstrcpynA(m->WatchedMachine, m->ComputerName, sizeof m->WatchedMachine);

    /* Read whole: a value too long for the buffer must be refused, not
     * taken for an empty one (this machine). */
    LPSTR source = ParamGetStringAlloc(NULL, "Data Source", NULL);
    BOOL usable = SamWatchSource(source ? source : "");
    DWORD error = GetLastError();
    if (source)
        LocalFree(source);
    if (!usable) {
        m->GroupsKey[0] = '\0';   /* nothing is watched until the Data Source is mended */
        SetLastError(error);
        return FALSE;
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
