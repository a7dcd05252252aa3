/*
 * Full names of the members an alert lists, as the decoration " (full
 * name)" behind each name: one at a time (UserFullName), or many at once
 * from the watched machine's user display query, page by page, with single
 * lookups only for the names it does not list (groups, accounts of other
 * domains, unknown names). Both give the same text for every name.
 */
#include "monitor.h"
#include "netapi.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define FULLNAME_MAX        252   /* bytes of a full name kept */
#define FULLNAME_DECORATION (2 + FULLNAME_MAX + 1 + 1)   /* " (" name ")" and terminator */
#define FULLNAME_WIDE_MAX   (IMAGE_NAME_MAX + 1)         /* an account name and terminator */
#define FULLNAME_TEXT_FIRST 65536

static char FullNameBuffer[FULLNAME_DECORATION];

/* " (" + full name + ")" into out (FULLNAME_DECORATION bytes); a missing or
 * empty full name gives " ()". */
static void FullNameDecorate(LPCWSTR full, char *out)
{
    char ansi[FULLNAME_MAX + 1];
    memset(ansi, 0, sizeof ansi);
    if (full && *full) {
        /* Cut the wide text first, so the conversion always fits. */
        int chars = lstrlenW(full);
        if (chars > FULLNAME_MAX)
            chars = FULLNAME_MAX;
        char converted[FULLNAME_MAX * 4];
        int bytes = WideCharToMultiByte(CP_ACP, 0, full, chars, converted, sizeof converted, NULL,
                                        NULL);
        if (bytes > FULLNAME_MAX)
            bytes = FULLNAME_MAX;
        if (bytes > 0)
            memcpy(ansi, converted, (size_t)bytes);
    }
    memset(out, 0, FULLNAME_DECORATION);
    _snprintf(out, FULLNAME_DECORATION - 1, " (%s)", ansi);
}

LPCSTR UserFullName(LPCSTR memberName)
{
    WCHAR name[FULLNAME_WIDE_MAX];
    memset(FullNameBuffer, 0, sizeof FullNameBuffer);
    if (!MultiByteToWideChar(CP_ACP, 0, memberName, -1, name, FULLNAME_WIDE_MAX))
        return FullNameBuffer;   /* too long for an account name: no decoration */

    LPBYTE info = NULL;
    if (NetUserGetInfo(MonitorState.RemoteServer, name, 10, &info) == NERR_Success && info)
        FullNameDecorate(((USER_INFO_10 *)info)->usri10_full_name, FullNameBuffer);
    if (info)
        NetApiBufferFree(info);
    return FullNameBuffer;
}

/* ---- Many at once ---- */

typedef struct FULLNAME_KEY {
    WCHAR upper[FULLNAME_WIDE_MAX];   /* the account name in capitals: how it is matched */
    DWORD index;                      /* of the name in the caller's list */
} FULLNAME_KEY;

static int __cdecl FullNameKeyOrder(const void *a, const void *b)
{
    return wcscmp(((const FULLNAME_KEY *)a)->upper, ((const FULLNAME_KEY *)b)->upper);
}

/* Appends text to the set's text area (grown as needed) as the decoration
 * of name i. False when memory is short. */
static BOOL FullNamesStore(FULLNAME_SET *set, DWORD i, LPCSTR text)
{
    DWORD length = (DWORD)lstrlenA(text) + 1;
    if (set->used + length > set->size) {
        DWORD size = (set->size ? set->size * 2 : FULLNAME_TEXT_FIRST) + length;
        HLOCAL grown = set->text ? LocalReAlloc(set->text, size, LMEM_MOVEABLE)
                                 : LocalAlloc(LMEM_FIXED, size);
        if (!grown)
            return FALSE;
        set->text = (char *)grown;
        set->size = size;
    }
    memcpy(set->text + set->used, text, length);
    set->offsets[i] = set->used;
    set->used += length;
    return TRUE;
}

/* Stores the decoration of every listed name among up to
 * NET_DISPLAY_PAGE_MAX entries of the display query. */
