/* The applet's dialog: settings above, the listed machine's groups below;
 * OK and Apply check everything, write, and signal the service; Cancel
 * writes nothing. */
#include "applet.h"

// Runs the dialog from opening to close. On opening the settings are loaded first, because the
// group list is read for the machine then standing in the source field. While the dialog is up,
// clicks and edits of the group options go into the in-memory records at once, and the registry is
// written only by AppletApply. The source field and the listed machine can differ until
// AppletListSource lists the groups anew.
static void AppletFrequencyNote(HWND dialog)
{
    char source[CONFIG_TEXT_SIZE];
    GetDlgItemTextA(dialog, IDC_SOURCE, source, sizeof source);
    LPCSTR p = source;
    // Leading backslashes and blanks do not count as a name: "\\SERVER" leaves "SERVER" and
    // empties the note, while "\\" alone leaves nothing and shows it.
    while (*p == '\\' || *p == ' ')
        p++;
    SetDlgItemTextA(dialog, IDC_FREQ_NOTE, *p ? "" : "(not used while this machine is watched)");
}

static BOOL AppletAnyGroupDirty(void)
{
    for (DWORD i = 0; i < AppletState.GroupCount; i++)
        if (AppletState.Groups[i].Dirty)
            return TRUE;
    return FALSE;
}

static void AppletListSource(HWND dialog)
{
    char text[APPLET_EDIT_SIZE], normal[CONFIG_TEXT_SIZE], message[CONFIG_MESSAGE_SIZE];
    GetDlgItemTextA(dialog, IDC_SOURCE, text, sizeof text);
    // The name is checked before anything else, so a refused one leaves the present list and its
    // edits as they were.
    if (!ConfigCheckSetting(ConfigFindSetting(CONFIG_DATA_SOURCE), text, normal, message)) {
        AppletMessage(dialog, message, MB_OK | MB_ICONEXCLAMATION);
        SetFocus(GetDlgItem(dialog, IDC_SOURCE));
        return;
    }
    // Loading another list frees the records, so the options on screen are taken in first and the
    // dirty test sees them too.
    AppletKeepGroup(dialog);
    if (AppletAnyGroupDirty() &&
        AppletMessage(dialog, "The changes to the groups listed now are not saved yet. Forget them?",
                      MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
        return;
    AppletLoadGroups(dialog, normal);
}

/* Checks all, then writes all, then signals; FALSE when nothing (or, after
 * a refusal of the system, not everything) was written. */
static BOOL AppletApply(HWND dialog)
{
    char message[CONFIG_MESSAGE_SIZE], reason[256];
    AppletKeepGroup(dialog);
    if (!AppletCheckSettings(dialog) || !AppletCheckGroups(dialog))
        return FALSE;
    // This stands before the first write, so that a refusal here changes nothing.
    if (!ConfigCheckAccess(AppletState.GroupsKey, message)) {
        AppletMessage(dialog, message, MB_OK | MB_ICONSTOP);
        return FALSE;
    }
    // The groups are not tried once a setting has failed. What was written before the failure
    // stays, and groups already saved are no longer Dirty, so another Apply takes up the rest.
    if (!AppletWriteSettings(dialog) || !AppletWriteGroups()) {
        wsprintfA(message, "Not all settings could be saved: %s.",
                  ConfigErrorText(GetLastError(), reason, sizeof reason));
        AppletMessage(dialog, message, MB_OK | MB_ICONSTOP);
        return FALSE;
    }
    ConfigSignalService();
    // Reading back renews SettingPresent and PasswordSet, which the next Apply relies on, and
    // empties the password field.
    AppletLoadSettings(dialog);
    AppletFrequencyNote(dialog);
    return TRUE;
}

INT_PTR CALLBACK AppletDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    (void)lParam;
    switch (message) {
    case WM_INITDIALOG: {
        char source[CONFIG_TEXT_SIZE];
        AppletState.Dialog = dialog;
        AppletState.Current = -1;
        HICON icon = LoadIconA(AppletState.Instance, MAKEINTRESOURCEA(IDI_APPLET));
        SendMessageA(dialog, WM_SETICON, ICON_BIG, (LPARAM)icon);
        SendMessageA(dialog, WM_SETICON, ICON_SMALL, (LPARAM)icon);
        AppletLoadSettings(dialog);
        GetDlgItemTextA(dialog, IDC_SOURCE, source, sizeof source);
        AppletLoadGroups(dialog, source);
        AppletFrequencyNote(dialog);
        return TRUE;
    }
    case WM_COMMAND: {
        int id = LOWORD(wParam), code = HIWORD(wParam);
        switch (id) {
        case IDC_GROUPS:
            if (code == LBN_SELCHANGE) {
                // The list box has already moved its selection, but Current still names the
                // previous group, so its options must be kept before the new group is shown.
                AppletKeepGroup(dialog);
                AppletShowGroup(dialog, (int)SendDlgItemMessageA(dialog, IDC_GROUPS, LB_GETCURSEL, 0, 0));
            }
            return TRUE;
        case IDC_WATCHED:
        case IDC_ADDED:
        case IDC_REMOVED:
        case IDC_EVENTLOG:
        case IDC_MAIL:
        case IDC_POPUP:
            if (code == BN_CLICKED)
                AppletKeepGroup(dialog);
            return TRUE;
        case IDC_GROUP_MAILTO:
        case IDC_GROUP_POPUPTO:
            if (code == EN_CHANGE)
                AppletKeepGroup(dialog);
            return TRUE;
        case IDC_SOURCE:
            if (code == EN_CHANGE)
                AppletFrequencyNote(dialog);
            return TRUE;
        case IDC_REFRESH:
            AppletListSource(dialog);
            return TRUE;
        case IDC_APPLY:
            AppletApply(dialog);
            return TRUE;
        case IDOK:
            if (AppletApply(dialog))
                EndDialog(dialog, IDOK);
            return TRUE;
        case IDCANCEL:
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        return FALSE;
    }
    // Both OK and Cancel end here. Clearing Dialog lets the next double click open a new dialog
    // instead of raising this one.
    case WM_DESTROY:
        AppletFreeGroups();
        AppletState.Dialog = NULL;
        return FALSE;
    }
    return FALSE;
}
