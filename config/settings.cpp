/* The settings of the Parameters key: their table, their text forms and the
 * checks an editor runs before it stores one. */
#include "config.h"
#include "params/params.h"

// Describes each setting in one table and converts between what a user types, a normal text form
// and the stored registry value. ConfigFindSetting yields a table row, and the row's kind decides
// how the other functions treat it. A new text goes through ConfigCheckSetting, whose normal
// output is what ConfigWriteSetting expects; ConfigQuestionSetting may raise a doubt in between
// without refusing. A password takes its own way, through ConfigCheckSecret and then unchanged to
// ConfigWriteSetting. Nothing but the constant table is shared between calls.
#define MAIL_FIELD_CHARS 253   /* the service reads these into 255-byte buffers */
#define DATA_SOURCE_CHARS 206  /* the check loop reads it into 208 bytes */

// Number rows carry their default in defaultValue and leave defaultText NULL; the text, choice and
// flag rows do the reverse, and the secret has no default. In the choice list the literal's own
// terminator supplies the second closing zero, so the last "\0" must stay. The extern declarations
// in config.h give this const table and its count external linkage, which C++ would otherwise deny
// them.
const ConfigSetting ConfigSettings[] = {
    {CONFIG_DATA_SOURCE, CONFIG_KIND_TEXT, DATA_SOURCE_CHARS, 0, 0, 0, FALSE, NULL, ""},
    {"Check Frequency", CONFIG_KIND_NUMBER, 0, 1, 2880, 30, FALSE, NULL, NULL},
    {"SMTPHost", CONFIG_KIND_TEXT, MAIL_FIELD_CHARS, 0, 0, 0, FALSE, NULL, ""},
    {"SMTP Port", CONFIG_KIND_NUMBER, 0, 1, 65535, 25, FALSE, NULL, NULL},
    {"SMTP Security", CONFIG_KIND_CHOICE, 0, 0, 0, 0, FALSE, "None\0STARTTLS\0TLS\0", "None"},
    {"SMTP User", CONFIG_KIND_TEXT, MAIL_FIELD_CHARS, 0, 0, 0, FALSE, NULL, ""},
    {CONFIG_PASSWORD, CONFIG_KIND_SECRET, CONFIG_SECRET_CHARS, 0, 0, 0, FALSE, NULL, NULL},
    {"Mail From", CONFIG_KIND_TEXT, MAIL_FIELD_CHARS, 0, 0, 0, TRUE, NULL, ""},
    {"Mail To", CONFIG_KIND_TEXT, MAIL_FIELD_CHARS, 0, 0, 0, TRUE, NULL, ""},
    {"Beep On Change", CONFIG_KIND_FLAG, 0, 0, 0, 0, FALSE, NULL, "False"},
    {"RASAware", CONFIG_KIND_FLAG, 0, 0, 0, 0, FALSE, NULL, "False"},
};
const DWORD ConfigSettingCount = sizeof ConfigSettings / sizeof ConfigSettings[0];

const ConfigSetting *ConfigFindSetting(LPCSTR name)
{
    for (DWORD i = 0; name && i < ConfigSettingCount; i++)
        if (lstrcmpiA(ConfigSettings[i].name, name) == 0)
            return &ConfigSettings[i];
    return NULL;
}

/* The type of the stored value, REG_NONE when there is none. */
static DWORD ConfigStoredType(LPCSTR name)
{
    HKEY key;
    DWORD type = REG_NONE;
    if (ParamOpen(NULL, &key) != ERROR_SUCCESS)
        return REG_NONE;
    // Only the type is asked for, so a value of any size will do. A missing value and an
    // unreadable key both come out as REG_NONE.
    if (RegQueryValueExA(key, name, NULL, &type, NULL, NULL) != ERROR_SUCCESS)
        type = REG_NONE;
    RegCloseKey(key);
    return type;
}

BOOL ConfigReadSetting(const ConfigSetting *setting, LPSTR text)
{
    // The type is looked at first because the readers below fall back to a default: without it, a
    // missing number would look like a stored 0.
    DWORD type = ConfigStoredType(setting->name);
    text[0] = '\0';
    if (type == REG_NONE)
        return FALSE;
    switch (setting->kind) {
    case CONFIG_KIND_NUMBER:
        if (type != REG_DWORD)
            return FALSE;
        wsprintfA(text, "%lu", (unsigned long)ParamGetDword(NULL, setting->name, 0));
        return TRUE;
    case CONFIG_KIND_FLAG:
        /* Read as the service reads it: a number or a text. */
        lstrcpyA(text, ParamGetBool(NULL, setting->name, FALSE) ? "True" : "False");
        return TRUE;
    case CONFIG_KIND_SECRET:
        if (type != REG_BINARY)
            return FALSE;
        // The type alone decides this; the password is neither read nor decrypted here.
        lstrcpyA(text, "(set)");
        return TRUE;
    default:
        if (type != REG_SZ && type != REG_EXPAND_SZ)
            return FALSE;
        return ParamGetString(NULL, setting->name, text, CONFIG_TEXT_SIZE, "");
    }
}

