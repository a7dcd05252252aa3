/* The configuration text that show prints and export writes: a settings
 * section, then one section per group record. Lines beginning with ';' are
 * remarks; the password is never in it, only whether one is set. */
#include "tslycfg.h"

// Builds the configuration text in one CfgText: a heading remark, the settings, then the groups of
// one key or of each listed key. Running out of memory on the way is seen only at the end, through
// Failed. These names stand in the order of the flag bytes that CfgDescribeKey reads from
// monitored onwards, so the two must change together.
const char *const CfgFlagNames[6] = {"Watched", "Report Added", "Report Removed",
                                     "Event Log", "Mail", "Pop-up"};

static void CfgDescribeSettings(CfgText *text)
{
    char value[CONFIG_TEXT_SIZE];
    CfgTextAdd(text, "[%s]\r\n", CFG_SECTION_SETTINGS);
    for (DWORD i = 0; i < ConfigSettingCount; i++) {
        const ConfigSetting *s = &ConfigSettings[i];
        BOOL present = ConfigReadSetting(s, value);
        // Tested first, so the secret's value never reaches the text. Other settings that are not
        // set become remarks, since a plain line would make import store the default as a chosen
        // value.
        if (s->kind == CONFIG_KIND_SECRET)
            CfgTextAdd(text, "; %s: %s\r\n", s->name,
                       present ? "set (never shown or exported; set it with tslycfg password)" : "not set");
        else if (present)
            CfgTextAdd(text, "%s=%s\r\n", s->name, value);
        else if (s->kind == CONFIG_KIND_NUMBER)
            CfgTextAdd(text, "; %s: not set (the service uses %lu)\r\n", s->name,
                       (unsigned long)s->defaultValue);
        else
            CfgTextAdd(text, "; %s: not set (the service uses \"%s\")\r\n", s->name, s->defaultText);
    }
}

// groupsKey must begin with MON_GROUPS_KEY, because the machine name is found by skipping that
// many characters: "\Groups\PC1" gives "PC1", while "\Groups" gives an empty name and so no
// Machine line.
static void CfgDescribeKey(CfgText *text, LPCSTR groupsKey)
{
    char name[GROUP_NAME_CHARS];
    GroupSettings record;
    /* "\Groups" is this machine's key; "\Groups\NAME" that of NAME. */
    LPCSTR machine = groupsKey + sizeof MON_GROUPS_KEY - 1;
    if (*machine == '\\')
        machine++;
    for (DWORD index = 0; ConfigEnumGroup(groupsKey, index, name, &record); index++) {
        const BYTE *flags = &record.monitored;
        // The %s below reads up to a zero, which a completely filled array would lack.
        record.mailTo[sizeof record.mailTo - 1] = '\0';
        record.popupTo[sizeof record.popupTo - 1] = '\0';
        CfgTextAdd(text, "\r\n[%s%s]\r\n", CFG_SECTION_GROUP, name);
        if (*machine)
            CfgTextAdd(text, "%s=%s\r\n", CFG_KEY_MACHINE, machine);
        for (int f = 0; f < 6; f++)
            CfgTextAdd(text, "%s=%s\r\n", CfgFlagNames[f], flags[f] ? "Yes" : "No");
        CfgTextAdd(text, "%s=%s\r\n", CFG_KEY_MAILTO, record.mailTo);
        CfgTextAdd(text, "%s=%s\r\n", CFG_KEY_POPUPTO, record.popupTo);
        if (!record.monitored)
            CfgTextAdd(text, "; the service stops watching %s at its next check\r\n", name);
    }
}

BOOL CfgDescribe(CfgText *text, LPCSTR onlyKey)
{
    char computer[MAX_COMPUTERNAME_LENGTH + 1] = "";
    DWORD size = sizeof computer;
    GetComputerNameA(computer, &size);
    CfgTextAdd(text, "; Tessaly configuration on %s (tslycfg export; tslycfg import reads it back)\r\n",
               computer);
    CfgDescribeSettings(text);
    if (onlyKey) {
        CfgDescribeKey(text, onlyKey);
    } else {
        LPSTR keys = ConfigListGroupsKeys();
        if (!keys)
            return FALSE;
        // The keys lie end to end, each with its terminator, and an empty one ends the list.
        for (LPSTR key = keys; *key; key += lstrlenA(key) + 1)
            CfgDescribeKey(text, key);
        LocalFree(keys);
    }
    return !text->Failed;
}
