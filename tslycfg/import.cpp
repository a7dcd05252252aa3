/* Import: the whole configuration from a text that export wrote (or an
 * administrator), checked line by line before anything is written. */
#include "tslycfg.h"
#include "params/params.h"

// Parses a configuration text into memory and stores it only after every line has passed.
// CfgImport cuts the text into lines, and CfgLine hands each to the section, setting or group
// handler, which collect their results in one CfgImportState. CfgFinishGroups then fills in what
// the groups left open, and CfgWriteAll writes. The text replaces the configuration: settings it
// omits are cleared and watched groups it omits are unwatched, while secret settings stay
// untouched.
typedef struct CfgGroupEntry {
    char Name[GROUP_NAME_CHARS];
    char Key[CONFIG_KEY_SIZE];
    // Same order as the flag bytes of GroupSettings from monitored on, because CfgWriteAll copies
    // all six there in one go.
    BYTE Flags[6];
    BOOL FlagGiven[6];
    BOOL MachineGiven;
    char MailTo[CONFIG_MAILTO_CHARS + 1];
    char PopupTo[CONFIG_POPUPTO_CHARS + 1];
    // Line of the section header, kept for errors that show only after the whole text is read.
    int Line;
} CfgGroupEntry;

typedef struct CfgImportState {
    // Both arrays are indexed by a setting's position in ConfigSettings, so they must have room
    // for as many entries as that table.
    BOOL SettingGiven[32];
    char Setting[32][CONFIG_TEXT_SIZE];
    CfgGroupEntry *Groups;
    DWORD GroupCount, GroupCapacity;
    int Section;            /* 0 none, 1 settings, 2 a group */
    BOOL Force;
} CfgImportState;

// Hands out the next entry, zeroed; NULL when memory runs out. Growing may move the array, so a
// pointer to an entry must not be kept across a call: CfgLine takes the address of the last group
// anew for each line.
static CfgGroupEntry *CfgNewGroup(CfgImportState *state)
{
    if (state->GroupCount == state->GroupCapacity) {
        // Capacity goes 0, 16, 48, 112 and so on.
        DWORD grown = state->GroupCapacity * 2 + 16;
        HLOCAL bigger = state->Groups
            ? LocalReAlloc(state->Groups, grown * sizeof(CfgGroupEntry), LMEM_MOVEABLE | LMEM_ZEROINIT)
            : LocalAlloc(LPTR, grown * sizeof(CfgGroupEntry));
        // The old block is still held by state->Groups here, and CfgImport frees it.
        if (!bigger)
            return NULL;
        state->Groups = (CfgGroupEntry *)bigger;
        state->GroupCapacity = grown;
    }
    CfgGroupEntry *g = &state->Groups[state->GroupCount++];
    ZeroMemory(g, sizeof *g);
    return g;
}

/* One line of a group section; FALSE after saying why. */
static BOOL CfgGroupLine(CfgGroupEntry *g, int line, LPCSTR name, LPCSTR value)
{
    char message[CONFIG_MESSAGE_SIZE];
    if (lstrcmpiA(name, CFG_KEY_MACHINE) == 0) {
        const ConfigSetting *source = ConfigFindSetting(CONFIG_DATA_SOURCE);
        char normal[CONFIG_TEXT_SIZE];
        if (g->MachineGiven || !ConfigCheckSetting(source, value, normal, message)) {
            // For a repeated Machine the check was skipped and message never filled, hence the
            // fixed text.
            CfgError("line %d: %s", line, g->MachineGiven ? "Machine is given twice." : message);
            return FALSE;
        }
        g->MachineGiven = TRUE;
        // Replaces the key that CfgSectionLine set for a group without a Machine line.
        ConfigGroupsKey(normal, g->Key);
        return TRUE;
    }
    for (int f = 0; f < 6; f++) {
        if (lstrcmpiA(name, CfgFlagNames[f]) != 0)
            continue;
        BOOL yes = FALSE;
        if (g->FlagGiven[f] || !ConfigParseYesNo(value, &yes)) {
            CfgError("line %d: %s of %s: enter Yes or No, once.", line, CfgFlagNames[f], g->Name);
            return FALSE;
        }
        g->Flags[f] = yes ? 1 : 0;
        g->FlagGiven[f] = TRUE;
        return TRUE;
    }
    BOOL mail = lstrcmpiA(name, CFG_KEY_MAILTO) == 0;
    if (mail || lstrcmpiA(name, CFG_KEY_POPUPTO) == 0) {
        // Only the list on this line is checked, the other is passed as NULL. The check has to
        // precede the copy below, since lstrcpyA takes no buffer size.
        if (!ConfigCheckGroup(g->Name, mail ? value : NULL, mail ? NULL : value, message)) {
            CfgError("line %d: %s", line, message);
            return FALSE;
        }
        lstrcpyA(mail ? g->MailTo : g->PopupTo, value);
        return TRUE;
    }
    CfgError("line %d: \"%s\" is no option of a group.", line, name);
    return FALSE;
}

