/*
 * Change alerts: who was added to and removed from a group, raised as
 * network pop-ups, event-log warnings and a queued e-mail, as the group's
 * settings ask.
 */
#include "monitor.h"
#include "netapi.h"
#include "diag/diag.h"
#include "params/params.h"

#include <stdio.h>
#include <string.h>

#define ALERT_LIST_LIMIT     65280   /* a list stops growing past this */
#define ALERT_LIST_FORMAT    65535   /* a member line never goes past this */
#define ALERT_MORE_LINE      "....more (see user manager for complete list)\r\n"
/* Room for the closing line even after a line that reached ALERT_LIST_FORMAT. */
#define ALERT_LIST_BYTES     (ALERT_LIST_FORMAT + sizeof ALERT_MORE_LINE + 1)
#define ALERT_LIST_MAX_NAMED 10      /* the event text lists at most this many */
#define ALERT_RECIPIENTS     256
#define ALERT_POPUP_TEXT     2048
#define ALERT_SEPARATORS     ",; "

static BOOL IsSeparator(char c)
{
    return c == ' ' || c == '\t' || c == ',' || c == ';';
}

LPSTR TrimSeparators(LPSTR text)
{
    char *start = text;
    while (*start && IsSeparator(*start))
        start++;
    int length = lstrlenA(start);
    while (length > 1 && IsSeparator(start[length - 1]))
        start[--length] = '\0';
    if (start != text)
        memmove(text, start, (size_t)length + 1);
    return text;
}

/* One direction of a change: its member lines, taken on the first member. */
typedef struct ALERT_LIST {
    char *text;       /* NULL: no member in this direction (or no memory) */
    DWORD count;      /* members listed */
    DWORD length;
    BOOL closed;      /* passed the limit, or no memory: takes no more */
} ALERT_LIST;

static void AlertListAppend(ALERT_LIST *list, LPCSTR name, LPCSTR decoration)
{
    if (list->closed)
        return;
    if (!list->text) {
        list->text = (char *)LocalAlloc(LPTR, ALERT_LIST_BYTES);
        if (!list->text) {
            list->closed = TRUE;   /* this direction then has no list */
            return;
        }
    }
    list->count++;
    int n = _snprintf(list->text + list->length, ALERT_LIST_FORMAT - list->length, "    %s%s\r\n",
                      name, decoration);
    list->length = n < 0 ? ALERT_LIST_FORMAT : list->length + (DWORD)n;
    list->text[list->length] = '\0';
    if (list->length > ALERT_LIST_LIMIT) {
        lstrcatA(list->text, ALERT_MORE_LINE);
        list->closed = TRUE;
    }
}

/* The names of one direction that its list may show: a line is at least
 * "    name\r\n", so the list closes no later than where these lines pass
 * the limit. */
typedef struct ALERT_NAMES {
    LPCSTR *name;
    DWORD count;
    DWORD length;     /* of their shortest possible lines */
    BOOL closed;
} ALERT_NAMES;

static void AlertNamesAdd(ALERT_NAMES *names, LPCSTR name)
{
    if (names->closed)
        return;
    names->name[names->count++] = name;
    names->length += 4 + (DWORD)lstrlenA(name) + 2;
    names->closed = names->length > ALERT_LIST_LIMIT;
}

/*
 * Walks the two images side by side, both sorted by ImageCompareNames, and
 * compares them as multisets: a name held twice in one and once in the
 * other (the same account of two domains, or two names alike in their first
 * 20 bytes) is one copy added or removed. Linear in the two counts; slots
 * alike byte for byte need no comparison by the locale.
 */
static void AlertDiffImages(const GroupImage *cached, const GroupImage *current,
                            ALERT_NAMES *removed, ALERT_NAMES *added)
{
    DWORD old = cached->count < IMAGE_MAX_NAMES ? cached->count : IMAGE_MAX_NAMES;
    DWORD now = current->count < IMAGE_MAX_NAMES ? current->count : IMAGE_MAX_NAMES;
    DWORD i = 0, j = 0;
    while ((i < old || j < now) && !(removed->closed && added->closed)) {
        int order = i == old   ? 1
                    : j == now ? -1
                    : memcmp(cached->names[i], current->names[j], IMAGE_SLOT_SIZE) == 0
                        ? 0
                        : ImageCompareNames(cached->names[i], current->names[j]);
        if (order < 0) {
            AlertNamesAdd(removed, cached->names[i++]);
        } else if (order > 0) {
            AlertNamesAdd(added, current->names[j++]);
        } else {
            i++;
            j++;
        }
    }
}