// Returns FALSE so that a check can refuse in one statement. The format takes the field name first
// and then up to two numbers; formats that use fewer ignore the rest, and callers pass 0 for them.
static BOOL ConfigRefuse(LPSTR message, LPCSTR format, LPCSTR field, DWORD a, DWORD b)
{
    wsprintfA(message, format, field, (unsigned long)a, (unsigned long)b);
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
}

BOOL ConfigHasControl(LPCSTR text)
{
    // Without the cast, accented ANSI letters would be negative where char is signed and would
    // count as control characters. A tab is refused too.
    for (; *text; text++)
        if ((unsigned char)*text < ' ' || *text == 0x7F)
            return TRUE;
    return FALSE;
}

BOOL ConfigParseNumber(LPCSTR text, DWORD *value)
{
    // Ten digits can exceed a DWORD but not 64 bits, so the sum is exact: "4294967296" sets value
    // to 0xFFFFFFFF and returns FALSE.
    ULONGLONG number = 0;
    int digits = 0;
    for (; *text >= '0' && *text <= '9' && digits < 10; text++, digits++)
        number = number * 10 + (ULONGLONG)(*text - '0');
    *value = number > 0xFFFFFFFFull ? 0xFFFFFFFF : (DWORD)number;
    // An eleventh digit, a sign or a blank stays unread at text and fails the test, as does an
    // empty text.
    return digits > 0 && !*text && number <= 0xFFFFFFFFull;
}

// When the text is neither, *yes is left untouched, so callers must look at the result first.
BOOL ConfigParseYesNo(LPCSTR text, BOOL *yes)
{
    static const char *const yesTexts[] = {"True", "Yes", "On", "1"};
    static const char *const noTexts[] = {"False", "No", "Off", "0"};
    for (int i = 0; i < 4; i++) {
        if (lstrcmpiA(text, yesTexts[i]) == 0)
            return *yes = TRUE, TRUE;
        if (lstrcmpiA(text, noTexts[i]) == 0)
            return *yes = FALSE, TRUE;
    }
    return FALSE;
}

static BOOL ConfigCheckNumber(const ConfigSetting *setting, LPCSTR text, LPSTR normal, LPSTR message)
{
    DWORD value = 0;
    if (!ConfigParseNumber(text, &value) || value < setting->minValue || value > setting->maxValue)
        return ConfigRefuse(message, "%s: enter a whole number from %lu to %lu.", setting->name,
                            setting->minValue, setting->maxValue);
    // Printing the parsed value drops leading zeros: "0030" for Check Frequency becomes "30",
    // while "2881" was refused above.
    wsprintfA(normal, "%lu", (unsigned long)value);
    return TRUE;
}

static BOOL ConfigCheckFlag(const ConfigSetting *setting, LPCSTR text, LPSTR normal, LPSTR message)
{
    BOOL yes;
    if (!ConfigParseYesNo(text, &yes))
        return ConfigRefuse(message, "%s: enter True or False (or yes or no).", setting->name, 0, 0);
    lstrcpyA(normal, yes ? "True" : "False");
    return TRUE;
}

static BOOL ConfigCheckChoice(const ConfigSetting *setting, LPCSTR text, LPSTR normal, LPSTR message)
{
    char list[CONFIG_MESSAGE_SIZE / 2] = "";
    // The walk ends at the empty string that closes the list. Choices passed over are collected
    // for the message, so "starttls" is stored as "STARTTLS", and "SSL" is answered with "None,
    // STARTTLS, TLS".
    for (LPCSTR choice = setting->choices; *choice; choice += lstrlenA(choice) + 1) {
        if (lstrcmpiA(text, choice) == 0) {
            lstrcpyA(normal, choice);
            return TRUE;
        }
        if (list[0])
            lstrcatA(list, ", ");
        lstrcatA(list, choice);
    }
    wsprintfA(message, "%s: enter one of %s.", setting->name, list);
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
}

static BOOL ConfigCheckText(const ConfigSetting *setting, LPCSTR text, LPSTR normal, LPSTR message)
{
    if (ConfigHasControl(text))
        return ConfigRefuse(message, "%s: line breaks and other control characters are not allowed.",
                            setting->name, 0, 0);
    normal[0] = '\0';
    if (lstrcmpA(setting->name, CONFIG_DATA_SOURCE) == 0) {
        /* A machine name, kept in the form the service would rewrite it to. */
        while (*text == '\\')
            text++;
        for (LPCSTR p = text; *p; p++)
            if (*p == '\\' || *p == ' ')
                return ConfigRefuse(message, "%s: enter a machine name only, without spaces or backslashes.",
                                    setting->name, 0, 0);
        // A name left empty gets no backslashes, so "" and "\\" both store an empty text, which
        // stands for this machine.
        if (*text)
            lstrcpyA(normal, "\\\\");
    }
    // The added backslashes count towards the limit, so a machine name itself may have 204
    // characters. The test must come before the append, which has no bound of its own.
    if ((DWORD)(lstrlenA(normal) + lstrlenA(text)) > setting->maxChars)
        return ConfigRefuse(message, "%s: at most %lu characters.", setting->name, setting->maxChars, 0);
    lstrcatA(normal, text);
    return TRUE;
}

