/*
 * The index file's writer. Every change is applied to a copy of the index
 * in the same directory, which is flushed and moved over the index, so a
 * crash at any moment leaves either the old file or the new one whole.
 * The text is edited line by line: everything a change does not touch
 * stays byte for byte as it was, and the result is the same plain profile
 * file, read by the profile functions as before.
 *
 * While a worker's pass holds changes (MailIndexHold), they are kept in
 * memory and written together, so a pass costs a few rewrites of the index
 * instead of one per letter. Reads and listings see held changes.
 */
#include "mailq.h"

#define MAIL_RETRY_MS           1000   /* a backup or scanning tool holding the index */
#define MAIL_RETRY_STEP_MS      50
#define MAIL_HOLD_MIN_MS        1000   /* held changes wait at most about this long... */
#define MAIL_HOLD_COST_FACTOR   10     /* ...or ten times what the last rewrite cost */

typedef struct MAIL_CHANGE {
    DWORD Hash;            /* of the section name, case folded */
    int Kind;
    BOOL DeleteBody;       /* a removal: the body file goes once the removal is written */
    BOOL SectionSeen;      /* while writing: its section was met in the old text */
    BOOL KeyMet;           /* while writing: its key line was met and replaced */
    char Section[MAX_PATH];
    char Key[MAIL_KEY_CHARS + 1];
    LPSTR Value;           /* KEY: the value, NULL deletes the key; ADD: the entry's lines */
} MAIL_CHANGE;

static CRITICAL_SECTION IndexLock;
static MAIL_CHANGE *Held;
static DWORD HeldCount, HeldRoom;
static BOOL Holding;
static DWORD HeldSince;    /* tick of the oldest held change */
static DWORD LastCost;     /* milliseconds the last rewrite took */

void MailIndexInit(void)
{
    InitializeCriticalSection(&IndexLock);
}

void MailIndexLock(void)
{
    MailQueueIndexPath();   /* the lock is made with the path */
    EnterCriticalSection(&IndexLock);
}

void MailIndexUnlock(void)
{
    LeaveCriticalSection(&IndexLock);
}

static BOOL MailBlank(char c)
{
    return c == ' ' || c == '\t';
}

/* Case-folded hash of a name, so that names the profile functions call
 * equal (regardless of case) hash alike. */
DWORD MailNameHash(LPCSTR name, int length)
{
    char folded[MAX_PATH];
    if (length < 0)
        length = lstrlenA(name);
    if (length >= MAX_PATH)
        length = MAX_PATH - 1;
    CopyMemory(folded, name, length);
    folded[length] = '\0';
    CharUpperA(folded);
    DWORD hash = 2166136261u;
    for (int i = 0; i < length; i++)
        hash = (hash ^ (BYTE)folded[i]) * 16777619u;
    return hash;
}

static BOOL MailSameName(const MAIL_CHANGE *change, DWORD hash, LPCSTR name)
{
    return change->Hash == hash && lstrcmpiA(change->Section, name) == 0;
}

/* ---- Reading the old text ---- */

static BOOL MailRetryable(DWORD error)
{
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
           error == ERROR_ACCESS_DENIED;
}

/* The index's bytes, NUL-terminated, in a new allocation; an index that
 * does not exist reads as empty. NULL with the error when it cannot be
 * read, after retrying briefly for a tool that holds it. */
static LPSTR MailIndexRead(DWORD *length)
{
    HANDLE file = INVALID_HANDLE_VALUE;
    LPSTR text = NULL;
    DWORD error = 0;
    *length = 0;
    for (DWORD waited = 0;; waited += MAIL_RETRY_STEP_MS) {
        file = CreateFileA(MailQueueIndexPath(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, NULL);
        error = GetLastError();
        if (file != INVALID_HANDLE_VALUE || !MailRetryable(error) || waited >= MAIL_RETRY_MS)
            break;
        Sleep(MAIL_RETRY_STEP_MS);
    }
    if (file == INVALID_HANDLE_VALUE) {
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
            SetLastError(error);
            return NULL;
        }
        text = (LPSTR)LocalAlloc(LPTR, 1);
        if (!text)
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return text;
    }
    DWORD size = GetFileSize(file, NULL);
    DWORD read = 0;
    error = ERROR_NOT_ENOUGH_MEMORY;
    if (size != INVALID_FILE_SIZE && size < MAXDWORD / 2)
        text = (LPSTR)LocalAlloc(LPTR, size + 1);
    if (text && (!ReadFile(file, text, size, &read, NULL) || read != size)) {
        error = read != size && GetLastError() == 0 ? ERROR_HANDLE_EOF : GetLastError();
        LocalFree(text);
        text = NULL;
    }
    CloseHandle(file);
    if (!text) {
        SetLastError(error);
        return NULL;
    }
    *length = size;
    return text;
}

