/*
 * The index as a pass reads it. While a pass holds its changes, the index
 * changes only through this process's own rewrites, so its values are read
 * from the text last read or written, parsed once into a table, instead of
 * asking the profile functions, which open the file and search its
 * sections at every read. The table reads a value as they do: key and
 * section names regardless of case, blanks around values trimmed, one pair
 * of surrounding quotes stripped, the first entry of a name winning.
 */
#include "mailq.h"

typedef struct MAIL_SNAP_ENTRY {
    LPCSTR Section;
    LPCSTR Key;
    LPCSTR Value;
    DWORD Hash;
} MAIL_SNAP_ENTRY;

static LPSTR SnapText;
static MAIL_SNAP_ENTRY *SnapEntries;
static DWORD SnapCount;
static DWORD *SnapTable;      /* entry index + 1, 0 for a free slot */
static DWORD SnapMask;

static BOOL MailSnapBlank(char c)
{
    return c == ' ' || c == '\t';
}

static DWORD MailSnapHash(LPCSTR section, LPCSTR key)
{
    return MailNameHash(section, -1) * 31u + MailNameHash(key, -1);
}

void MailSnapshotDrop(void)
{
    if (SnapText)
        LocalFree(SnapText);
    if (SnapEntries)
        LocalFree(SnapEntries);
    if (SnapTable)
        LocalFree(SnapTable);
    SnapText = NULL;
    SnapEntries = NULL;
    SnapTable = NULL;
    SnapCount = SnapMask = 0;
}

/* Trims blanks in place: returns the first character kept and ends the
 * text after the last. */
static LPSTR MailSnapTrim(LPSTR from, LPSTR to)
{
    while (from < to && MailSnapBlank(*from))
        from++;
    while (to > from && MailSnapBlank(to[-1]))
        to--;
    *to = '\0';
    return from;
}

static void MailSnapInsert(DWORD index)
{
    DWORD slot = SnapEntries[index].Hash & SnapMask;
    while (SnapTable[slot])
        slot = (slot + 1) & SnapMask;   /* an earlier entry of a name stays first */
    SnapTable[slot] = index + 1;
}

void MailSnapshotTake(LPSTR text, DWORD length)
{
    MailSnapshotDrop();
    DWORD lines = 1;
    for (DWORD i = 0; i < length; i++)
        if (text[i] == '\n')
            lines++;
    DWORD slots = 16;
    while (slots < lines * 2)
        slots *= 2;
    SnapEntries = (MAIL_SNAP_ENTRY *)LocalAlloc(LPTR, lines * sizeof *SnapEntries);
    SnapTable = (DWORD *)LocalAlloc(LPTR, slots * sizeof *SnapTable);
    if (!SnapEntries || !SnapTable) {
        LocalFree(text);
        MailSnapshotDrop();   /* reads go to the profile functions */
        return;
    }
    SnapText = text;
    SnapMask = slots - 1;

    LPCSTR section = NULL;
    for (DWORD at = 0; at < length;) {
        DWORD end = at;
        while (end < length && text[end] != '\n')
            end++;
        DWORD next = end < length ? end + 1 : end;
        if (end > at && text[end - 1] == '\r')
            end--;
        LPSTR line = text + at, lineEnd = text + end;
        while (line < lineEnd && MailSnapBlank(*line))
            line++;
        LPSTR bracket = NULL;
        if (line < lineEnd && *line == '[')
            for (LPSTR q = line + 1; q < lineEnd && !bracket; q++)
                if (*q == ']')
                    bracket = q;
        if (bracket) {
            section = MailSnapTrim(line + 1, bracket);
        } else if (section && line < lineEnd) {
            LPSTR equals = line;
            while (equals < lineEnd && *equals != '=')
                equals++;
            if (equals < lineEnd) {
                LPSTR value = MailSnapTrim(equals + 1, lineEnd);
                LPSTR key = MailSnapTrim(line, equals);
                int valueLength = lstrlenA(value);
                if (valueLength >= 2 && (value[0] == '"' || value[0] == '\'') &&
                    value[valueLength - 1] == value[0]) {
                    value[valueLength - 1] = '\0';
                    value++;
                }
                MAIL_SNAP_ENTRY *entry = &SnapEntries[SnapCount];
                entry->Section = section;
                entry->Key = key;
                entry->Value = value;
                entry->Hash = MailSnapHash(section, key);
                MailSnapInsert(SnapCount++);
            }
        }
        at = next;
    }
}

BOOL MailSnapshotValue(LPCSTR section, LPCSTR key, LPSTR buffer, DWORD capacity)
{
    if (!SnapText)
        return FALSE;
    DWORD hash = MailSnapHash(section, key);
    buffer[0] = '\0';
    for (DWORD slot = hash & SnapMask; SnapTable[slot]; slot = (slot + 1) & SnapMask) {
        const MAIL_SNAP_ENTRY *entry = &SnapEntries[SnapTable[slot] - 1];
        if (entry->Hash == hash && lstrcmpiA(entry->Section, section) == 0 &&
            lstrcmpiA(entry->Key, key) == 0) {
            lstrcpynA(buffer, entry->Value, (int)capacity);
            break;
        }
    }
    return TRUE;
}
