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
#include <stddef.h>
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

/* The record is the applet's file format: its size and offsets are fixed. */
#ifdef __cplusplus
static_assert(sizeof(GroupSettings) == GROUP_SETTINGS_SIZE, "GroupSettings is 645 bytes");
static_assert(offsetof(GroupSettings, monitored) == 0, "monitored at 0");
static_assert(offsetof(GroupSettings, reportAdded) == 1, "reportAdded at 1");
static_assert(offsetof(GroupSettings, reportRemoved) == 2, "reportRemoved at 2");
static_assert(offsetof(GroupSettings, toEventLog) == 3, "toEventLog at 3");
static_assert(offsetof(GroupSettings, toMail) == 4, "toMail at 4");
static_assert(offsetof(GroupSettings, toPopup) == 5, "toPopup at 5");
static_assert(offsetof(GroupSettings, mailTo) == 6, "mailTo at 6");
static_assert(offsetof(GroupSettings, popupTo) == 262, "popupTo at 262");
#endif

#define MON_WAIT_STOP    0
#define MON_WAIT_REGCHG  1
#define MON_WAIT_CONFIG  2
#define MON_WAIT_LOGOFF  3
#define MON_WAIT_COUNT   4

#define MON_LOGOFF_DEFER_MS 120000
#define MON_CONFIG_EVENT    "tsly-cpl-event"
/* Key name of this machine's watched groups; a Data Source machine's are
 * in its sub-key named after the machine. */
#define MON_GROUPS_KEY      "\\Groups"

#define MON_NOTES 64

typedef struct MONITOR_NOTE {
    DWORD Hash;    /* 0: free */
    DWORD Cycle;   /* the cycle that last met the problem */
} MONITOR_NOTE;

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
    volatile LONG MailQueueUsers;   /* readers of MonitorMailQueue taking a reference */
    MailQueue volatile MailQueuePending;   /* the owner's reference, left for the last reader */
    MONITOR_NOTE Notes[MON_NOTES];  /* problems reported once (monitor/notes.cpp) */
    DWORD NotesCycle;
} MONITOR_STATE;

extern MONITOR_STATE MonitorState;

/* ---- The running mail queue (monitor/state.cpp) ----
 * HOOK_STOP clears MonitorMailQueue while the monitor thread runs. Each use
 * holds a reference of its own to the record, so the record is freed by its
 * last user (the queue worker, HOOK_STOP or a use), never under a use. */
MailQueue MonitorQueueAcquire(void);   /* NULL: no queue runs; else a reference */
void MonitorQueueRelease(MailQueue queue);   /* after each non-NULL acquire */
/* HOOK_STOP, after clearing MonitorMailQueue and signalling the worker:
 * gives back the owner's reference, at once or, while a reader is between
 * reading MonitorMailQueue and taking its reference, through that reader. */
void MonitorQueueGiveUp(MailQueue queue);

/* True once MonitorStopEvent is set (HOOK_STOP): the thread starts no new
 * unit of work. */
BOOL MonitorStopRequested(void);

/* ---- Problems reported once (monitor/notes.cpp), monitor thread only ----
 * TRUE the first time a problem (kind and name) is met since it was last
 * absent for a whole cycle: the caller reports it then, and only then. */
BOOL MonitorNoteProblem(LPCSTR kind, LPCSTR name);
/* At the end of a whole cycle: forgets the problems it did not meet. */
void MonitorNotesCycleEnd(void);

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

/* ---- Image buffers (monitor/imagepool.cpp) ---- */
/* A zero-filled image, LocalFree-able: on the thread between ImagePoolBegin
 * and ImagePoolEnd one of the cycle's two buffers when one is free, else a
 * new block. NULL when memory is short. */
GroupImage *ImageAllocate(void);
/* Gives an image back: kept as a spare (zero-filled again as far as its
 * count reaches) on the cycle's thread while one of the two places is
 * free, else LocalFree. The image must hold nothing after its count slots,
 * as every image CacheRead and SnapshotTake hand out. NULL is ignored. */