/* ---- Writing the new text ---- */

typedef struct MAIL_OUT {
    LPSTR Text;
    DWORD Length;
} MAIL_OUT;

static void MailPut(MAIL_OUT *out, LPCSTR text, DWORD length)
{
    CopyMemory(out->Text + out->Length, text, length);
    out->Length += length;
}

static void MailPutText(MAIL_OUT *out, LPCSTR text)
{
    MailPut(out, text, (DWORD)lstrlenA(text));
}

/* A value the profile functions would read back changed (blanks at either
 * end are trimmed, one pair of surrounding quotes is stripped) goes inside
 * one pair of double quotes, which reading strips again. */
static BOOL MailValueNeedsQuotes(LPCSTR value)
{
    int length = lstrlenA(value);
    if (length == 0)
        return FALSE;
    char first = value[0], last = value[length - 1];
    return MailBlank(first) || MailBlank(last) || first == '"' || first == '\'' ||
           last == '"' || last == '\'';
}

LPSTR MailEntryLine(LPSTR at, LPCSTR key, LPCSTR value)
{
    if (!value)
        value = "";
    BOOL quoted = MailValueNeedsQuotes(value);
    lstrcpyA(at, key);
    at += lstrlenA(at);
    lstrcpyA(at, quoted ? "=\"" : "=");
    at += lstrlenA(at);
    lstrcpyA(at, value);
    at += lstrlenA(at);
    lstrcpyA(at, quoted ? "\"\r\n" : "\r\n");
    return at + lstrlenA(at);
}

static void MailPutKey(MAIL_OUT *out, LPCSTR key, LPCSTR value)
{
    out->Length = (DWORD)(MailEntryLine(out->Text + out->Length, key, value) - out->Text);
}

/* Room the changes may add to the text. */
static DWORD MailChangeRoom(const MAIL_CHANGE *change)
{
    DWORD room = MAX_PATH + MAIL_KEY_CHARS + 16;
    if (change->Value)
        room += (DWORD)lstrlenA(change->Value);
    return room;
}

/* Appends the keys of KEY changes for a section just left that were not
 * met in it. */
static void MailFinishSection(MAIL_OUT *out, MAIL_CHANGE **match, DWORD matched)
{
    for (DWORD i = 0; i < matched; i++)
        if (match[i]->Kind == MAIL_CHANGE_KEY && !match[i]->KeyMet && match[i]->Value) {
            MailPutKey(out, match[i]->Key, match[i]->Value);
            match[i]->KeyMet = TRUE;
        }
}

/* The changes that name a section; TRUE when one of them drops it. */
static BOOL MailMatchSection(MAIL_CHANGE **changes, DWORD count, LPCSTR name, int length,
                             MAIL_CHANGE **match, DWORD *matched)
{
    char section[MAX_PATH];
    BOOL drop = FALSE;
    *matched = 0;
    if (length >= MAX_PATH)
        return FALSE;   /* no change can name it */
    CopyMemory(section, name, length);
    section[length] = '\0';
    DWORD hash = MailNameHash(section, length);
    for (DWORD i = 0; i < count; i++)
        if (MailSameName(changes[i], hash, section)) {
            match[(*matched)++] = changes[i];
            changes[i]->SectionSeen = TRUE;
            if (changes[i]->Kind != MAIL_CHANGE_KEY)
                drop = TRUE;
        }
    return drop;
}