// Checks one setting and keeps its normalised value in the state; nothing is written yet. FALSE
// after saying why.
static BOOL CfgSettingLine(CfgImportState *state, int line, LPCSTR name, LPCSTR value)
{
    char message[CONFIG_MESSAGE_SIZE];
    const ConfigSetting *s = ConfigFindSetting(name);
    if (!s) {
        CfgError("line %d: \"%s\" is no setting of Tessaly.", line, name);
        return FALSE;
    }
    if (s->kind == CONFIG_KIND_SECRET) {
        CfgError("line %d: %s is never taken from a file; set it with tslycfg password.", line, s->name);
        return FALSE;
    }
    // The distance from the start of the table is the index: the third setting gives 2.
    DWORD i = (DWORD)(s - ConfigSettings);
    if (state->SettingGiven[i]) {
        CfgError("line %d: %s is given twice.", line, s->name);
        return FALSE;
    }
    if (!ConfigCheckSetting(s, value, state->Setting[i], message)) {
        CfgError("line %d: %s", line, message);
        return FALSE;
    }
    // --force drops only this question; a value that fails the check above is refused regardless.
    if (!state->Force && ConfigQuestionSetting(s, value, message)) {
        CfgError("line %d: %s Add --force to keep it.", line, message);
        return FALSE;
    }
    state->SettingGiven[i] = TRUE;
    return TRUE;
}

// Opens the section that the following lines belong to. The "]" must be the last character, so
// even a blank after it is refused.
static BOOL CfgSectionLine(CfgImportState *state, int line, LPSTR text)
{
    char message[CONFIG_MESSAGE_SIZE];
    int length = lstrlenA(text);
    if (length < 2 || text[length - 1] != ']') {
        CfgError("line %d: a section line ends with \"]\".", line);
        return FALSE;
    }
    text[length - 1] = '\0';
    LPCSTR name = text + 1;
    if (lstrcmpiA(name, CFG_SECTION_SETTINGS) == 0) {
        state->Section = 1;
        return TRUE;
    }
    int prefix = lstrlenA(CFG_SECTION_GROUP);
    char head[16];
    // lstrcpynA counts the terminator, so prefix + 1 copies exactly prefix characters; the group
    // prefix must stay within 15 characters to fit head.
    lstrcpynA(head, name, prefix + 1);
    if (lstrcmpiA(head, CFG_SECTION_GROUP) != 0) {
        CfgError("line %d: \"[%s]\" is no section: [%s] or [%sNAME].", line, name, CFG_SECTION_SETTINGS,
                 CFG_SECTION_GROUP);
        return FALSE;
    }
    if (!ConfigCheckGroup(name + prefix, NULL, NULL, message)) {
        CfgError("line %d: %s", line, message);
        return FALSE;
    }
    CfgGroupEntry *g = CfgNewGroup(state);
    if (!g) {
        CfgError("not enough memory");
        return FALSE;
    }
    lstrcpyA(g->Name, name + prefix);
    ConfigGroupsKey(NULL, g->Key);
    g->Line = line;
    // Set only once the entry exists: CfgLine relies on section 2 meaning that GroupCount is at
    // least 1.
    state->Section = 2;
    return TRUE;
}