void ImageRelease(GroupImage *image);
/* Bytes of the image that may be non-zero: the count and its used slots. */
DWORD ImageUsedBytes(const GroupImage *image);
/* The cycle's buffers: taken by the calling thread unless another thread
 * holds them (that cycle then goes without), released at the end by their
 * holder only. */
void ImagePoolBegin(void);
void ImagePoolEnd(void);

/* ---- Image order (monitor/imagesort.cpp) ---- */
/* The order of two slots in an image: ImageCompareNames, and names it calls
 * equal in byte order, so the same members always give the same bytes. */
int  ImageCompareSlots(LPCSTR a, LPCSTR b);
/* Sorts slots 0..count-1 by ImageCompareSlots, comparing each name's sort
 * key (taken once per name) where it can. Never fails: short of memory it
 * compares the names directly. Leaves the last-error value changed. */
void ImageSortNames(GroupImage *image);

/* ---- Cache files (monitor/cache.cpp, monitor/cachedacl.cpp, monitor/cachesweep.cpp) ---- */
/* TRUE for a name that can be one part of a cache path: not empty, and
 * without "\", "/", ":" or "..". */
BOOL CacheNameUsable(LPCSTR name);
/* The cache file's path in a shared buffer, overwritten by the next call;
 * "" for a name that is not usable (ERROR_INVALID_NAME) or a path that
 * does not fit (ERROR_BUFFER_OVERFLOW). */
LPSTR CachePath(LPCSTR groupName);
/* The cached image, or NULL: with ERROR_FILE_NOT_FOUND when there is no
 * usable file (none, or a corrupt one, reported and deleted): the group is
 * then seen for the first time; with any other code when the file could
 * not be read (reported once while it lasts), and the file is left. */
GroupImage *CacheRead(LPCSTR groupName);
/* Replaces the file whole (temporary file, then a move over the old one);
 * on failure the old file stays as it was. Sets image->count. */
BOOL CacheWrite(LPCSTR groupName, GroupImage *image);
void CacheSetDacl(LPCSTR path);
/* The prefix of CacheWrite's temporary files (GetTempFileNameA). */
#define CACHE_TEMP_PREFIX "tsc"
/* At start: removes the temporary files cut-off writes left in CacheDir and
 * its machine sub-directories (only CacheWrite's names, only files older
 * than ten minutes); links are not followed. Reports nothing. */
void CacheSweepTemporaries(void);

/* ---- Change watch (monitor/samwatch.cpp) ---- */
/* Resolves "Data Source" into the watch target. FALSE after a report when
 * this machine's SAM key cannot be opened, or when the Data Source is
 * refused (ERROR_INVALID_NAME: too long, or a machine name holding "\",
 * "/", ":" or ".."); then no machine is watched (GroupsKey is ""). A text
 * without a machine name ("\") means this machine. */
BOOL SamWatchOpen(void);
/* TRUE when "Data Source" no longer names the target (or was refused). */
BOOL SamWatchSourceChanged(void);
/* Asks for the next change notification on SamKey (if open), signalling
 * RegChangeEvent. */
void SamWatchArm(void);

/* ---- Alerts (monitor/alerts.cpp) ---- */
void AlertChanges(LPCSTR groupName, const GroupSettings *settings,
                  const GroupImage *cached, const GroupImage *current);
LPSTR TrimSeparators(LPSTR text);

/* ---- Full names (monitor/fullnames.cpp) ---- */
/* " (full name)" of one account of the watched machine, or "" when it has
 * none there (a group, another domain's account, no such name). One shared
 * buffer, overwritten by the next call. */
LPCSTR UserFullName(LPCSTR memberName);

/* The decorations of many names at once; text i is what UserFullName
 * gives for name i. */
