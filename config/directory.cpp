/* The groups of the watched machine, read through the network management
 * API a page at a time, as the editors offer them for watching. */
#include "config.h"
#include "monitor/netapi.h"

#define DIRECTORY_PAGE_BYTES 16384   /* preferred size of one page */

typedef NET_API_STATUS(WINAPI *ConfigEnumCall)(LPCWSTR, DWORD, LPBYTE *, DWORD, LPDWORD,
                                               LPDWORD, PDWORD_PTR);

/* Appends "kind + name" and its terminator to the list; grows it as needed. */
static BOOL ConfigListAppend(LPSTR *list, DWORD *used, DWORD *capacity, char kind, LPCWSTR name)
{
    char ansi[GROUP_NAME_CHARS * 2];
    int length = WideCharToMultiByte(CP_ACP, 0, name, -1, ansi, sizeof ansi, NULL, NULL);
    if (length <= 1)
        return TRUE;   /* an empty or unconvertible name is nothing to offer */
    if (*used + (DWORD)length + 2 > *capacity) {
        DWORD grown = *capacity * 2 + (DWORD)length + 2;
        HLOCAL bigger = LocalReAlloc(*list, grown, LMEM_MOVEABLE | LMEM_ZEROINIT);
        if (!bigger) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }
        *list = (LPSTR)bigger;
        *capacity = grown;
    }
    (*list)[(*used)++] = kind;
    CopyMemory(*list + *used, ansi, (DWORD)length);
    *used += (DWORD)length;
    (*list)[*used] = '\0';
    return TRUE;
}

/* Every page of one kind; the network status (0 for success). */
static NET_API_STATUS ConfigListKind(ConfigEnumCall call, LPCWSTR server, char kind, LPSTR *list,
                                     DWORD *used, DWORD *capacity)
{
    DWORD_PTR resume = 0;
    NET_API_STATUS rc;
    do {
        LPBYTE buffer = NULL;
        DWORD read = 0, total = 0;
        rc = call(server, 0, &buffer, DIRECTORY_PAGE_BYTES, &read, &total, &resume);
        if (rc == NERR_Success || rc == ERROR_MORE_DATA) {
            /* Both kinds' level-0 records are one name pointer. */
            LOCALGROUP_INFO_0 *entries = (LOCALGROUP_INFO_0 *)buffer;
            for (DWORD i = 0; entries && i < read; i++)
                if (entries[i].lgrpi0_name &&
                    !ConfigListAppend(list, used, capacity, kind, entries[i].lgrpi0_name))
                    rc = ERROR_NOT_ENOUGH_MEMORY;
        }
        if (buffer)
            NetApiBufferFree(buffer);
    } while (rc == ERROR_MORE_DATA);
    return rc;
}

LPSTR ConfigListMachineGroups(LPCSTR dataSource)
{
    WCHAR serverText[260];
    LPCWSTR server = NULL;
    while (dataSource && *dataSource == '\\')
        dataSource++;
    if (dataSource && *dataSource) {
        serverText[0] = serverText[1] = L'\\';
        MultiByteToWideChar(CP_ACP, 0, dataSource, -1, serverText + 2, 250);
        serverText[259] = L'\0';
        server = serverText;
    }

    DWORD used = 0, capacity = 1024;
    LPSTR list = (LPSTR)LocalAlloc(LPTR, capacity);   /* fixed: a re-allocation hands back a pointer */
    if (!list) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    NET_API_STATUS rc = ConfigListKind(NetLocalGroupEnum, server, CONFIG_GROUP_LOCAL, &list, &used,
                                       &capacity);
    if (rc == NERR_Success) {
        /* A machine outside a domain has no global groups to list: that is
         * no failure. */
        if (ConfigListKind(NetGroupEnum, server, CONFIG_GROUP_GLOBAL, &list, &used, &capacity) ==
            ERROR_NOT_ENOUGH_MEMORY)
            rc = ERROR_NOT_ENOUGH_MEMORY;
    }
    if (rc != NERR_Success) {
        LocalFree(list);
        SetLastError(rc);
        return NULL;
    }
    SetLastError(ERROR_SUCCESS);
    return list;
}
