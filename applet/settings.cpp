/* The settings' controls: filled from the Parameters key, checked whole
 * before anything is written, and written in the forms the service reads. */
#include "applet.h"
#include "params/params.h"

// Carries the settings between the registry and the controls, with each setting's kind deciding
// how it is shown, read and compared. This table ties a setting's name to its control.
// AppletCheckSettings leaves the accepted form of each setting in AppletNormal and
// AppletWriteSettings stores it from there, so a write must follow a successful check. The
// password is the exception: the write reads it straight from its field. Slot i of AppletNormal
// and SettingPresent belongs to ConfigSettings[i], up to 32 settings.
static const struct {
    LPCSTR Name;
    int Control;
} AppletControls[] = {
    {CONFIG_DATA_SOURCE, IDC_SOURCE}, {"Check Frequency", IDC_FREQUENCY}, {"SMTPHost", IDC_SMTPHOST},
    {"SMTP Port", IDC_SMTPPORT},      {"SMTP Security", IDC_SECURITY},    {"SMTP User", IDC_SMTPUSER},
    {CONFIG_PASSWORD, IDC_PASSWORD},  {"Mail From", IDC_MAILFROM},        {"Mail To", IDC_MAILTO},
    {"Beep On Change", IDC_BEEP},     {"RASAware", IDC_RASAWARE},
};

/* What each setting is to become, between the check and the write. */
static char AppletNormal[32][CONFIG_TEXT_SIZE];

// The match is exact, case included, so a name in the table must be spelled as in ConfigSettings.
int AppletSettingControl(const ConfigSetting *setting)
{
    for (DWORD i = 0; i < sizeof AppletControls / sizeof AppletControls[0]; i++)
        if (lstrcmpA(AppletControls[i].Name, setting->name) == 0)
            return AppletControls[i].Control;
    return 0;
}

/* The text the service uses while the value is missing. */
static void AppletDefaultText(const ConfigSetting *s, LPSTR text)
{
    if (s->kind == CONFIG_KIND_NUMBER)
        wsprintfA(text, "%lu", (unsigned long)s->defaultValue);
    else
        lstrcpyA(text, s->defaultText ? s->defaultText : "");
}

void AppletLoadSettings(HWND dialog)
{
    char text[CONFIG_TEXT_SIZE];
    HWND combo = GetDlgItem(dialog, IDC_SECURITY);
    // Apply loads the settings again, and without this the choices would be added a second time.
    SendMessageA(combo, CB_RESETCONTENT, 0, 0);
    for (DWORD i = 0; i < ConfigSettingCount && i < 32; i++) {
        const ConfigSetting *s = &ConfigSettings[i];
        int control = AppletSettingControl(s);
        BOOL present = ConfigReadSetting(s, text);
        AppletState.SettingPresent[i] = present;
        if (!present)
            AppletDefaultText(s, text);
        switch (s->kind) {
        case CONFIG_KIND_SECRET:
            // The stored password is never put in the field; only the line beside it tells whether
            // there is one. An empty field can therefore mean that the password is left alone.
            AppletState.PasswordSet = present;
            SetDlgItemTextA(dialog, control, "");
            SetDlgItemTextA(dialog, IDC_PASSWORD_STATE,
                            present ? "A password is set: type a new one to replace it."
                                    : "No password is set.");
            CheckDlgButton(dialog, IDC_PASSWORD_CLEAR, BST_UNCHECKED);
            EnableWindow(GetDlgItem(dialog, IDC_PASSWORD_CLEAR), present);
            break;
        case CONFIG_KIND_FLAG:
            CheckDlgButton(dialog, control, lstrcmpA(text, "True") == 0 ? BST_CHECKED : BST_UNCHECKED);
            break;
        case CONFIG_KIND_CHOICE:
            // The choices are strings laid end to end and closed by an empty one.
            for (LPCSTR c = s->choices; *c; c += lstrlenA(c) + 1)
                SendMessageA(combo, CB_ADDSTRING, 0, (LPARAM)c);
            SendMessageA(combo, CB_SELECTSTRING, (WPARAM)-1, (LPARAM)text);
            break;
        case CONFIG_KIND_NUMBER: {
            /* Shown as the service would use it: out of range is clamped. */
            DWORD value = 0;
            ConfigParseNumber(text, &value);
            // With limits of 5 and 100, for example, a stored 2 is shown as 5 and a stored 500 as
            // 100.
            if (value < s->minValue)
                value = s->minValue;
            if (value > s->maxValue)
                value = s->maxValue;
            wsprintfA(text, "%lu", (unsigned long)value);
            SetDlgItemTextA(dialog, control, text);
            break;
        }
        default:
            SetDlgItemTextA(dialog, control, text);
            break;
        }
    }
}

