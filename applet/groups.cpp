/* The groups of the listed machine and the options of the one selected:
 * edited in memory, checked, and written as whole records on OK or Apply. */
#include "applet.h"

// Builds one array from the machine's groups and the registry's records, shows one entry at a time
// and writes back the edited ones. AppletShowGroup carries an entry to the controls;
// AppletKeepGroup carries the controls back and marks the entry Dirty, which the check and the
// write go by. Current is both the list box row and the array index, so the two must keep the same
// order. Control f of this table likewise belongs to byte f of Flags, with the watched box first.
static const int AppletFlagControls[6] = {IDC_WATCHED, IDC_ADDED, IDC_REMOVED,
                                          IDC_EVENTLOG, IDC_MAIL, IDC_POPUP};

// Current goes back to -1 along with the array, so that AppletKeepGroup returns early instead of
// indexing freed memory.
void AppletFreeGroups(void)
{
    if (AppletState.Groups)
        LocalFree(AppletState.Groups);
    AppletState.Groups = NULL;
    AppletState.GroupCount = 0;
    AppletState.Current = -1;
}

static void AppletGroupLine(const AppletGroup *g, LPSTR line)
{
    LPCSTR kind = g->Kind == CONFIG_GROUP_LOCAL ? "local" : g->Kind == CONFIG_GROUP_GLOBAL ? "global" : "not listed";
    // The longest tail, " (not listed, watched)", has 22 characters, so a line of GROUP_NAME_CHARS
    // + 32 holds the longest name with it.
    wsprintfA(line, "%s (%s%s)", g->Name, kind, g->Flags[0] ? ", watched" : "");
}

// Returns the entry of that name, compared without regard to case, or appends one. The first kind
// given stays, so a record of a group the machine lists gets no second row marked '?'. A returned
// pointer holds only until the array next grows, and NULL means there was no memory for the entry.
static AppletGroup *AppletAddGroup(DWORD *capacity, LPCSTR name, char kind)
{
    for (DWORD i = 0; i < AppletState.GroupCount; i++)
        if (lstrcmpiA(AppletState.Groups[i].Name, name) == 0)
            return &AppletState.Groups[i];
    if (AppletState.GroupCount == *capacity) {
        // The capacity goes 0, 32, 96, 224 and so on. Groups is replaced only after success, so a
        // failed growth keeps the entries collected so far.
        DWORD grown = *capacity * 2 + 32;
        HLOCAL bigger = AppletState.Groups
            ? LocalReAlloc(AppletState.Groups, grown * sizeof(AppletGroup), LMEM_MOVEABLE | LMEM_ZEROINIT)
            : LocalAlloc(LPTR, grown * sizeof(AppletGroup));
        if (!bigger)
            return NULL;
        AppletState.Groups = (AppletGroup *)bigger;
        *capacity = grown;
    }
    AppletGroup *g = &AppletState.Groups[AppletState.GroupCount++];
    ZeroMemory(g, sizeof *g);
    lstrcpynA(g->Name, name, sizeof g->Name);
    g->Kind = kind;
    return g;
}

