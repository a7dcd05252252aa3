/* The submission settings: port, security and login. None of them set
 * gives the plain dialogue on port 25, byte for byte. */
#include "smtp.h"
#include "mailq/mailq.h"
#include "params/params.h"

#define SETTINGS_WORD_ROOM 32
/* As long as a user name may be: both go into one AUTH PLAIN line. */
#define SETTINGS_PASSWORD_LIMIT (SMTP_USER_ROOM - 1)

void SmtpFreeSettings(SMTP_SETTINGS *settings)
{
    ParamFreeSecret(settings->Password);
    SecureZeroMemory(settings, sizeof *settings);
}

static DWORD SettingsSecurity(LPCSTR keyName, SMTP_SETTINGS *settings)
{
    char word[SETTINGS_WORD_ROOM];
    ParamGetString(keyName, "SMTP Security", word, sizeof word, "");
    if (!word[0] || lstrcmpiA(word, "None") == 0)
        settings->Security = SMTP_SECURITY_NONE;
    else if (lstrcmpiA(word, "STARTTLS") == 0)
        settings->Security = SMTP_SECURITY_STARTTLS;
    else if (lstrcmpiA(word, "TLS") == 0)
        settings->Security = SMTP_SECURITY_TLS;
    else
        return SmtpFail(SMTP_ERR_SETTINGS,
                        "Reason: \"SMTP Security\" is \"%s\"; use \"None\", \"STARTTLS\" "
                        "or \"TLS\".",
                        word);
    /* Credentials only ever go over TLS: a login on a plain connection is
     * refused before anything is sent. */
    if (settings->User[0] && settings->Security == SMTP_SECURITY_NONE)
        return SmtpFail(SMTP_ERR_SETTINGS,
                        "Reason: a login (\"SMTP User\") needs \"SMTP Security\" \"STARTTLS\" or "
                        "\"TLS\": the password never goes out in the clear.");
    return 0;
}

/* Port, security and user without the password. */
static DWORD SettingsReadPlain(LPCSTR keyName, SMTP_SETTINGS *settings)
{
    ZeroMemory(settings, sizeof *settings);
    settings->Port = ParamGetDword(keyName, "SMTP Port", SMTP_PORT);
    ParamGetString(keyName, "SMTP User", settings->User, sizeof settings->User, "");

    DWORD result = 0;
    if (settings->Port == 0 || settings->Port > 65535)
        result = SmtpFail(SMTP_ERR_SETTINGS, "Reason: \"SMTP Port\" is %lu, not 1 to 65535.",
                          (unsigned long)settings->Port);
    if (result == 0)
        result = SettingsSecurity(keyName, settings);
    return result;
}

/* The Parameters key's port, security and user, kept between letters:
 * reading them takes nine registry calls, a tenth of a whole dialogue with
 * a near host under Wine. A change notification on the open key says when
 * to read them again, armed before each reading, so that a change still
 * applies to the next letter. Settings that cannot be used, and the
 * password, are never kept. One caller at a time; Sleep(1) lets an
 * idle-priority holder run. */
static volatile LONG settingsLock;
static HKEY settingsKey;
static HANDLE settingsChanged;
static BOOL settingsKept;
static SMTP_SETTINGS settingsCopy;

static DWORD SettingsReadParameters(SMTP_SETTINGS *settings)
{
    while (InterlockedExchange(&settingsLock, 1))
        Sleep(1);
    DWORD result = 0;
    if (settingsKept && WaitForSingleObject(settingsChanged, 0) == WAIT_TIMEOUT) {
        *settings = settingsCopy;
    } else {
        settingsKept = FALSE;
        if (!settingsChanged)
            settingsChanged = CreateEventA(NULL, TRUE, FALSE, NULL);
        if (!settingsKey && ParamOpen(NULL, &settingsKey) != ERROR_SUCCESS)
            settingsKey = NULL;
        BOOL watched = FALSE;
        if (settingsKey && settingsChanged) {
            ResetEvent(settingsChanged);
            watched = RegNotifyChangeKeyValue(settingsKey, FALSE,
                                              REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET,
                                              settingsChanged, TRUE) == ERROR_SUCCESS;
            if (!watched) {
                /* Deleted, say: opened afresh at the next letter. */
                RegCloseKey(settingsKey);
                settingsKey = NULL;
            }
        }
        result = SettingsReadPlain(NULL, settings);
        if (watched && result == 0) {
            settingsCopy = *settings;
            settingsKept = TRUE;
        }
    }
    InterlockedExchange(&settingsLock, 0);
    return result;
}

DWORD SmtpReadSettings(LPCSTR keyName, SMTP_SETTINGS *settings)
{
    DWORD result = keyName && *keyName ? SettingsReadPlain(keyName, settings)
                                       : SettingsReadParameters(settings);
    if (result == 0 && settings->User[0]) {
        settings->Password = ParamGetSecretAlloc(keyName, "SMTP Password");
        if (!settings->Password)
            result = SmtpFail(SMTP_ERR_SETTINGS,
                              "Reason: the password of \"SMTP User\" %s cannot be read "
                              "(error %lu).",
                              settings->User, (unsigned long)GetLastError());
        else if (lstrlenA(settings->Password) > SETTINGS_PASSWORD_LIMIT)
            result = SmtpFail(SMTP_ERR_SETTINGS, "Reason: the password of \"SMTP User\" %s is "
                              "longer than %d characters.", settings->User, SETTINGS_PASSWORD_LIMIT);
    }
    return result;
}