static void FullNamesMatch(const NET_DISPLAY_USER *users, DWORD count, const FULLNAME_KEY *keys,
                           DWORD keyCount, FULLNAME_SET *set, DWORD *missing)
{
    char decoration[FULLNAME_DECORATION];
    FULLNAME_KEY probe;
    /* The names in capitals in one call (a call per name costs more than
     * the rest of the match): each in a slot of its own, side by side. */
    WCHAR upper[NET_DISPLAY_PAGE_MAX][FULLNAME_WIDE_MAX];
    memset(upper, 0, sizeof(WCHAR) * FULLNAME_WIDE_MAX * count);
    for (DWORD u = 0; u < count; u++) {
        LPCWSTR name = users[u].usri1_name;
        if (name && lstrlenW(name) < FULLNAME_WIDE_MAX)
            lstrcpyW(upper[u], name);
    }
    CharUpperBuffW(upper[0], FULLNAME_WIDE_MAX * count);
    for (DWORD u = 0; u < count; u++) {
        if (!upper[u][0])
            continue;   /* none, or longer than any listed name */
        lstrcpyW(probe.upper, upper[u]);
        const FULLNAME_KEY *hit = (const FULLNAME_KEY *)bsearch(&probe, keys, keyCount,
                                                                sizeof *keys, FullNameKeyOrder);
        if (!hit)
            continue;
        /* The same name may be listed more than once: every copy. */
        while (hit > keys && wcscmp(hit[-1].upper, probe.upper) == 0)
            hit--;
        FullNameDecorate(users[u].usri1_full_name, decoration);
        for (; hit < keys + keyCount && wcscmp(hit->upper, probe.upper) == 0; hit++) {
            if (set->offsets[hit->index] == FULLNAME_UNKNOWN &&
                FullNamesStore(set, hit->index, decoration))
                (*missing)--;
        }
    }
}

/*
 * Walks the display query page by page and stores the decoration of every
 * listed name it finds. It stops when all are found, when the query fails
 * or ends, and when the pages read in a row without finding any have cost
 * as many calls as asking the names still missing one by one would: those
 * may be names the query never lists (groups, other domains' accounts).
 */
static void FullNamesFromDisplay(const FULLNAME_KEY *keys, DWORD keyCount, FULLNAME_SET *set,
                                 DWORD *missing)
{
    DWORD index = 0, fruitless = 0;
    NET_API_STATUS nas;
    do {
        DWORD before = *missing;
        PVOID buffer = NULL;
        DWORD returned = 0;
        nas = NetQueryDisplayInformation(MonitorState.RemoteServer, NET_DISPLAY_LEVEL_USER, index,
                                         NET_DISPLAY_PAGE_MAX, NET_MAX_PREFERRED, &returned,
                                         &buffer);
        if ((nas == NERR_Success || nas == ERROR_MORE_DATA) && buffer && returned) {
            const NET_DISPLAY_USER *users = (const NET_DISPLAY_USER *)buffer;
            for (DWORD first = 0; first < returned; first += NET_DISPLAY_PAGE_MAX) {
                DWORD n = returned - first;
                FullNamesMatch(users + first, n < NET_DISPLAY_PAGE_MAX ? n : NET_DISPLAY_PAGE_MAX,
                               keys, keyCount, set, missing);
            }
            index = users[returned - 1].usri1_next_index;
        }
        if (buffer)
            NetApiBufferFree(buffer);
        fruitless = *missing < before ? 0 : fruitless + 1;
    } while (nas == ERROR_MORE_DATA && *missing > 0 && fruitless < *missing);
}

BOOL FullNamesFetch(LPCSTR const *names, DWORD count, FULLNAME_SET *set)
{
    memset(set, 0, sizeof *set);
    set->count = count;
    if (count == 0)
        return TRUE;
    set->offsets = (DWORD *)LocalAlloc(LMEM_FIXED, sizeof(DWORD) * count);
    FULLNAME_KEY *keys = (FULLNAME_KEY *)LocalAlloc(LMEM_FIXED, sizeof(FULLNAME_KEY) * count);
    BOOL ok = set->offsets && keys;

    /* Names that cannot be account names get no decoration, as singly;
     * the others are matched in capitals against the display query. */
    DWORD keyCount = 0, missing = 0;
    for (DWORD i = 0; ok && i < count; i++) {
        set->offsets[i] = FULLNAME_UNKNOWN;
        FULLNAME_KEY *key = &keys[keyCount];
        if (!MultiByteToWideChar(CP_ACP, 0, names[i], -1, key->upper, FULLNAME_WIDE_MAX)) {
            ok = FullNamesStore(set, i, "");
            continue;
        }
        CharUpperBuffW(key->upper, (DWORD)lstrlenW(key->upper));
        key->index = i;
        keyCount++;
        missing++;
    }
    if (ok && count >= FULLNAME_BULK_MIN) {
        qsort(keys, keyCount, sizeof *keys, FullNameKeyOrder);
        FullNamesFromDisplay(keys, keyCount, set, &missing);
    }
    /* The rest one by one, in list order. */
    for (DWORD i = 0; ok && i < count; i++)
        if (set->offsets[i] == FULLNAME_UNKNOWN)
            ok = FullNamesStore(set, i, UserFullName(names[i]));

    if (keys)
        LocalFree(keys);
    if (!ok) {
        FullNamesFree(set);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    return ok;
}

LPCSTR FullNamesText(const FULLNAME_SET *set, DWORD i)
{
    return set->text + set->offsets[i];
}

void FullNamesFree(FULLNAME_SET *set)
{
    if (set->offsets)
        LocalFree(set->offsets);
    if (set->text)
        LocalFree(set->text);
    memset(set, 0, sizeof *set);
}