void AppletLoadGroups(HWND dialog, LPCSTR dataSource)
{
    char note[CONFIG_MESSAGE_SIZE] = "", reason[256], line[GROUP_NAME_CHARS + 32], name[GROUP_NAME_CHARS];
    DWORD capacity = 0;
    GroupSettings record;
    AppletFreeGroups();
    lstrcpynA(AppletState.ListedSource, dataSource, sizeof AppletState.ListedSource);
    ConfigGroupsKey(dataSource, AppletState.GroupsKey);
    LPCSTR machine = dataSource;
    while (*machine == '\\')
        machine++;
    char computer[MAX_COMPUTERNAME_LENGTH + 1] = "";
    DWORD size = sizeof computer;
    // An empty source means this machine; its real name is fetched only for the label and the
    // note, while the lookups go on using dataSource.
    if (!*machine && GetComputerNameA(computer, &size))
        machine = computer;

    LPSTR list = ConfigListMachineGroups(dataSource);
    // A failed listing does not end the load: the note gives the reason, and the groups that have
    // records are still shown.
    if (!list)
        wsprintfA(note, "The groups of %.100s cannot be listed: %s.", machine,
                  ConfigErrorText(GetLastError(), reason, sizeof reason));
    // The list is a run of strings closed by an empty one; the first character of each is the kind
    // and the name follows it.
    for (LPSTR e = list; e && *e; e += lstrlenA(e) + 1)
        AppletAddGroup(&capacity, e + 1, e[0]);
    if (list)
        LocalFree(list);
    /* Records of groups the machine does not list are shown too, so that
     * they can still be stopped. */
    for (DWORD index = 0; ConfigEnumGroup(AppletState.GroupsKey, index, name, &record); index++)
        AppletAddGroup(&capacity, name, '?');
    for (DWORD i = 0; i < AppletState.GroupCount; i++) {
        AppletGroup *g = &AppletState.Groups[i];
        g->HasRecord = ConfigReadGroup(AppletState.GroupsKey, g->Name, &record);
        if (g->HasRecord) {
            // The record comes from the registry and may lack terminators, so they are forced
            // before the two copies, which stop only at a zero.
            record.mailTo[sizeof record.mailTo - 1] = record.popupTo[sizeof record.popupTo - 1] = '\0';
            // Six bytes are taken from monitored onward, so the record's flags must stay adjacent
            // and in the order of AppletFlagControls.
            CopyMemory(g->Flags, &record.monitored, sizeof g->Flags);
            lstrcpyA(g->MailTo, record.mailTo);
            lstrcpyA(g->PopupTo, record.popupTo);
        }
    }

    HWND box = GetDlgItem(dialog, IDC_GROUPS);
    SendMessageA(box, LB_RESETCONTENT, 0, 0);
    for (DWORD i = 0; i < AppletState.GroupCount; i++) {
        AppletGroupLine(&AppletState.Groups[i], line);
        // Row i must be Groups[i], since the selected row is used as an array index; a list box
        // that sorts would break this.
        SendMessageA(box, LB_ADDSTRING, 0, (LPARAM)line);
    }
    wsprintfA(line, "Groups of %.60s", machine);
    SetDlgItemTextA(dialog, IDC_GROUPS_LABEL, line);
    SetDlgItemTextA(dialog, IDC_GROUPS_NOTE, note);
    SendMessageA(box, LB_SETCURSEL, AppletState.GroupCount ? 0 : (WPARAM)-1, 0);
    AppletShowGroup(dialog, AppletState.GroupCount ? 0 : -1);
}

static void AppletEnableOptions(HWND dialog, BOOL group, BOOL watched)
{
    // The watched box needs only a group, while the other options also need that group to be
    // watched.
    EnableWindow(GetDlgItem(dialog, IDC_WATCHED), group);
    for (int f = 1; f < 6; f++)
        EnableWindow(GetDlgItem(dialog, AppletFlagControls[f]), watched);
    EnableWindow(GetDlgItem(dialog, IDC_GROUP_MAILTO), watched);
    EnableWindow(GetDlgItem(dialog, IDC_GROUP_POPUPTO), watched);
}

void AppletShowGroup(HWND dialog, int index)
{
    // Setting an edit's text sends EN_CHANGE at once. Without Loading, filling the mail field
    // would call AppletKeepGroup while the popup field still held the previous group's text, and
    // that text would land in this entry.
    AppletState.Loading = TRUE;
    AppletState.Current = index;
    AppletGroup *g = index >= 0 ? &AppletState.Groups[index] : NULL;
    for (int f = 0; f < 6; f++)
        CheckDlgButton(dialog, AppletFlagControls[f], g && g->Flags[f] ? BST_CHECKED : BST_UNCHECKED);
    SetDlgItemTextA(dialog, IDC_GROUP_MAILTO, g ? g->MailTo : "");
    SetDlgItemTextA(dialog, IDC_GROUP_POPUPTO, g ? g->PopupTo : "");
    AppletEnableOptions(dialog, g != NULL, g && g->Flags[0]);
    AppletState.Loading = FALSE;
}

