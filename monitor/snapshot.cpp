/*
 * Group snapshot: the current member list of a group on the watched machine,
 * read through the network management API into a fixed, sorted GroupImage.
 */
#include "monitor.h"
#include "netapi.h"
#include "diag/diag.h"

#include <string.h>

#define SNAPSHOT_PAGE_BYTES 128000
/* A member name longer than this is cut before conversion; the slot keeps
 * only its first IMAGE_NAME_MAX bytes anyway. */
#define SNAPSHOT_WIDE_NAME_MAX 256

int ImageCompareNames(LPCSTR a, LPCSTR b)
{
    return lstrcmpiA(a, b);
}

DWORD ImageCountSlots(const GroupImage *image)
{
    DWORD n = 0;
    while (n < IMAGE_MAX_NAMES && image->names[n][0] != '\0')
        n++;
    return n;
}

/*
 * Gives what a scan from slot 0 gives (the first slot whose name is not
 * below the sought one, if it matches; else -1), by a binary search for that
 * slot over the image sorted by ImageCompareNames.
 */
int ImageFindName(LPCSTR name, const GroupImage *image)
{
    int low = 0, high = (int)(image->count > IMAGE_MAX_NAMES ? IMAGE_MAX_NAMES : image->count);
    while (low < high) {
        int middle = low + (high - low) / 2;
        if (ImageCompareNames(name, image->names[middle]) > 0)
            low = middle + 1;
        else
            high = middle;
    }
    if (low < (int)image->count && ImageCompareNames(name, image->names[low]) == 0)
        return low;
    return -1;
}

/* Converts one member name into a slot: at most IMAGE_NAME_MAX bytes. */
static void SnapshotStoreName(char *slot, LPCWSTR name)
{
    char ansi[SNAPSHOT_WIDE_NAME_MAX * 4];
    int chars = lstrlenW(name);
    if (chars > SNAPSHOT_WIDE_NAME_MAX)
        chars = SNAPSHOT_WIDE_NAME_MAX;
    int bytes = WideCharToMultiByte(CP_ACP, 0, name, chars, ansi, sizeof ansi, NULL, NULL);
    if (bytes > IMAGE_NAME_MAX)
        bytes = IMAGE_NAME_MAX;
    if (bytes > 0)
        memcpy(slot, ansi, (size_t)bytes);
}

/* Reads every member page into the image. Returns the code of the last page:
 * 0 when the list is complete. */
static NET_API_STATUS SnapshotReadMembers(LPCWSTR group, BOOL local, GroupImage *image)
{
    LPCWSTR server = MonitorState.RemoteServer;
    DWORD_PTR resume = 0;
    DWORD stored = 0;
    NET_API_STATUS nas;
    do {
        LPBYTE page = NULL;
        DWORD read = 0, total = 0;
        if (local)
            nas = NetLocalGroupGetMembers(server, group, 1, &page, SNAPSHOT_PAGE_BYTES, &read,
                                          &total, &resume);
        else
            nas = NetGroupGetUsers(server, group, 0, &page, SNAPSHOT_PAGE_BYTES, &read, &total,
                                   &resume);
        if ((nas == NERR_Success || nas == ERROR_MORE_DATA) && page) {
            for (DWORD i = 0; i < read && stored < IMAGE_MAX_NAMES; i++) {
                LPCWSTR name = local ? ((LOCALGROUP_MEMBERS_INFO_1 *)page)[i].lgrmi1_name
                                     : ((GROUP_USERS_INFO_0 *)page)[i].grui0_name;
                if (!name)
                    continue;
                SnapshotStoreName(image->names[stored], name);
                if (image->names[stored][0] != '\0')
                    stored++;
            }
        }
        if (page)
            NetApiBufferFree(page);
    } while (nas == ERROR_MORE_DATA);
    return nas;
}

GroupImage *SnapshotTake(LPCSTR groupName)
{
    GroupImage *image = ImageAllocate();
    if (!image) {
        ReportError("Could not allocate memory for %s group network image", groupName);
        return NULL;
    }

    WCHAR group[GROUP_NAME_CHARS];
    group[0] = L'\0';
    if (!MultiByteToWideChar(CP_ACP, 0, groupName, -1, group, GROUP_NAME_CHARS))
        group[GROUP_NAME_CHARS - 1] = L'\0';   /* cut to the buffer */

    LPBYTE info = NULL;
    BOOL local = NetLocalGroupGetInfo(MonitorState.RemoteServer, group, 0, &info) == NERR_Success;
    if (info)
        NetApiBufferFree(info);
    NET_API_STATUS nas = NERR_Success;
    if (!local) {
        info = NULL;
        nas = NetGroupGetInfo(MonitorState.RemoteServer, group, 0, &info);
        if (info)
            NetApiBufferFree(info);
        if (nas != NERR_Success)
            ReportWarning("%s is neither a local nor a global group; nas = %d", groupName, (int)nas);
    }

    if (nas == NERR_Success) {
        nas = SnapshotReadMembers(group, local, image);
        /* A list cut short by a failed page is no member list: without
         * this, every member not yet read would count as removed. */
        if (nas != NERR_Success)
            ReportWarning("Could not read the members of the %s group; nas = %d", groupName,
                          (int)nas);
    }

    if (nas != NERR_Success) {
        LocalFree(image);
        return NULL;
    }
    image->count = ImageCountSlots(image);
    ImageSortNames(image);
    return image;
}