// Handles one line, already cut at its end, and alters it in place. The first "=" divides it, so
// "A =b=c" gives the name "A" and the value "b=c". Blanks around the name are dropped; the value
// is passed on exactly as it stands after the "=".
static BOOL CfgLine(CfgImportState *state, int line, LPSTR text)
{
    while (*text == ' ' || *text == '\t')
        text++;
    if (!*text || *text == ';' || *text == '#')
        return TRUE;
    if (*text == '[')
        return CfgSectionLine(state, line, text);
    LPSTR equals = text;
    while (*equals && *equals != '=')
        equals++;
    if (!*equals) {
        CfgError("line %d: expected NAME=VALUE, a [section] or a ; remark.", line);
        return FALSE;
    }
    *equals = '\0';
    for (LPSTR end = equals; end > text && (end[-1] == ' ' || end[-1] == '\t');)
        *--end = '\0';
    if (state->Section == 1)
        return CfgSettingLine(state, line, text, equals + 1);
    if (state->Section == 2)
        return CfgGroupLine(&state->Groups[state->GroupCount - 1], line, text, equals + 1);
    CfgError("line %d: \"%s\" comes before any [section].", line, text);
    return FALSE;
}

/* Fills the record of each group, checks duplicates and questions. */
static BOOL CfgFinishGroups(CfgImportState *state)
{
    char message[CONFIG_MESSAGE_SIZE];
    // This has to wait for the end of the text, as a PopupTo or Machine line may come anywhere in
    // its group's section and changes the pop-up default or the key compared below.
    for (DWORD i = 0; i < state->GroupCount; i++) {
        CfgGroupEntry *g = &state->Groups[i];
        BYTE defaults[6] = {1, 1, 1, 1, 1, (BYTE)(g->PopupTo[0] ? 1 : 0)};
        for (int f = 0; f < 6; f++)
            if (!g->FlagGiven[f])
                g->Flags[f] = defaults[f];
        // Looking only at earlier groups makes the error name the later line. The same name under
        // two different keys is allowed.
        for (DWORD j = 0; j < i; j++)
            if (lstrcmpiA(state->Groups[j].Name, g->Name) == 0 && lstrcmpiA(state->Groups[j].Key, g->Key) == 0) {
                CfgError("line %d: the group %s is given twice.", g->Line, g->Name);
                return FALSE;
            }
        if (!state->Force && ConfigQuestionGroup(g->Name, g->MailTo, message)) {
            CfgError("line %d: %s Add --force to keep it.", g->Line, message);
            return FALSE;
        }
    }
    return TRUE;
}

// Uses the same test as the duplicate check: name and key both match, ignoring case.
static BOOL CfgInFile(const CfgImportState *state, LPCSTR key, LPCSTR name)
{
    for (DWORD i = 0; i < state->GroupCount; i++)
        if (lstrcmpiA(state->Groups[i].Name, name) == 0 && lstrcmpiA(state->Groups[i].Key, key) == 0)
            return TRUE;
    return FALSE;
}

/* The watched records the file leaves out, as "key\0name\0" pairs. */
static BOOL CfgLeftOut(const CfgImportState *state, CfgText *out)
{
    LPSTR keys = ConfigListGroupsKeys();
    if (!keys)
        return FALSE;
    char name[GROUP_NAME_CHARS];
    GroupSettings record;
    // The keys lie one after another, each with its terminator, and an empty one ends the list.
    for (LPSTR key = keys; *key; key += lstrlenA(key) + 1)
        for (DWORD index = 0; ConfigEnumGroup(key, index, name, &record); index++)
            if (record.monitored && !CfgInFile(state, key, name)) {
                CfgTextAdd(out, "%s", key);
                // The character 1 ends each key and each name in the buffer; CfgWriteAll turns it
                // into a zero while walking the list.
                CfgTextAdd(out, "%c", 1);
                CfgTextAdd(out, "%s", name);
                CfgTextAdd(out, "%c", 1);
            }
    LocalFree(keys);
    return !out->Failed;
}

