/*
 * Group monitor: the application behind the service host. Its state, the
 * group snapshot and cache, the change watch on the security-accounts
 * database, the change alerts and the check loop.
 *
 * Results: non-zero for success, zero for failure with the Windows error
 * code in the thread's last-error value. Images are zero-filled blocks from
 * the local heap; whoever receives one releases it with LocalFree.
 */
#ifndef TSLY_MONITOR_H
#define TSLY_MONITOR_H

#include <windows.h>
#include "../mailq/mailq.h"

#define IMAGE_MAX_NAMES   10000
#define IMAGE_SLOTS       10001
#define IMAGE_SLOT_SIZE   21
#define IMAGE_NAME_MAX    20

#pragma pack(push, 1)
typedef struct GroupImage {
    DWORD count;
    char names[IMAGE_SLOTS][IMAGE_SLOT_SIZE];
} GroupImage;

typedef struct GroupSettings {
    BYTE monitored;
    BYTE reportAdded;
    BYTE reportRemoved;
    BYTE toEventLog;
    BYTE toMail;
    BYTE toPopup;
    char mailTo[256];
    char popupTo[383];
} GroupSettings;
#pragma pack(pop)

#define GROUP_SETTINGS_SIZE 645
#define GROUP_NAME_CHARS    80

#define MON_WAIT_STOP    0
#define MON_WAIT_REGCHG  1
#define MON_WAIT_CONFIG  2
#define MON_WAIT_LOGOFF  3
#define MON_WAIT_COUNT   4

#define MON_LOGOFF_DEFER_MS 120000
#define MON_CONFIG_EVENT    "tsly-cpl-event"

typedef struct MONITOR_STATE {
    char CacheDir[288];
    char ComputerName[256];
    char DataSourceUnc[256];
    WCHAR RemoteServerText[513];
    LPCWSTR RemoteServer;        /* NULL, or RemoteServerText */
    char WatchedMachine[256];
    char GroupsKey[288];
    HKEY SamKey;
    HANDLE WaitHandles[MON_WAIT_COUNT];
    MailQueue volatile MonitorMailQueue;
    BOOL RetryMode;
    DWORD RetryDeadline;
} MONITOR_STATE;

extern MONITOR_STATE MonitorState;

/* ---- Snapshot (monitor/snapshot.cpp) ---- */
/* NULL (after a warning or error report) when the group is neither local
 * nor global, when a member page fails, or when memory is short. */
GroupImage *SnapshotTake(LPCSTR groupName);
int  ImageCompareNames(LPCSTR a, LPCSTR b);
/* The first slot holding the name (case-blind), or -1; the image must be
 * sorted by ImageCompareNames. A binary search: O(log count). */
int  ImageFindName(LPCSTR name, const GroupImage *image);
/* Number of leading non-empty slots, at most IMAGE_MAX_NAMES. */
DWORD ImageCountSlots(const GroupImage *image);

/* ---- Cache files (monitor/cache.cpp, monitor/cachedacl.cpp) ---- */
LPSTR CachePath(LPCSTR groupName);           /* shared buffer, overwritten */
GroupImage *CacheRead(LPCSTR groupName);
/* Replaces the file whole (temporary file, then a move over the old one);
 * on failure the old file stays as it was. Sets image->count. */
BOOL CacheWrite(LPCSTR groupName, GroupImage *image);
void CacheSetDacl(LPCSTR path);

/* ---- Change watch (monitor/samwatch.cpp) ---- */
BOOL SamWatchOpen(void);

/* ---- Alerts (monitor/alerts.cpp) ---- */
void AlertChanges(LPCSTR groupName, const GroupSettings *settings,
                  const GroupImage *cached, const GroupImage *current);
LPCSTR UserFullName(LPCSTR memberName);      /* shared buffer, overwritten */
LPSTR TrimSeparators(LPSTR text);

/* ---- Check loop (monitor/loop.cpp) ---- */
/* MonitorThread is declared in host/host.h. */
DWORD CheckInterval(void);
void  MonitorGroupCycle(void);

/* ---- Mail status callback (monitor/mailstatus.cpp) ---- */
int MonitorMailStatus(DWORD code, LPCSTR bodyPath);

#endif
