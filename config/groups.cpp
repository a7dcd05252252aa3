/* The watched-groups records: one 645-byte GroupSettings value per group in
 * the key of the watched machine. */
#include "config.h"
#include "params/params.h"
#include <string.h>

// Maps a Data Source to the registry key that holds that machine's group records, and reads,
// checks, writes and retires the records there. The key name built here is what the other
// functions take as groupsKey. ConfigCheckGroup belongs before ConfigSetRecipients and
// ConfigWriteGroup, because those two cut an overlong list to its field without reporting it. No
// state is kept between calls.
LPSTR ConfigGroupsKey(LPCSTR dataSource, LPSTR key)
{
    // With the leading backslashes gone, "\\HOST" and "HOST" lead to the same key. A text of
    // backslashes alone ends up empty and so means this machine.
    while (dataSource && *dataSource == '\\')
        dataSource++;
    if (!dataSource || !*dataSource)
        lstrcpyA(key, MON_GROUPS_KEY);
    else
        wsprintfA(key, "%s\\%.250s", MON_GROUPS_KEY, dataSource);
    return key;
}

LPSTR ConfigWatchedGroupsKey(LPSTR key)
{
    char source[208];
    ParamGetString(NULL, CONFIG_DATA_SOURCE, source, sizeof source, "");
    return ConfigGroupsKey(source, key);
}

BOOL ConfigReadGroup(LPCSTR groupsKey, LPCSTR group, GroupSettings *settings)
{
    HKEY key;
    // A record shorter than the structure fills only its front, so this clearing is what makes the
    // rest read as zero.
    ZeroMemory(settings, sizeof *settings);
    LONG rc = ParamOpen(groupsKey, &key);
    if (rc != ERROR_SUCCESS)
        return FALSE;
    DWORD type = REG_NONE, size = 0;
    rc = RegQueryValueExA(key, group, NULL, &type, NULL, &size);
    /* The service reads any record of up to 645 bytes, zero-filled behind. */
    if (rc == ERROR_SUCCESS && (type != REG_BINARY || size == 0 || size > sizeof *settings))
        rc = ERROR_INVALID_DATA;
    // The size passed is the one just checked, so the read cannot run past the structure. A value
    // that grew in between fails with ERROR_MORE_DATA.
    if (rc == ERROR_SUCCESS)
        rc = RegQueryValueExA(key, group, NULL, &type, (BYTE *)settings, &size);
    RegCloseKey(key);
    // A failed read may have left part of a record behind; the caller gets zeros instead.
    if (rc != ERROR_SUCCESS)
        ZeroMemory(settings, sizeof *settings);
    SetLastError((DWORD)rc);
    return rc == ERROR_SUCCESS;
}

BOOL ConfigEnumGroup(LPCSTR groupsKey, DWORD index, LPSTR name, GroupSettings *settings)
{
    BYTE data[GROUP_SETTINGS_SIZE + 1];   /* the spare byte the store asks for */
    DWORD type = REG_NONE;
    BOOL ok = ParamEnum(groupsKey, name, GROUP_NAME_CHARS, data, GROUP_SETTINGS_SIZE, &type, index);
    CopyMemory(settings, data, sizeof *settings);
    return ok;
}

static BOOL ConfigBadList(LPCSTR text, DWORD maxChars)
{
    // A list of exactly maxChars passes, since the field has one more byte for the terminator: 255
    // characters in the 256 bytes of mailTo.
    return lstrlenA(text) > (int)maxChars || ConfigHasControl(text);
}

