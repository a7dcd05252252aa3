/*
 * Snapshot cache files: one GroupImage per watched group, stored as its
 * count and its used slots (4 + 21 x count bytes, no header), in CacheDir
 * or, for a Data Source machine, in CacheDir's sub-directory of that name.
 */
#include "monitor.h"
#include "diag/diag.h"

#include <stdio.h>
#include <string.h>

#define CACHE_PATH_SIZE   264
#define CACHE_HEAD_BYTES  4

static char CachePathBuffer[CACHE_PATH_SIZE];

static DWORD CacheFileBytes(DWORD count)
{
    return CACHE_HEAD_BYTES + IMAGE_SLOT_SIZE * count;
}

BOOL CacheNameUsable(LPCSTR name)
{
    /* A name is one file-name part: nothing that leaves the directory. */
    if (!name || !name[0] || strstr(name, ".."))
        return FALSE;
    for (LPCSTR p = name; *p; p++)
        if (*p == '\\' || *p == '/' || *p == ':')
            return FALSE;
    return TRUE;
}

LPSTR CachePath(LPCSTR groupName)
{
    int n = -1;
    if (!CacheNameUsable(groupName)) {
        CachePathBuffer[0] = '\0';
        SetLastError(ERROR_INVALID_NAME);
        return CachePathBuffer;
    }
    if (MonitorState.RemoteServer)
        n = _snprintf(CachePathBuffer, CACHE_PATH_SIZE, "%s\\%s\\%s.dat", MonitorState.CacheDir,
                      MonitorState.WatchedMachine, groupName);
    else
        n = _snprintf(CachePathBuffer, CACHE_PATH_SIZE, "%s\\%s.dat", MonitorState.CacheDir,
                      groupName);
    /* A path that does not fit names no file at all, rather than a cut one. */
    if (n < 0 || n >= CACHE_PATH_SIZE) {
        CachePathBuffer[0] = '\0';
        SetLastError(ERROR_BUFFER_OVERFLOW);
    }
    return CachePathBuffer;
}

/* A file is usable when it holds its whole count of slots, each name
 * terminated inside its slot, and the count matches the leading used slots. */
static BOOL CacheValid(GroupImage *image, DWORD bytesRead)
{
    if (bytesRead < CACHE_HEAD_BYTES || image->count > IMAGE_MAX_NAMES)
        return FALSE;
    if (ImageCountSlots(image) != image->count || bytesRead < CacheFileBytes(image->count))
        return FALSE;
    for (DWORD i = 0; i < image->count; i++)
        if (image->names[i][IMAGE_NAME_MAX] != '\0')
            return FALSE;
    /* Whatever follows the used slots (zero bytes) is not part of the image. */
    memset(image->names[image->count], 0, sizeof image->names - IMAGE_SLOT_SIZE * image->count);
    return TRUE;
}

/* A failure other than a missing file is reported once while it lasts:
 * the cycle then skips the group each time and leaves its file alone. */
static GroupImage *CacheReadFailed(LPCSTR format, LPCSTR groupName, GroupImage *image)
{
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_SUCCESS)
        error = ERROR_GEN_FAILURE;   /* never to be taken for a missing file */
    if (MonitorNoteProblem("cache read", groupName)) {
        SetLastError(error);
        ReportError(format, groupName);
    }
    if (image)
        LocalFree(image);
    SetLastError(error);
    return NULL;
}

GroupImage *CacheRead(LPCSTR groupName)
{
    GroupImage *image = (GroupImage *)LocalAlloc(LPTR, sizeof(GroupImage));
    if (!image)
        return CacheReadFailed("Could not allocate memory for %s group cache image", groupName, NULL);
    LPCSTR path = CachePath(groupName);
    if (!path[0])
        return CacheReadFailed("Could not open cache file for %s group", groupName, image);
    HANDLE file = CreateFileA(path, GENERIC_READ, 0, NULL, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            return CacheReadFailed("Could not open cache file for %s group", groupName, image);
        LocalFree(image);
        SetLastError(ERROR_FILE_NOT_FOUND);
        return NULL;
    }
    DWORD size = GetFileSize(file, NULL);
    DWORD bytesRead = 0;
    BOOL read = size != INVALID_FILE_SIZE;
    if (size > sizeof(GroupImage))
        size = sizeof(GroupImage);
    read = read && ReadFile(file, image, size, &bytesRead, NULL);
    DWORD error = GetLastError();
    CloseHandle(file);
    if (!read) {
        /* A file that could not be read is not a corrupt one: it stays. */
        SetLastError(error);
        return CacheReadFailed("Could not read cache file for %s group", groupName, image);
    }

    if (!CacheValid(image, bytesRead)) {
        ReportWarning("Cache file for %s is corrupt; data being discarded.", groupName);
        DeleteFileA(CachePath(groupName));
        LocalFree(image);
        SetLastError(ERROR_FILE_NOT_FOUND);   /* discarded: the group starts afresh */
        return NULL;
    }
    return image;
}

/*
 * The new image goes to a temporary file beside the cache file, which then
 * replaces it in one move: an interrupted write leaves the old file whole.
 */
BOOL CacheWrite(LPCSTR groupName, GroupImage *image)
{
    char path[CACHE_PATH_SIZE], dir[CACHE_PATH_SIZE], temp[MAX_PATH];
    lstrcpynA(path, CachePath(groupName), sizeof path);
    lstrcpynA(dir, path, sizeof dir);
    char *cut = strrchr(dir, '\\');
    if (cut)
        *cut = '\0';
    temp[0] = '\0';

    BOOL ok = FALSE;
    HANDLE file = INVALID_HANDLE_VALUE;
    if (path[0] && GetTempFileNameA(dir, CACHE_TEMP_PREFIX, 0, temp))
        file = CreateFileA(temp, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        ReportError("Could not create cache file for %s group", groupName);
    } else {
        image->count = ImageCountSlots(image);
        DWORD length = CacheFileBytes(image->count), written = 0;
        SetLastError(0);
        ok = WriteFile(file, image, length, &written, NULL) && written == length;
        ok = FlushFileBuffers(file) && ok;
        ok = CloseHandle(file) && ok;
        if (ok && !MoveFileExA(temp, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            ReportError("Could not create cache file for %s group", groupName);
            ok = FALSE;
        }
    }
    if (ok) {
        CacheSetDacl(path);
    } else if (temp[0]) {
        DWORD error = GetLastError();
        DeleteFileA(temp);
        SetLastError(error);
    }
    return ok;
}