/* Lists the names that differ with their full names, fetched for all of
 * them together (single lookups if that cannot be had). */
static void AlertCollect(const GroupImage *cached, const GroupImage *current,
                         ALERT_LIST *removed, ALERT_LIST *added)
{
    ALERT_NAMES gone, came;
    ZeroMemory(&gone, sizeof gone);
    ZeroMemory(&came, sizeof came);
    /* One array: the removed names from the front, the added ones behind them. */
    LPCSTR *names = (LPCSTR *)LocalAlloc(LMEM_FIXED, sizeof(LPCSTR) * 2 * IMAGE_MAX_NAMES);
    if (!names)
        return;   /* no memory: no lists, as when a list cannot be had */
    gone.name = names;
    came.name = names + IMAGE_MAX_NAMES;
    AlertDiffImages(cached, current, &gone, &came);
    memmove(names + gone.count, came.name, sizeof(LPCSTR) * came.count);

    FULLNAME_SET full;
    BOOL fetched = FullNamesFetch(names, gone.count + came.count, &full);
    for (DWORD k = 0; k < gone.count + came.count; k++) {
        ALERT_LIST *list = k < gone.count ? removed : added;
        AlertListAppend(list, names[k], fetched ? FullNamesText(&full, k) : UserFullName(names[k]));
    }
    if (fetched)
        FullNamesFree(&full);
    LocalFree(names);
}

static void AlertPopups(LPCSTR groupName, const GroupSettings *settings, const char *added,
                        DWORD addedCount, const char *removed, DWORD removedCount)
{
    char recipients[ALERT_RECIPIENTS];
    char text[ALERT_POPUP_TEXT];
    WCHAR wideTo[ALERT_RECIPIENTS], wideFrom[ALERT_RECIPIENTS], wideText[ALERT_POPUP_TEXT];
    lstrcpynA(recipients, settings->popupTo, sizeof recipients);

    char *cursor = recipients;
    while (*cursor) {
        size_t tokenLength = strcspn(cursor, ALERT_SEPARATORS);
        char *token = cursor;
        cursor += tokenLength;
        if (*cursor)
            *cursor++ = '\0';
        TrimSeparators(token);
        if (!*token)
            continue;

        /* Both sentences together stay far below the buffer: the machine
         * and group names are bounded. */
        text[0] = '\0';
        if (added)
            wsprintfA(text, "%d users added to the %s\\%s group.  ", (int)addedCount,
                      MonitorState.WatchedMachine, groupName);
        if (removed)
            wsprintfA(text + lstrlenA(text), "%d users removed from the %s\\%s group.  ",
                      (int)removedCount, MonitorState.WatchedMachine, groupName);

        wideTo[0] = wideFrom[0] = wideText[0] = L'\0';
        MultiByteToWideChar(CP_ACP, 0, token, -1, wideTo, ALERT_RECIPIENTS);
        MultiByteToWideChar(CP_ACP, 0, MonitorState.ComputerName, -1, wideFrom, ALERT_RECIPIENTS);
        MultiByteToWideChar(CP_ACP, 0, text, -1, wideText, ALERT_POPUP_TEXT);
        wideTo[ALERT_RECIPIENTS - 1] = wideFrom[ALERT_RECIPIENTS - 1] = L'\0';
        wideText[ALERT_POPUP_TEXT - 1] = L'\0';
        NetMessageBufferSend(NULL, wideTo, wideFrom, (LPBYTE)wideText,
                             (DWORD)lstrlenW(wideText) * sizeof(WCHAR));
    }
}

