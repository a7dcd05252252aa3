/*
 * The few network management functions and records the monitor uses,
 * declared from their documented shapes. All strings are wide; every buffer
 * the functions hand out is released with NetApiBufferFree.
 */
#ifndef TSLY_NETAPI_H
#define TSLY_NETAPI_H

#include <windows.h>

#ifndef TSLY_NETAPI_DECL
#define TSLY_NETAPI_DECL DECLSPEC_IMPORT
#endif

typedef DWORD NET_API_STATUS;

#define NERR_Success          0
#define NERR_GroupNotFound    2220
#define NERR_UserNotFound     2221
#define NET_MAX_PREFERRED     ((DWORD)-1)

typedef struct LOCALGROUP_INFO_0 {
    LPWSTR lgrpi0_name;
} LOCALGROUP_INFO_0;

typedef struct GROUP_INFO_0 {
    LPWSTR grpi0_name;
} GROUP_INFO_0;

typedef struct LOCALGROUP_MEMBERS_INFO_1 {
    PSID lgrmi1_sid;
    SID_NAME_USE lgrmi1_sidusage;
    LPWSTR lgrmi1_name;
} LOCALGROUP_MEMBERS_INFO_1;

typedef struct GROUP_USERS_INFO_0 {
    LPWSTR grui0_name;
} GROUP_USERS_INFO_0;

typedef struct USER_INFO_10 {
    LPWSTR usri10_name;
    LPWSTR usri10_comment;
    LPWSTR usri10_usr_comment;
    LPWSTR usri10_full_name;
} USER_INFO_10;

typedef struct NET_DISPLAY_USER {
    LPWSTR usri1_name;
    LPWSTR usri1_comment;
    DWORD usri1_flags;
    LPWSTR usri1_full_name;
    DWORD usri1_user_id;
    DWORD usri1_next_index;   /* the Index that continues after this entry */
} NET_DISPLAY_USER;

#define NET_DISPLAY_LEVEL_USER  1
#define NET_DISPLAY_PAGE_MAX    100   /* entries per call at most (Windows 2000 on) */

#ifdef __cplusplus
extern "C" {
#endif

TSLY_NETAPI_DECL NET_API_STATUS WINAPI NetLocalGroupGetInfo(LPCWSTR server, LPCWSTR group,
                                                            DWORD level, LPBYTE *buffer);
TSLY_NETAPI_DECL NET_API_STATUS WINAPI NetGroupGetInfo(LPCWSTR server, LPCWSTR group,
                                                       DWORD level, LPBYTE *buffer);
TSLY_NETAPI_DECL NET_API_STATUS WINAPI NetLocalGroupGetMembers(LPCWSTR server, LPCWSTR group,
    DWORD level, LPBYTE *buffer, DWORD preferredMax, LPDWORD entriesRead,
    LPDWORD totalEntries, PDWORD_PTR resumeHandle);
TSLY_NETAPI_DECL NET_API_STATUS WINAPI NetGroupGetUsers(LPCWSTR server, LPCWSTR group,
    DWORD level, LPBYTE *buffer, DWORD preferredMax, LPDWORD entriesRead,
    LPDWORD totalEntries, PDWORD_PTR resumeHandle);
TSLY_NETAPI_DECL NET_API_STATUS WINAPI NetUserGetInfo(LPCWSTR server, LPCWSTR user,
                                                      DWORD level, LPBYTE *buffer);
TSLY_NETAPI_DECL NET_API_STATUS WINAPI NetQueryDisplayInformation(LPCWSTR server, DWORD level,
    DWORD index, DWORD entriesRequested, DWORD preferredMax, LPDWORD returnedEntries,
    PVOID *buffer);
TSLY_NETAPI_DECL NET_API_STATUS WINAPI NetMessageBufferSend(LPCWSTR server, LPCWSTR recipient,
    LPCWSTR sender, LPBYTE text, DWORD length);
/* Pages of the machine's groups, level 0; ERROR_MORE_DATA while more follow
 * (the resume handle then says where the next page starts). */
TSLY_NETAPI_DECL NET_API_STATUS WINAPI NetLocalGroupEnum(LPCWSTR server, DWORD level,
    LPBYTE *buffer, DWORD preferredMax, LPDWORD entriesRead, LPDWORD totalEntries,
    PDWORD_PTR resumeHandle);
TSLY_NETAPI_DECL NET_API_STATUS WINAPI NetGroupEnum(LPCWSTR server, DWORD level,
    LPBYTE *buffer, DWORD preferredMax, LPDWORD entriesRead, LPDWORD totalEntries,
    PDWORD_PTR resumeHandle);
TSLY_NETAPI_DECL NET_API_STATUS WINAPI NetApiBufferAllocate(DWORD size, LPVOID *buffer);
TSLY_NETAPI_DECL NET_API_STATUS WINAPI NetApiBufferFree(LPVOID buffer);

#ifdef __cplusplus
}
#endif

#endif