BOOL ConfigCheckSetting(const ConfigSetting *setting, LPCSTR text, LPSTR normal, LPSTR message)
{
    message[0] = normal[0] = '\0';
    // NULL is treated as an empty text: a text setting accepts it, while numbers, flags and
    // choices refuse it.
    if (!text)
        text = "";
    if (lstrlenA(text) >= CONFIG_TEXT_SIZE)
        return ConfigRefuse(message, "%s: the text is too long.", setting->name, 0, 0);
    switch (setting->kind) {
    case CONFIG_KIND_NUMBER:
        return ConfigCheckNumber(setting, text, normal, message);
    case CONFIG_KIND_FLAG:
        return ConfigCheckFlag(setting, text, normal, message);
    case CONFIG_KIND_CHOICE:
        return ConfigCheckChoice(setting, text, normal, message);
    case CONFIG_KIND_SECRET:
        return ConfigRefuse(message, "%s: a password is set only as a password, never as a text.",
                            setting->name, 0, 0);
    default:
        return ConfigCheckText(setting, text, normal, message);
    }
}

/* Shared with the group records' mail recipients (config/groups.cpp). */
BOOL ConfigQuestionAddresses(LPCSTR field, LPCSTR text, LPSTR message)
{
    char token[CONFIG_TEXT_SIZE];
    // Each round skips separators and takes one address. In "x@y; z" the first passes and the
    // question names "z"; only the first address without "@" is reported.
    while (*text) {
        DWORD length = 0;
        while (*text == ',' || *text == ';' || *text == ' ' || *text == '\t')
            text++;
        while (text[length] && text[length] != ',' && text[length] != ';' && text[length] != ' ' &&
               text[length] != '\t')
            length++;
        // Only separators were left, as after a trailing comma.
        if (length == 0)
            break;
        BOOL at = FALSE;
        for (DWORD i = 0; i < length; i++)
            at = at || text[i] == '@';
        if (!at) {
            // The count given to lstrcpynA includes the terminator, hence length + 1; a longer
            // address is cut to fit token.
            lstrcpynA(token, text, (int)(length < sizeof token - 1 ? length + 1 : sizeof token));
            wsprintfA(message, "%s: \"%.200s\" has no \"@\". Is it a complete mail address?", field, token);
            return TRUE;
        }
        text += length;
    }
    return FALSE;
}

BOOL ConfigQuestionSetting(const ConfigSetting *setting, LPCSTR text, LPSTR message)
{
    message[0] = '\0';
    return setting->mailAddresses && text && ConfigQuestionAddresses(setting->name, text, message);
}

BOOL ConfigCheckSecret(LPCSTR text, LPSTR message)
{
    message[0] = '\0';
    // An empty password is refused rather than stored; ConfigClearSetting is the way to remove
    // one.
    if (!text || !*text)
        return ConfigRefuse(message, "%s: no password was given.", CONFIG_PASSWORD, 0, 0);
    if (lstrlenA(text) > CONFIG_SECRET_CHARS)
        return ConfigRefuse(message, "%s: at most %lu characters.", CONFIG_PASSWORD, CONFIG_SECRET_CHARS, 0);
    if (ConfigHasControl(text))
        return ConfigRefuse(message, "%s: line breaks and other control characters are not allowed.",
                            CONFIG_PASSWORD, 0, 0);
    return TRUE;
}

BOOL ConfigWriteSetting(const ConfigSetting *setting, LPCSTR normal)
{
    switch (setting->kind) {
    case CONFIG_KIND_NUMBER: {
        DWORD value = 0;
        // The result is not looked at because the text must already be normal. An unchecked "abc"
        // would be stored as 0.
        ConfigParseNumber(normal, &value);
        return ParamSetDword(NULL, setting->name, value);
    }
    case CONFIG_KIND_FLAG:
        // The comparison is exact, so a "yes" that had not passed ConfigCheckFlag would be stored
        // as false.
        return ParamSetBool(NULL, setting->name, lstrcmpA(normal, "True") == 0);
    case CONFIG_KIND_SECRET:
        return ParamSetSecret(NULL, setting->name, normal);
    default:
        return ParamSetString(NULL, setting->name, normal);
    }
}

BOOL ConfigClearSetting(const ConfigSetting *setting)
{
    return ParamDelete(NULL, setting->name);
}