typedef struct FULLNAME_SET {
    DWORD count;
    DWORD *offsets;   /* per name: where its text starts in text */
    char *text;
    DWORD used, size;
} FULLNAME_SET;
#define FULLNAME_UNKNOWN  ((DWORD)-1)
/* From this many names on, the watched machine's user display query is
 * read page by page (while that costs fewer calls than single lookups of
 * the names still missing); the rest are asked one by one. */
#define FULLNAME_BULK_MIN 16
/* Fills set with the decoration of each of the count names. Non-zero for
 * success; zero when memory is short (ERROR_NOT_ENOUGH_MEMORY), with set
 * empty. Release a filled set with FullNamesFree. */
BOOL   FullNamesFetch(LPCSTR const *names, DWORD count, FULLNAME_SET *set);
LPCSTR FullNamesText(const FULLNAME_SET *set, DWORD i);   /* owned by the set */
void   FullNamesFree(FULLNAME_SET *set);

/* ---- Check loop (monitor/loop.cpp, monitor/cycle.cpp, monitor/decide.cpp,
 *      monitor/interval.cpp) ---- */
/* MonitorThread is declared in host/host.h. */

/* Time-out of the next wait in ms: 1000 while a log-off deferral runs,
 * INFINITE while this machine is watched, else "Check Frequency" minutes
 * (a value outside 1..2880 is clamped and written back). */
DWORD CheckInterval(void);

/* One pass over the watched-groups key (GroupsKey); ends early, between
 * groups, once a stop is requested. */
void  MonitorGroupCycle(void);

/* Compares one group's cached and current images and acts on a difference:
 * the alert first, then the cache, so that an alert cut off is repeated. */
void  MonitorCheckGroup(LPCSTR groupName, const GroupSettings *settings);

/* A wake of the monitor thread that is neither one of the four handles:
 * the wait timed out (or failed). */
#define MON_WAKE_TIMEOUT MON_WAIT_COUNT

typedef struct MON_WAKE {
    DWORD Index;            /* MON_WAIT_* or MON_WAKE_TIMEOUT */
    BOOL RetryMode;
    DWORD RetryDeadline;
    DWORD Now;              /* tick count at which the wake is handled */
    BOOL RemoteWatched;     /* RemoteServer is set */
} MON_WAKE;

typedef struct MON_ACTION {
    BOOL Leave;             /* MonitorStopEvent: end the thread */
    BOOL Drop;              /* inside a deferral: nothing at all */
    BOOL EndDeferral;       /* the deferral is over: SamWatchOpen */
    BOOL StartDeferral;     /* log-off: close SamKey, no check */
    BOOL ReadDataSource;    /* configuration event: re-resolve if changed */
    BOOL Check;             /* run the group cycle */
    BOOL Rearm;             /* ask again for the SAM notification */
    BOOL NewRetryMode;      /* RetryMode and RetryDeadline after this wake */
    DWORD NewRetryDeadline;
} MON_ACTION;

/* The decision on one wake, free of waits and side effects. */
void MonitorDecideWake(const MON_WAKE *wake, MON_ACTION *action);

/* True while now lies before deadline; counts elapsed ticks, so a deadline
 * past the 49.7-day wrap of the tick count still holds. */
BOOL MonitorBeforeDeadline(DWORD now, DWORD deadline);

/* ---- Service hooks (monitor/hooks.cpp dispatches; monitor/start.cpp,
 *      monitor/install.cpp, monitor/cplevent.cpp) ---- */
int MonitorHookStart(void);
int MonitorHookStop(void);
int MonitorHookInstalled(void);
int MonitorHookRemoved(void);

/* Creates (or opens) the configuration event "tsly-cpl-event", auto reset,
 * not inheritable, with a DACL that lets anyone signal and wait on it and
 * gives full access to LocalSystem and Administrators only. */
HANDLE MonitorConfigEventCreate(void);

/* ---- Mail status callback (monitor/mailstatus.cpp) ---- */
int MonitorMailStatus(DWORD code, LPCSTR bodyPath);

#endif