// Compares the controls with the current entry, then copies them over it. Dirty is only raised
// here, so ticking a box and unticking it again still leaves the group to be written.
void AppletKeepGroup(HWND dialog)
{
    char mailTo[APPLET_EDIT_SIZE], popupTo[APPLET_EDIT_SIZE], line[GROUP_NAME_CHARS + 32];
    if (AppletState.Loading || AppletState.Current < 0)
        return;
    AppletGroup *g = &AppletState.Groups[AppletState.Current];
    BYTE flags[6];
    for (int f = 0; f < 6; f++)
        flags[f] = IsDlgButtonChecked(dialog, AppletFlagControls[f]) == BST_CHECKED;
    /* A group ticked for the first time starts with every report on. */
    if (flags[0] && !g->Flags[0] && !g->HasRecord && !(flags[1] | flags[2] | flags[3] | flags[4] | flags[5])) {
        // The popup flag stays off, so a first tick gives 1,1,1,1,1,0. A group that already has a
        // record keeps the options it had.
        flags[1] = flags[2] = flags[3] = flags[4] = 1;
        AppletState.Loading = TRUE;
        for (int f = 1; f < 5; f++)
            CheckDlgButton(dialog, AppletFlagControls[f], BST_CHECKED);
        AppletState.Loading = FALSE;
    }
    GetDlgItemTextA(dialog, IDC_GROUP_MAILTO, mailTo, sizeof mailTo);
    GetDlgItemTextA(dialog, IDC_GROUP_POPUPTO, popupTo, sizeof popupTo);
    if (memcmp(flags, g->Flags, sizeof flags) != 0 || lstrcmpA(mailTo, g->MailTo) != 0 ||
        lstrcmpA(popupTo, g->PopupTo) != 0)
        g->Dirty = TRUE;
    // This has to be worked out before the copy below overwrites the old flag.
    BOOL watchedChanged = flags[0] != g->Flags[0];
    CopyMemory(g->Flags, flags, sizeof flags);
    lstrcpyA(g->MailTo, mailTo);
    lstrcpyA(g->PopupTo, popupTo);
    AppletEnableOptions(dialog, TRUE, flags[0]);
    // The row's text tells whether the group is watched. A list box cannot change a row in place,
    // so the row is deleted, inserted at the same index and selected again.
    if (watchedChanged) {
        HWND box = GetDlgItem(dialog, IDC_GROUPS);
        AppletGroupLine(g, line);
        SendMessageA(box, LB_DELETESTRING, AppletState.Current, 0);
        SendMessageA(box, LB_INSERTSTRING, AppletState.Current, (LPARAM)line);
        SendMessageA(box, LB_SETCURSEL, AppletState.Current, 0);
    }
}

// Brings the group in question into view before the message. The result is TRUE only for Yes, so a
// caller showing a plain OK box can return it directly as a refusal.
static BOOL AppletRefuseGroup(HWND dialog, int index, int control, LPCSTR message, UINT type)
{
    SendDlgItemMessageA(dialog, IDC_GROUPS, LB_SETCURSEL, index, 0);
    AppletShowGroup(dialog, index);
    int answer = AppletMessage(dialog, message, type);
    SetFocus(GetDlgItem(dialog, control));
    return answer == IDYES;
}

BOOL AppletCheckGroups(HWND dialog)
{
    char message[CONFIG_MESSAGE_SIZE];
    for (DWORD i = 0; i < AppletState.GroupCount; i++) {
        AppletGroup *g = &AppletState.Groups[i];
        // AppletWriteGroups skips by this same condition, so whatever it writes has been checked
        // here; the two must change together.
        if (!g->Dirty || (!g->Flags[0] && !g->HasRecord))
            continue;
        // The two recipient fields are checked in separate calls, so that the focus can go to the
        // one refused.
        if (!ConfigCheckGroup(g->Name, g->MailTo, NULL, message))
            return AppletRefuseGroup(dialog, (int)i, IDC_GROUP_MAILTO, message, MB_OK | MB_ICONEXCLAMATION);
        if (!ConfigCheckGroup(g->Name, NULL, g->PopupTo, message))
            return AppletRefuseGroup(dialog, (int)i, IDC_GROUP_POPUPTO, message, MB_OK | MB_ICONEXCLAMATION);
        // Only a watched group raises the question. Yes carries on with the next group, and No
        // ends the check with nothing written.
        if (g->Flags[0] && ConfigQuestionGroup(g->Name, g->MailTo, message) &&
            !AppletRefuseGroup(dialog, (int)i, IDC_GROUP_MAILTO, message,
                               MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2))
            return FALSE;
    }
    return TRUE;
}

// Stops at the first failure. Each saved group drops its Dirty mark at once, so a repeated call
// writes only those still waiting.
BOOL AppletWriteGroups(void)
{
    BOOL ok = TRUE;
    for (DWORD i = 0; ok && i < AppletState.GroupCount; i++) {
        AppletGroup *g = &AppletState.Groups[i];
        /* A group never watched and still not: nothing to write. Stopping
         * keeps the record with its first byte zero for the service. */
        if (!g->Dirty || (!g->Flags[0] && !g->HasRecord))
            continue;
        GroupSettings record;
        ZeroMemory(&record, sizeof record);
        CopyMemory(&record.monitored, g->Flags, sizeof g->Flags);
        ConfigSetRecipients(&record, g->MailTo, g->PopupTo);
        ok = ConfigWriteGroup(AppletState.GroupsKey, g->Name, &record);
        if (ok) {
            g->HasRecord = TRUE;
            g->Dirty = FALSE;
        }
    }
    return ok;
}