static void AlertEventLog(LPCSTR groupName, const char *list, DWORD count, BOOL addedList)
{
    char where[sizeof MonitorState.WatchedMachine + GROUP_NAME_CHARS + 2];
    _snprintf(where, sizeof where - 1, "%s\\%s", MonitorState.WatchedMachine, groupName);
    where[sizeof where - 1] = '\0';
    if (count == 1)
        ReportWarning(addedList ? "The following user was added to the %s group:\r\n%s\r\n"
                                : "The following user was removed from the %s group:\r\n%s\r\n",
                      where, list);
    else if (count <= ALERT_LIST_MAX_NAMED)
        ReportWarning(addedList ? "The following %d users were added to the %s group:\r\n%s\r\n"
                                : "The following %d users were removed from the %s group:\r\n%s\r\n",
                      (int)count, where, list);
    else
        ReportWarning(addedList
                          ? "%d users were added to the %s group.  See user manager for a complete list."
                          : "%d users were removed from the %s group.  See user manager for a complete list.",
                      (int)count, where);
}

static BOOL AlertWrite(HANDLE file, LPCSTR text)
{
    DWORD length = (DWORD)lstrlenA(text), written = 0;
    return WriteFile(file, text, length, &written, NULL) && written == length;
}

static void AlertMail(LPCSTR groupName, const GroupSettings *settings, const char *added,
                      const char *removed)
{
    char from[256], host[256], to[256], subject[256], body[MAX_PATH], head[1024];
    ParamGetString("", "Mail From", from, 255, "");
    ParamGetString("", "SMTPHost", host, 255, "");
    _snprintf(subject, sizeof subject - 1, "Tessaly Alert - %s Group", groupName);
    subject[sizeof subject - 1] = '\0';
    ParamGetString("", "Mail To", to, 255, "");
    if (settings->mailTo[0])
        lstrcpynA(to, settings->mailTo, sizeof to);
    if (!to[0])
        return;

    body[0] = '\0';
    MailQueueTempName(body);
    HANDLE file = CreateFileA(body, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              NULL);
    if (file == INVALID_HANDLE_VALUE) {
        ReportError("Could not open %s for temporary mail storage", body);
        return;
    }
    _snprintf(head, sizeof head - 1,
              "This is an automated alert from machine %s to notify you of a change in the "
              "membership of the %s\\%s group.\r\n\r\n",
              MonitorState.ComputerName, MonitorState.WatchedMachine, groupName);
    head[sizeof head - 1] = '\0';
    BOOL ok = AlertWrite(file, head);
    if (added)
        ok = AlertWrite(file, "The following user(s) were added:\r\n") && AlertWrite(file, added) &&
             AlertWrite(file, "\r\n") && ok;
    if (removed)
        ok = AlertWrite(file, "The following user(s) were removed:\r\n") &&
             AlertWrite(file, removed) && AlertWrite(file, "\r\n") && ok;
    ok = CloseHandle(file) && ok;
    /* A letter cut short by a full disk is not queued as if it were whole. */
    if (!ok) {
        ReportError("Could not write %s for temporary mail storage", body);
        DeleteFileA(body);
        return;
    }
    CacheSetDacl(body);
    if (!MailQueueAdd(body, host, from, to, subject)) {
        /* A body without an entry would never be sent nor removed. */
        ReportError("Could not queue the alert mail for the %s group", groupName);
        DeleteFileA(body);
        return;
    }
    MailQueue queue = MonitorQueueAcquire();
    if (queue) {
        SetEvent(queue->QueueWakeEvent);
        MonitorQueueRelease(queue);
    }
}

void AlertChanges(LPCSTR groupName, const GroupSettings *settings, const GroupImage *cached,
                  const GroupImage *current)
{
    if (!cached || !current || !settings)
        return;
    ALERT_LIST removed, added;
    ZeroMemory(&removed, sizeof removed);
    ZeroMemory(&added, sizeof added);
    AlertCollect(cached, current, &removed, &added);

    if ((settings->reportAdded && added.text) || (settings->reportRemoved && removed.text)) {
        if (settings->toPopup && settings->popupTo[0])
            AlertPopups(groupName, settings, added.text, added.count, removed.text, removed.count);
        if (settings->toEventLog) {
            if (added.text)
                AlertEventLog(groupName, added.text, added.count, TRUE);
            if (removed.text)
                AlertEventLog(groupName, removed.text, removed.count, FALSE);
        }
        if (settings->toMail)
            AlertMail(groupName, settings, added.text, removed.text);
    }
    if (removed.text)
        LocalFree(removed.text);
    if (added.text)
        LocalFree(added.text);
}
