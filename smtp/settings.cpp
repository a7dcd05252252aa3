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

DWORD SmtpReadSettings(LPCSTR keyName, SMTP_SETTINGS *settings)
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