/* The control's text in the form ConfigCheckSetting takes. */
static void AppletControlText(HWND dialog, const ConfigSetting *s, LPSTR text, int size)
{
    int control = AppletSettingControl(s);
    text[0] = '\0';
    // A check box has no useful text, so its state becomes the same "True" or "False" that loading
    // compares with.
    if (s->kind == CONFIG_KIND_FLAG)
        lstrcpyA(text, IsDlgButtonChecked(dialog, control) == BST_CHECKED ? "True" : "False");
    else
        GetDlgItemTextA(dialog, control, text, size);
}

// Always returns FALSE, so that the check can tell the user and refuse in one statement.
static BOOL AppletRefuse(HWND dialog, int control, LPCSTR message)
{
    AppletMessage(dialog, message, MB_OK | MB_ICONEXCLAMATION);
    SetFocus(GetDlgItem(dialog, control));
    return FALSE;
}

BOOL AppletCheckSettings(HWND dialog)
{
    char text[APPLET_EDIT_SIZE], message[CONFIG_MESSAGE_SIZE];
    for (DWORD i = 0; i < ConfigSettingCount && i < 32; i++) {
        const ConfigSetting *s = &ConfigSettings[i];
        int control = AppletSettingControl(s);
        AppletControlText(dialog, s, text, sizeof text);
        BOOL ok;
        // An empty password field passes unchecked, because it asks for no new password.
        if (s->kind == CONFIG_KIND_SECRET)
            ok = !text[0] || ConfigCheckSecret(text, message);
        else
            ok = ConfigCheckSetting(s, text, AppletNormal[i], message);
        // The buffer may hold the typed password, so it is wiped before a message box opens or the
        // function returns.
        SecureZeroMemory(text, sizeof text);
        if (!ok)
            return AppletRefuse(dialog, control, message);
        // Anything but Yes refuses the whole check, so not even the settings already accepted are
        // written.
        if (ConfigQuestionSetting(s, AppletNormal[i], message) &&
            AppletMessage(dialog, message, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES) {
            SetFocus(GetDlgItem(dialog, control));
            return FALSE;
        }
    }
    return TRUE;
}

BOOL AppletWriteSettings(HWND dialog)
{
    char stored[CONFIG_TEXT_SIZE], password[APPLET_EDIT_SIZE];
    BOOL ok = TRUE;
    for (DWORD i = 0; ok && i < ConfigSettingCount && i < 32; i++) {
        const ConfigSetting *s = &ConfigSettings[i];
        if (s->kind == CONFIG_KIND_SECRET) {
            GetDlgItemTextA(dialog, IDC_PASSWORD, password, sizeof password);
            // A typed password wins over a ticked clear box; with neither, the stored one is left
            // as it is.
            if (password[0])
                ok = ParamSetSecret(NULL, s->name, password);
            else if (IsDlgButtonChecked(dialog, IDC_PASSWORD_CLEAR) == BST_CHECKED)
                ok = ConfigClearSetting(s);
            SecureZeroMemory(password, sizeof password);
            continue;
        }
        /* Only what changed is written: a missing value left at the
         * service's default stays missing, an unchanged one untouched. */
        if (AppletState.SettingPresent[i] ? ConfigReadSetting(s, stored) : (AppletDefaultText(s, stored), TRUE))
            if (lstrcmpA(stored, AppletNormal[i]) == 0)
                continue;
        // A failure ends the loop through ok, and AppletApply then reports the last error.
        ok = ConfigWriteSetting(s, AppletNormal[i]);
    }
    return ok;
}