BOOL ConfigCheckGroup(LPCSTR group, LPCSTR mailTo, LPCSTR popupTo, LPSTR message)
{
    /* Characters no Windows group name may hold; they would also break the
     * export file's sections. */
    static const char invalid[] = "\"/\\[]:|<>+=;,?*";
    message[0] = '\0';
    // Set once here so that each refusal below returns with this error; only the path that passes
    // every check resets it.
    SetLastError(ERROR_INVALID_DATA);
    if (!group || !*group) {
        lstrcpyA(message, "Group: no group name was given.");
        return FALSE;
    }
    BOOL bad = lstrlenA(group) > (int)CONFIG_GROUP_CHARS;
    bad = bad || ConfigHasControl(group);
    for (LPCSTR p = group; *p && !bad; p++)
        bad = strchr(invalid, *p) != NULL;
    if (bad) {
        // The name may be refused for its length, so it is clipped to keep the sentence within the
        // message buffer. The later messages print it whole because it has passed this check.
        wsprintfA(message, "Group: \"%.100s\" is not a valid group name (at most %d characters, none of %s).",
                  group, (int)CONFIG_GROUP_CHARS, invalid);
        return FALSE;
    }
    if (mailTo && ConfigBadList(mailTo, CONFIG_MAILTO_CHARS)) {
        wsprintfA(message, "Mail recipients of %s: at most %d characters, without line breaks.", group,
                  (int)CONFIG_MAILTO_CHARS);
        return FALSE;
    }
    if (popupTo && ConfigBadList(popupTo, CONFIG_POPUPTO_CHARS)) {
        wsprintfA(message, "Pop-up recipients of %s: at most %d characters, without line breaks.", group,
                  (int)CONFIG_POPUPTO_CHARS);
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL ConfigQuestionGroup(LPCSTR group, LPCSTR mailTo, LPSTR message)
{
    char field[GROUP_NAME_CHARS + 32];
    message[0] = '\0';
    wsprintfA(field, "Mail recipients of %.79s", group);
    return mailTo && ConfigQuestionAddresses(field, mailTo, message);
}

void ConfigSetRecipients(GroupSettings *settings, LPCSTR mailTo, LPCSTR popupTo)
{
    ZeroMemory(settings->mailTo, sizeof settings->mailTo);
    ZeroMemory(settings->popupTo, sizeof settings->popupTo);
    lstrcpynA(settings->mailTo, mailTo ? mailTo : "", sizeof settings->mailTo);
    lstrcpynA(settings->popupTo, popupTo ? popupTo : "", sizeof settings->popupTo);
}

BOOL ConfigWriteGroup(LPCSTR groupsKey, LPCSTR group, const GroupSettings *settings)
{
    /* Whatever followed a terminator in memory stays out of the registry. */
    GroupSettings record = *settings;
    record.mailTo[sizeof record.mailTo - 1] = '\0';
    record.popupTo[sizeof record.popupTo - 1] = '\0';
    // The lists go through separate copies because ConfigSetRecipients clears both fields before
    // it copies. Handed the record's own fields, it would read back empty lists. The terminators
    // forced above keep these two copies within their arrays.
    char mailTo[sizeof record.mailTo], popupTo[sizeof record.popupTo];
    lstrcpyA(mailTo, record.mailTo);
    lstrcpyA(popupTo, record.popupTo);
    ConfigSetRecipients(&record, mailTo, popupTo);
    return ParamSet(groupsKey, group, &record, REG_BINARY, sizeof record);
}

BOOL ConfigUnwatchGroup(LPCSTR groupsKey, LPCSTR group)
{
    GroupSettings record;
    if (!ConfigReadGroup(groupsKey, group, &record))
        return FALSE;
    // The other fields are written back as they were read. A record that was stored short comes
    // back at full size, with zeros behind.
    record.monitored = 0;
    return ParamSet(groupsKey, group, &record, REG_BINARY, sizeof record);
}

LPSTR ConfigListGroupsKeys(void)
{
    char path[PARAM_PATH_SIZE];
    char sub[256];
    HKEY key = NULL;
    DWORD count = 0, longest = 0;
    if (ParamKeyPath(MON_GROUPS_KEY, path) &&
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) == ERROR_SUCCESS)
        RegQueryInfoKeyA(key, NULL, NULL, NULL, &count, &longest, NULL, NULL, NULL, NULL, NULL, NULL);
    else
        key = NULL;
    DWORD entry = sizeof MON_GROUPS_KEY + 1 + sizeof sub;
    // Room for the base key's name and one full-length entry per sub-key, plus the closing zero:
    // two sub-keys give three entries. The loop stops at the same count, so sub-keys added
    // meanwhile cannot overrun the list.
    LPSTR list = (LPSTR)LocalAlloc(LPTR, entry * (count + 1) + 1);
    LPSTR end = list;
    if (list) {
        // This machine's key name goes in first, even when the key could not be opened; then it is
        // the whole list.
        lstrcpyA(end, MON_GROUPS_KEY);
        end += lstrlenA(end) + 1;
        for (DWORD i = 0; key && i < count; i++) {
            DWORD length = sizeof sub;
            if (RegEnumKeyExA(key, i, sub, &length, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
                break;
            ConfigGroupsKey(sub, end);
            end += lstrlenA(end) + 1;
        }
        *end = '\0';
    }
    if (key)
        RegCloseKey(key);
    if (!list)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return list;
}
