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
#define ALERT_FULLNAME_MAX   252
#define ALERT_RECIPIENTS     256
#define ALERT_POPUP_TEXT     2048
#define ALERT_SEPARATORS     ",; "

/* " (" + full name + ")" and its terminator. */
static char FullNameBuffer[2 + ALERT_FULLNAME_MAX + 1 + 1];

LPCSTR UserFullName(LPCSTR memberName)
{
    /* Room for the longest account name (20 characters) and its terminator. */
    WCHAR name[IMAGE_NAME_MAX + 1];
    memset(FullNameBuffer, 0, sizeof FullNameBuffer);
    if (!MultiByteToWideChar(CP_ACP, 0, memberName, -1, name, IMAGE_NAME_MAX + 1))
        return FullNameBuffer;   /* too long for an account name: no decoration */

    LPBYTE info = NULL;
    if (NetUserGetInfo(MonitorState.RemoteServer, name, 10, &info) == NERR_Success && info) {
        LPCWSTR full = ((USER_INFO_10 *)info)->usri10_full_name;
        char ansi[ALERT_FULLNAME_MAX + 1];
        memset(ansi, 0, sizeof ansi);
        if (full && *full) {
            /* Cut the wide text first, so the conversion always fits. */
            int chars = lstrlenW(full);
            if (chars > ALERT_FULLNAME_MAX)
                chars = ALERT_FULLNAME_MAX;
            char wide[ALERT_FULLNAME_MAX * 4];
            int bytes = WideCharToMultiByte(CP_ACP, 0, full, chars, wide, sizeof wide, NULL, NULL);
            if (bytes > ALERT_FULLNAME_MAX)
                bytes = ALERT_FULLNAME_MAX;
            if (bytes > 0)
                memcpy(ansi, wide, (size_t)bytes);
        }
        _snprintf(FullNameBuffer, sizeof FullNameBuffer - 1, " (%s)", ansi);
    }
    if (info)
        NetApiBufferFree(info);
    return FullNameBuffer;
}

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

static void AlertListAppend(ALERT_LIST *list, LPCSTR name)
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
                      name, UserFullName(name));
    list->length = n < 0 ? ALERT_LIST_FORMAT : list->length + (DWORD)n;
    list->text[list->length] = '\0';
    if (list->length > ALERT_LIST_LIMIT) {
        lstrcatA(list->text, ALERT_MORE_LINE);
        list->closed = TRUE;
    }
}

/*
 * Walks the two images side by side, both sorted by ImageCompareNames, and
 * compares them as multisets: a name held twice in one and once in the
 * other (the same account of two domains, or two names alike in their first
 * 20 bytes) is one copy added or removed. Linear in the two counts.
 */
static void AlertDiffImages(const GroupImage *cached, const GroupImage *current,
                            ALERT_LIST *removed, ALERT_LIST *added)
{
    DWORD old = cached->count < IMAGE_MAX_NAMES ? cached->count : IMAGE_MAX_NAMES;
    DWORD now = current->count < IMAGE_MAX_NAMES ? current->count : IMAGE_MAX_NAMES;
    DWORD i = 0, j = 0;
    while ((i < old || j < now) && !(removed->closed && added->closed)) {
        int order = i == old   ? 1
                    : j == now ? -1
                               : ImageCompareNames(cached->names[i], current->names[j]);
        if (order < 0) {
            AlertListAppend(removed, cached->names[i++]);
        } else if (order > 0) {
            AlertListAppend(added, current->names[j++]);
        } else {
            i++;
            j++;
        }
    }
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
    AlertDiffImages(cached, current, &removed, &added);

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