// Tests access to the settings and to each group's key first, then collects the groups to unwatch,
// and only then writes. The first failed write ends all later steps, and what was already written
// is not undone.
static int CfgWriteAll(CfgImportState *state)
{
    char message[CONFIG_MESSAGE_SIZE], reason[256];
    CfgText leftOut = {NULL, 0, 0, FALSE};
    int result = TSLYCFG_FAILED;
    BOOL ok = ConfigCheckAccess(NULL, message);
    for (DWORD i = 0; ok && i < state->GroupCount; i++)
        ok = ConfigCheckAccess(state->Groups[i].Key, message);
    if (!ok) {
        CfgError("%s", message);
        return TSLYCFG_FAILED;
    }
    if (!CfgLeftOut(state, &leftOut)) {
        CfgError("the watched groups cannot be read: %s", ConfigErrorText(GetLastError(), reason, sizeof reason));
        goto done;
    }
    /* Everything is checked: from here on only the system can refuse. */
    for (DWORD i = 0; ok && i < ConfigSettingCount; i++) {
        const ConfigSetting *s = &ConfigSettings[i];
        // Secrets are passed over in both directions: neither written nor cleared.
        if (s->kind != CONFIG_KIND_SECRET)
            ok = state->SettingGiven[i] ? ConfigWriteSetting(s, state->Setting[i]) : ConfigClearSetting(s);
    }
    for (DWORD i = 0; ok && i < state->GroupCount; i++) {
        CfgGroupEntry *g = &state->Groups[i];
        GroupSettings record;
        ZeroMemory(&record, sizeof record);
        // Relies on the six flag bytes of GroupSettings being adjacent and starting with
        // monitored.
        CopyMemory(&record.monitored, g->Flags, sizeof g->Flags);
        ConfigSetRecipients(&record, g->MailTo, g->PopupTo);
        ok = ConfigWriteGroup(g->Key, g->Name, &record);
    }
    // With K and N as key and name, the buffer holds K, 1, N, 1. The two inner loops cut out "K"
    // and "N" and leave p on the closing zero, which ends the walk. Data is NULL when nothing was
    // left out.
    for (LPSTR p = leftOut.Data; ok && p && *p;) {
        LPSTR key = p, name;
        while (*p != 1)
            p++;
        *p++ = '\0';
        name = p;
        while (*p != 1)
            p++;
        *p++ = '\0';
        ok = ConfigUnwatchGroup(key, name);
    }
    if (!ok) {
        CfgError("writing the configuration failed part-way: %s",
                 ConfigErrorText(GetLastError(), reason, sizeof reason));
        goto done;
    }
    ConfigSignalService();
    {
        DWORD settings = 0;
        for (DWORD i = 0; i < ConfigSettingCount; i++)
            settings += state->SettingGiven[i] ? 1 : 0;
        CfgSay("Imported %lu settings and %lu groups.", (unsigned long)settings,
               (unsigned long)state->GroupCount);
    }
    result = TSLYCFG_OK;
done:
    CfgTextFree(&leftOut);
    return result;
}

// Returns TSLYCFG_REFUSED for a fault in the text and TSLYCFG_FAILED when memory, access or a
// write fails. An empty text is accepted, and so clears every setting that is not secret and
// unwatches every watched group.
int CfgImport(LPCSTR data, DWORD length, BOOL force)
{
    CfgImportState *state = (CfgImportState *)LocalAlloc(LPTR, sizeof(CfgImportState));
    // The extra byte gives a last line without a line end a place for its terminator.
    LPSTR copy = (LPSTR)LocalAlloc(LPTR, length + 1);
    int result = TSLYCFG_REFUSED;
    if (!state || !copy) {
        CfgError("not enough memory");
        result = TSLYCFG_FAILED;
        goto done;
    }
    CopyMemory(copy, data, length);
    state->Force = force;
    {
        BOOL ok = TRUE;
        int line = 1;
        // For "a\r\nb" the first pass ends at index 2 and also blanks the "\r" at 1; the second
        // starts at 3 and ends at 4, the extra byte.
        for (LPSTR p = copy; ok && p < copy + length; line++) {
            LPSTR end = p;
            while (end < copy + length && *end != '\n' && *end != '\0')
                end++;
            // A zero before the end of the data is part of the text and would silently hide the
            // rest of its line; the one at copy + length is our own.
            if (end < copy + length && *end == '\0') {
                CfgError("line %d: the file holds a zero byte; it is no configuration text.", line);
                ok = FALSE;
                break;
            }
            *end = '\0';
            if (end > p && end[-1] == '\r')
                end[-1] = '\0';
            ok = CfgLine(state, line, p);
            p = end + 1;
        }
        if (ok)
            ok = CfgFinishGroups(state);
        if (ok)
            result = CfgWriteAll(state);
    }
done:
    if (state && state->Groups)
        LocalFree(state->Groups);
    if (state)
        LocalFree(state);
    if (copy)
        LocalFree(copy);
    return result;
}