/* The new text: the old one with the changes applied, in order. */
static BOOL MailIndexEdit(LPCSTR old, DWORD oldLength, MAIL_CHANGE **changes, DWORD count,
                          MAIL_OUT *out)
{
    DWORD room = oldLength + 4;
    for (DWORD i = 0; i < count; i++) {
        room += MailChangeRoom(changes[i]);
        changes[i]->SectionSeen = changes[i]->KeyMet = FALSE;
    }
    out->Text = (LPSTR)LocalAlloc(LPTR, room + 1);   /* and the NUL a snapshot needs */
    MAIL_CHANGE **match = (MAIL_CHANGE **)LocalAlloc(LPTR, (count + 1) * sizeof *match);
    if (!out->Text || !match) {
        if (out->Text)
            LocalFree(out->Text);
        if (match)
            LocalFree(match);
        out->Text = NULL;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    out->Length = 0;
    DWORD matched = 0;
    BOOL dropping = FALSE;

    for (DWORD at = 0; at < oldLength;) {
        DWORD end = at;
        while (end < oldLength && old[end] != '\n')
            end++;
        DWORD next = end < oldLength ? end + 1 : end;
        DWORD content = end;   /* the line without its CR */
        if (content > at && old[content - 1] == '\r')
            content--;
        DWORD p = at;
        while (p < content && MailBlank(old[p]))
            p++;
        const char *bracket = NULL;
        if (p < content && old[p] == '[')
            for (DWORD q = p + 1; q < content && !bracket; q++)
                if (old[q] == ']')
                    bracket = old + q;

        if (bracket) {
            MailFinishSection(out, match, matched);
            LPCSTR name = old + p + 1;
            while (name < bracket && MailBlank(*name))
                name++;
            LPCSTR nameEnd = bracket;
            while (nameEnd > name && MailBlank(nameEnd[-1]))
                nameEnd--;
            dropping = MailMatchSection(changes, count, name, (int)(nameEnd - name), match, &matched);
            if (!dropping)
                MailPut(out, old + at, content - at);
        } else if (dropping) {
            at = next;
            continue;
        } else {
            /* A key line: the key ends at its first '=', blanks trimmed. */
            DWORD keyEnd = p;
            while (keyEnd < content && old[keyEnd] != '=')
                keyEnd++;
            DWORD keyLast = keyEnd;
            while (keyLast > p && MailBlank(old[keyLast - 1]))
                keyLast--;
            MAIL_CHANGE *replace = NULL;
            if (keyLast > p && keyLast - p <= MAIL_KEY_CHARS) {
                char key[MAIL_KEY_CHARS + 1];
                CopyMemory(key, old + p, keyLast - p);
                key[keyLast - p] = '\0';
                for (DWORD i = 0; i < matched && !replace; i++)
                    if (match[i]->Kind == MAIL_CHANGE_KEY && lstrcmpiA(match[i]->Key, key) == 0)
                        replace = match[i];
            }
            if (replace) {
                if (!replace->KeyMet && replace->Value) {
                    char key[MAIL_KEY_CHARS + 1];
                    CopyMemory(key, old + p, keyLast - p);   /* keep the key as it was spelt */
                    key[keyLast - p] = '\0';
                    MailPutKey(out, key, replace->Value);
                }
                replace->KeyMet = TRUE;   /* a repeated key line goes */
                at = next;
                continue;
            }
            MailPut(out, old + at, content - at);
        }
        /* Line ends stay as they were; a last line without one gets CR LF. */
        if (end < oldLength)
            MailPut(out, old + content, next - content);
        else
            MailPutText(out, "\r\n");
        at = next;
    }
    MailFinishSection(out, match, matched);

    /* Values for sections that were not there make them, as the profile
     * functions do; new entries come last, in the order of adding. */
    for (DWORD i = 0; i < count; i++) {
        MAIL_CHANGE *change = changes[i];
        if (change->Kind == MAIL_CHANGE_KEY && !change->SectionSeen && change->Value) {
            MailPutText(out, "[");
            MailPutText(out, change->Section);
            MailPutText(out, "]\r\n");
            MailPutKey(out, change->Key, change->Value);
        } else if (change->Kind == MAIL_CHANGE_ADD) {
            MailPutText(out, "[");
            MailPutText(out, change->Section);
            MailPutText(out, "]\r\n");
            MailPutText(out, change->Value);
        }
    }
    LocalFree(match);
    return TRUE;
}

/* Writes the text to the copy beside the index, flushes it and moves it
 * over the index. */
static BOOL MailIndexReplace(const MAIL_OUT *out)
{
    char copy[MAX_PATH];
    lstrcpynA(copy, MailQueueIndexPath(), sizeof copy - 4);
    int length = lstrlenA(copy);
    if (length >= 4 && lstrcmpiA(copy + length - 4, ".ini") == 0)
        length -= 4;
    lstrcpyA(copy + length, ".new");

    HANDLE file = CreateFileA(copy, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return FALSE;
    DWORD written = 0;
    BOOL ok = WriteFile(file, out->Text, out->Length, &written, NULL) && written == out->Length &&
              FlushFileBuffers(file);
    DWORD error = ok ? 0 : GetLastError();
    CloseHandle(file);
    for (DWORD waited = 0; ok; waited += MAIL_RETRY_STEP_MS) {
        if (MoveFileExA(copy, MailQueueIndexPath(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            break;
        error = GetLastError();
        if (!MailRetryable(error) || waited >= MAIL_RETRY_MS)
            ok = FALSE;
        else
            Sleep(MAIL_RETRY_STEP_MS);
    }
    if (!ok) {
        DeleteFileA(copy);
        SetLastError(error ? error : ERROR_WRITE_FAULT);
    }
    return ok;
}

static void MailChangeFree(MAIL_CHANGE *change)
{
    if (change->Value)
        LocalFree(change->Value);
    change->Value = NULL;
}

/* One rewrite with every held change and, if given, one more. On success
 * the held changes are done (their bodies deleted); on failure they stay
 * held for the next rewrite. The caller holds the lock. */
static BOOL MailIndexWrite(MAIL_CHANGE *extra)
{
    DWORD started = GetTickCount();
    DWORD count = HeldCount + (extra ? 1 : 0);
    if (count == 0)
        return TRUE;
    MAIL_CHANGE **changes = (MAIL_CHANGE **)LocalAlloc(LPTR, count * sizeof *changes);
    if (!changes) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    for (DWORD i = 0; i < HeldCount; i++)
        changes[i] = &Held[i];
    if (extra)
        changes[HeldCount] = extra;

    DWORD oldLength = 0;
    MAIL_OUT out = { NULL, 0 };
    LPSTR old = MailIndexRead(&oldLength);
    BOOL ok = old && MailIndexEdit(old, oldLength, changes, count, &out) && MailIndexReplace(&out);
    DWORD error = GetLastError();
    if (ok && Holding) {
        MailSnapshotTake(out.Text, out.Length);   /* the pass reads on from the new text */
        out.Text = NULL;
    }
    if (old)
        LocalFree(old);
    if (out.Text)
        LocalFree(out.Text);
    LocalFree(changes);

    if (ok) {
        for (DWORD i = 0; i < HeldCount; i++) {
            if (Held[i].DeleteBody)
                DeleteFileA(Held[i].Section);   /* one that stays is swept at a later start */
            MailChangeFree(&Held[i]);
        }
        HeldCount = 0;
    }
    LastCost = GetTickCount() - started;
    SetLastError(ok ? ERROR_SUCCESS : error);
    return ok;
}

static void MailChangeSet(MAIL_CHANGE *change, int kind, LPCSTR section, LPCSTR key)
{
    ZeroMemory(change, sizeof *change);
    change->Kind = kind;
    lstrcpynA(change->Section, section, sizeof change->Section);
    change->Hash = MailNameHash(change->Section, -1);
    if (key)
        lstrcpynA(change->Key, key, sizeof change->Key);
}

static LPSTR MailCopyText(LPCSTR text)
{
    LPSTR copy = (LPSTR)LocalAlloc(LPTR, lstrlenA(text) + 1);
    if (copy)
        lstrcpyA(copy, text);
    return copy;
}

/* Drops the held changes of a section (the caller holds the lock). */
static void MailHeldDrop(DWORD hash, LPCSTR section, int onlyKind)
{
    DWORD kept = 0;
    for (DWORD i = 0; i < HeldCount; i++) {
        if (MailSameName(&Held[i], hash, section) && (!onlyKind || Held[i].Kind == onlyKind))
            MailChangeFree(&Held[i]);
        else
            Held[kept++] = Held[i];
    }
    HeldCount = kept;
}

static MAIL_CHANGE *MailHeldFind(DWORD hash, LPCSTR section, int kind, LPCSTR key)
{
    for (DWORD i = HeldCount; i-- > 0;)
        if (Held[i].Kind == kind && MailSameName(&Held[i], hash, section) &&
            (!key || lstrcmpiA(Held[i].Key, key) == 0))
            return &Held[i];
    return NULL;
}

static BOOL MailHeldAppend(const MAIL_CHANGE *change)
{
    if (HeldCount == HeldRoom) {
        DWORD room = HeldRoom ? HeldRoom * 2 : 64;
        MAIL_CHANGE *grown = (MAIL_CHANGE *)LocalAlloc(LPTR, room * sizeof *Held);
        if (!grown)
            return FALSE;
        if (Held) {
            CopyMemory(grown, Held, HeldCount * sizeof *Held);
            LocalFree(Held);
        }
        Held = grown;
        HeldRoom = room;
    }
    if (HeldCount == 0)
        HeldSince = GetTickCount();
    Held[HeldCount++] = *change;
    return TRUE;
}

/* Writes held changes once they have waited long enough: at least a
 * second, and ten times what a rewrite costs, so rewriting never takes
 * more than a tenth of a pass however long the queue. */
static void MailHeldWriteIfDue(void)
{
    DWORD due = LastCost * MAIL_HOLD_COST_FACTOR;
    if (due < MAIL_HOLD_MIN_MS)
        due = MAIL_HOLD_MIN_MS;
    if (HeldCount && GetTickCount() - HeldSince >= due)
        MailIndexWrite(NULL);
}

BOOL MailIndexChange(int kind, LPCSTR section, LPCSTR key, LPCSTR value, BOOL deleteBody)
{
    MAIL_CHANGE change;
    MailChangeSet(&change, kind, section, key);
    change.DeleteBody = deleteBody;
    if (value && !(change.Value = MailCopyText(value))) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    if (kind == MAIL_CHANGE_ADD) {
        /* A new entry replaces whatever was held for its name: a body of
         * that name exists now, so an earlier letter's removal must not
         * take it. */
        MailHeldDrop(change.Hash, change.Section, 0);
    } else if (Holding && (kind == MAIL_CHANGE_REMOVE || !MailHeldFind(change.Hash, change.Section,
                                                                        MAIL_CHANGE_REMOVE, NULL))) {
        /* Held, merged with what is held for the same name. (A value for a
         * letter whose removal is held is written at once, and goes with
         * the letter.) */
        MAIL_CHANGE *same = NULL;
        if (kind == MAIL_CHANGE_REMOVE) {
            MailHeldDrop(change.Hash, change.Section, MAIL_CHANGE_KEY);   /* moot now */
            if ((same = MailHeldFind(change.Hash, change.Section, MAIL_CHANGE_REMOVE, NULL)) != NULL)
                same->DeleteBody |= deleteBody;
        } else if ((same = MailHeldFind(change.Hash, change.Section, MAIL_CHANGE_KEY, key)) != NULL) {
            MailChangeFree(same);
            same->Value = change.Value;
            change.Value = NULL;
        }
        if (same || MailHeldAppend(&change)) {
            if (same)
                MailChangeFree(&change);
            MailHeldWriteIfDue();
            SetLastError(ERROR_SUCCESS);
            return TRUE;
        }
    }
    /* Written now, together with everything held. */
    BOOL done = MailIndexWrite(&change);
    DWORD error = GetLastError();
    MailChangeFree(&change);
    SetLastError(error);
    return done;
}

BOOL MailIndexHeldValue(LPCSTR section, LPCSTR key, LPSTR buffer, DWORD capacity)
{
    if (!HeldCount)
        return FALSE;
    DWORD hash = MailNameHash(section, -1);
    if (MailHeldFind(hash, section, MAIL_CHANGE_REMOVE, NULL)) {
        buffer[0] = '\0';
        return TRUE;
    }
    MAIL_CHANGE *change = MailHeldFind(hash, section, MAIL_CHANGE_KEY, key);
    if (!change)
        return FALSE;
    lstrcpynA(buffer, change->Value ? change->Value : "", (int)capacity);
    return TRUE;
}

BOOL MailIndexHeldRemoved(LPCSTR section)
{
    return HeldCount && MailHeldFind(MailNameHash(section, -1), section, MAIL_CHANGE_REMOVE, NULL);
}

BOOL MailIndexHolding(void)
{
    return Holding;
}

void MailIndexHold(void)
{
    MailIndexLock();
    Holding = TRUE;
    DWORD length = 0;
    LPSTR text = MailIndexRead(&length);
    if (text)
        MailSnapshotTake(text, length);
    MailIndexUnlock();
}

BOOL MailIndexRelease(void)
{
    MailIndexLock();
    Holding = FALSE;
    MailSnapshotDrop();
    BOOL written = MailIndexWrite(NULL);
    DWORD error = GetLastError();
    MailIndexUnlock();
    SetLastError(error);
    return written;
}
