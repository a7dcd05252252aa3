/*
 * Stand-in netapi32.dll: the group, user and message functions the monitor
 * and the configuration editors call, answered from the stand-in directory
 * in the registry (netdir.h).
 * Wine loads it instead of its own where the prefix overrides netapi32 to
 * native for an executable (tests/prefix/netdir.reg).
 */
#define TSLY_NETAPI_DECL __declspec(dllexport)
#include "monitor/netapi.h"
#include "netdir.h"

#include <algorithm>
#include <cstring>
#include <cwctype>

#define NETDIR_PAGE_DEFAULT 128000

namespace {

/* Every buffer handed out carries this header, so that a free of anything
 * else (or a second free) is refused and the live count shows leaks. */
struct BufferHeader {
    DWORD magic;
    DWORD size;
    DWORD64 pad;
};
const DWORD BUFFER_MAGIC = 0x4E444246;  /* "NDBF" */
volatile LONG liveBuffers = 0;

void *Allocate(size_t size)
{
    BufferHeader *h = (BufferHeader *)LocalAlloc(LPTR, sizeof(BufferHeader) + size);
    if (!h)
        return NULL;
    h->magic = BUFFER_MAGIC;
    h->size = (DWORD)size;
    InterlockedIncrement(&liveBuffers);
    return h + 1;
}

size_t Align(size_t n)
{
    return (n + 7) & ~(size_t)7;
}

size_t WideBytes(const std::wstring &s)
{
    return (s.size() + 1) * sizeof(wchar_t);
}

/* Copies s into the string area at *cursor and returns where it went. */
LPWSTR Place(BYTE *&cursor, const std::wstring &s)
{
    LPWSTR out = (LPWSTR)cursor;
    memcpy(cursor, s.c_str(), WideBytes(s));
    cursor += WideBytes(s);
    return out;
}

std::wstring AccountPart(const std::wstring &member)
{
    size_t cut = member.rfind(L'\\');
    return cut == std::wstring::npos ? member : member.substr(cut + 1);
}

std::wstring DomainPart(const std::wstring &member, const std::wstring &machine)
{
    size_t cut = member.rfind(L'\\');
    return cut == std::wstring::npos ? machine : member.substr(0, cut);
}

DWORD Hash(const std::wstring &s)
{
    DWORD h = 2166136261u;
    for (wchar_t c : s) {
        h ^= (DWORD)towupper(c);
        h *= 16777619u;
    }
    return h;
}

const DWORD SID_BYTES = 8 + 4 * 5;   /* S-1-5-21-a-b-c-rid */

void BuildSid(BYTE *sid, const std::wstring &domain, const std::wstring &account)
{
    DWORD sub[5] = {21, Hash(domain), Hash(domain + L"#"), Hash(domain + L"##"),
                    1000 + (Hash(account) & 0xFFFFF)};
    sid[0] = 1;   /* revision */
    sid[1] = 5;   /* sub-authorities */
    memset(sid + 2, 0, 6);
    sid[7] = 5;   /* NT authority */
    memcpy(sid + 8, sub, sizeof sub);
}

/* Common start of every group call: which machine, and is it there. */
NET_API_STATUS ResolveMachine(LPCWSTR server, std::wstring &machine)
{
    machine = NetDirMachine(server);
    return NetDirMachineExists(machine) ? NERR_Success : ERROR_BAD_NETPATH;
}

/* The start of a call that takes an information level: the level first
 * (ERROR_INVALID_LEVEL when it is not one the call knows), then the machine. */
NET_API_STATUS ResolveAtLevel(LPCWSTR server, bool levelKnown, std::wstring &machine)
{
    if (!levelKnown)
        return ERROR_INVALID_LEVEL;
    return ResolveMachine(server, machine);
}

/*
 * The end of a page from start: as many entries as fit in the preferred
 * size (NET_MAX_PREFERRED: no limit), at least one, and at most most of
 * them; total receives their bytes. needOf gives one entry's bytes.
 */
template <typename NeedOf>
size_t PageEnd(size_t start, size_t available, size_t most, DWORD preferred, NeedOf needOf, size_t &total)
{
    size_t limit = preferred == NET_MAX_PREFERRED ? (size_t)-1 : preferred;
    size_t end = start;
    total = 0;
    while (end < available && end - start < most) {
        size_t need = needOf(end);
        if (end > start && total + need > limit)
            break;
        total += need;
        end++;
    }
    return end;
}

NET_API_STATUS GroupInfo(LPCWSTR server, LPCWSTR group, DWORD level, LPBYTE *buffer,
                         NetDirKind kind)
{
    if (!buffer)
        return ERROR_INVALID_PARAMETER;
    *buffer = NULL;
    std::wstring machine;
    NET_API_STATUS rc = ResolveAtLevel(server, level == 0, machine);
    if (rc != NERR_Success)
        return rc;
    std::wstring name = group ? group : L"";
    if (!NetDirGroupExists(machine, kind, name))
        return NERR_GroupNotFound;
    BYTE *block = (BYTE *)Allocate(Align(sizeof(LPWSTR)) + WideBytes(name));
    if (!block)
        return ERROR_NOT_ENOUGH_MEMORY;
    BYTE *cursor = block + Align(sizeof(LPWSTR));
    *(LPWSTR *)block = Place(cursor, name);   /* grpi0_name and lgrpi0_name alike */
    *buffer = block;
    return NERR_Success;
}

/*
 * One page of a member listing. The resume handle keeps the next index in
 * its low half and the number of pages served in its high half; a page is
 * as many entries as fit in the preferred size, at least one.
 */
NET_API_STATUS MemberPage(LPCWSTR server, LPCWSTR group, DWORD level, LPBYTE *buffer,
                          DWORD preferred, LPDWORD entriesRead, LPDWORD totalEntries,
                          PDWORD_PTR resume, NetDirKind kind)
{
    if (!buffer || !entriesRead || !totalEntries)
        return ERROR_INVALID_PARAMETER;
    *buffer = NULL;
    *entriesRead = *totalEntries = 0;
    std::wstring machine;
    NET_API_STATUS rc = ResolveAtLevel(server, level == (kind == NETDIR_LOCAL ? 1u : 0u), machine);
    if (rc != NERR_Success)
        return rc;
    std::vector<std::wstring> members;
    DWORD failPage = 0, failCode = 0;
    if (!NetDirGroupMembers(machine, kind, group ? group : L"", members, failPage, failCode))
        return NERR_GroupNotFound;

    DWORD_PTR handle = resume ? *resume : 0;
    size_t start = (size_t)(handle & 0xFFFFFFFFu);
    DWORD page = (DWORD)((ULONGLONG)handle >> 32) + 1;
    if (failPage != 0 && page == failPage)
        return failCode;
    if (start > members.size())
        start = members.size();

    size_t entrySize = kind == NETDIR_LOCAL ? sizeof(LOCALGROUP_MEMBERS_INFO_1)
                                            : sizeof(GROUP_USERS_INFO_0);
    size_t total;
    size_t end = PageEnd(start, members.size(), (size_t)-1, preferred, [&](size_t i) {
        return entrySize + WideBytes(AccountPart(members[i])) + (kind == NETDIR_LOCAL ? SID_BYTES : 0);
    }, total);

    size_t count = end - start;
    size_t tableBytes = Align(count * entrySize);
    size_t sidBytes = kind == NETDIR_LOCAL ? count * SID_BYTES : 0;
    BYTE *block = (BYTE *)Allocate(tableBytes + sidBytes + total + 8);
    if (!block)
        return ERROR_NOT_ENOUGH_MEMORY;
    /* The kind of each member's account, looked up once per page. */
    std::vector<std::wstring> globals;
    if (kind == NETDIR_LOCAL)
        globals = NetDirGroups(machine, NETDIR_GLOBAL);
    BYTE *sids = block + tableBytes;
    BYTE *cursor = sids + sidBytes;
    for (size_t i = 0; i < count; i++) {
        const std::wstring &member = members[start + i];
        std::wstring account = AccountPart(member);
        if (kind == NETDIR_LOCAL) {
            LOCALGROUP_MEMBERS_INFO_1 *e = (LOCALGROUP_MEMBERS_INFO_1 *)block + i;
            BYTE *sid = sids + i * SID_BYTES;
            BuildSid(sid, DomainPart(member, machine), account);
            e->lgrmi1_sid = (PSID)sid;
            bool group = false;
            for (const std::wstring &g : globals)
                group = group || lstrcmpiW(g.c_str(), account.c_str()) == 0;
            e->lgrmi1_sidusage = group ? SidTypeGroup : SidTypeUser;
            e->lgrmi1_name = Place(cursor, account);
        } else {
            GROUP_USERS_INFO_0 *e = (GROUP_USERS_INFO_0 *)block + i;
            e->grui0_name = Place(cursor, account);
        }
    }
    *buffer = block;
    *entriesRead = (DWORD)count;
    *totalEntries = (DWORD)(members.size() - start);
    if (end < members.size()) {
        if (resume)
            *resume = (DWORD_PTR)(((ULONGLONG)page << 32) | (ULONGLONG)end);
        return ERROR_MORE_DATA;
    }
    if (resume)
        *resume = 0;
    return NERR_Success;
}

/* The display query's continuation index of the entry at a position: an
 * opaque number, as on a server, so that a caller must pass on the one
 * it was given rather than count entries. */
DWORD DisplayNextIndex(size_t position)
{
    return 1000 + 3 * (DWORD)(position + 1);
}

size_t DisplayPosition(DWORD index)
{
    return index < 1003 ? 0 : (size_t)((index - 1000) / 3);
}

/*
 * One page of a machine's groups of one kind, level 0, with the paging of
 * the real calls: as many names as fit in the preferred size (at least
 * one), ERROR_MORE_DATA and a resume handle (the next index) while more
 * follow, the handle back to 0 on the last page.
 */
NET_API_STATUS GroupPage(LPCWSTR server, DWORD level, LPBYTE *buffer, DWORD preferred,
                         LPDWORD entriesRead, LPDWORD totalEntries, PDWORD_PTR resume,
                         NetDirKind kind)
{
    if (!buffer || !entriesRead || !totalEntries)
        return ERROR_INVALID_PARAMETER;
    *buffer = NULL;
    *entriesRead = *totalEntries = 0;
    std::wstring machine;
    NET_API_STATUS rc = ResolveAtLevel(server, level == 0, machine);
    if (rc != NERR_Success)
        return rc;
    std::vector<std::wstring> groups = NetDirGroups(machine, kind);
    size_t start = resume ? (size_t)*resume : 0;
    if (start > groups.size())
        start = groups.size();
    size_t total;
    size_t end = PageEnd(start, groups.size(), (size_t)-1, preferred,
                         [&](size_t i) { return sizeof(LPWSTR) + WideBytes(groups[i]); }, total);
    size_t count = end - start;
    size_t tableBytes = Align(count * sizeof(LPWSTR));
    BYTE *block = (BYTE *)Allocate(tableBytes + total + 8);
    if (!block)
        return ERROR_NOT_ENOUGH_MEMORY;
    BYTE *cursor = block + tableBytes;
    for (size_t i = 0; i < count; i++)
        ((LPWSTR *)block)[i] = Place(cursor, groups[start + i]);   /* lgrpi0_name, grpi0_name */
    *buffer = block;
    *entriesRead = (DWORD)count;
    *totalEntries = (DWORD)(groups.size() - start);
    if (resume)
        *resume = end < groups.size() ? (DWORD_PTR)end : 0;
    return end < groups.size() ? ERROR_MORE_DATA : NERR_Success;
}

} // namespace

extern "C" {

NET_API_STATUS WINAPI NetApiBufferAllocate(DWORD size, LPVOID *buffer)
{
    if (!buffer)
        return ERROR_INVALID_PARAMETER;
    *buffer = Allocate(size);
    return *buffer ? NERR_Success : ERROR_NOT_ENOUGH_MEMORY;
}

NET_API_STATUS WINAPI NetApiBufferFree(LPVOID buffer)
{
    if (!buffer)
        return NERR_Success;
    BufferHeader *h = (BufferHeader *)buffer - 1;
    if (h->magic != BUFFER_MAGIC)
        return ERROR_INVALID_PARAMETER;
    h->magic = 0;
    LocalFree(h);
    InterlockedDecrement(&liveBuffers);
    return NERR_Success;
}

NET_API_STATUS WINAPI NetLocalGroupGetInfo(LPCWSTR server, LPCWSTR group, DWORD level,
                                           LPBYTE *buffer)
{
    return GroupInfo(server, group, level, buffer, NETDIR_LOCAL);
}

NET_API_STATUS WINAPI NetGroupGetInfo(LPCWSTR server, LPCWSTR group, DWORD level, LPBYTE *buffer)
{
    return GroupInfo(server, group, level, buffer, NETDIR_GLOBAL);
}

NET_API_STATUS WINAPI NetLocalGroupGetMembers(LPCWSTR server, LPCWSTR group, DWORD level,
                                              LPBYTE *buffer, DWORD preferred,
                                              LPDWORD entriesRead, LPDWORD totalEntries,
                                              PDWORD_PTR resume)
{
    return MemberPage(server, group, level, buffer, preferred, entriesRead, totalEntries, resume,
                      NETDIR_LOCAL);
}

NET_API_STATUS WINAPI NetGroupGetUsers(LPCWSTR server, LPCWSTR group, DWORD level, LPBYTE *buffer,
                                       DWORD preferred, LPDWORD entriesRead,
                                       LPDWORD totalEntries, PDWORD_PTR resume)
{
    return MemberPage(server, group, level, buffer, preferred, entriesRead, totalEntries, resume,
                      NETDIR_GLOBAL);
}

NET_API_STATUS WINAPI NetLocalGroupEnum(LPCWSTR server, DWORD level, LPBYTE *buffer,
                                        DWORD preferred, LPDWORD entriesRead,
                                        LPDWORD totalEntries, PDWORD_PTR resume)
{
    return GroupPage(server, level, buffer, preferred, entriesRead, totalEntries, resume,
                     NETDIR_LOCAL);
}

NET_API_STATUS WINAPI NetGroupEnum(LPCWSTR server, DWORD level, LPBYTE *buffer, DWORD preferred,
                                   LPDWORD entriesRead, LPDWORD totalEntries, PDWORD_PTR resume)
{
    return GroupPage(server, level, buffer, preferred, entriesRead, totalEntries, resume,
                     NETDIR_GLOBAL);
}

NET_API_STATUS WINAPI NetUserGetInfo(LPCWSTR server, LPCWSTR user, DWORD level, LPBYTE *buffer)
{
    if (!buffer)
        return ERROR_INVALID_PARAMETER;
    *buffer = NULL;
    std::wstring machine;
    NET_API_STATUS rc = ResolveAtLevel(server, level == 10, machine);
    if (rc != NERR_Success)
        return rc;
    std::wstring name = user ? user : L"", full, comment, usrComment;
    if (DWORD delay = NetDirLookupDelay(machine)) {
        NetDirCountDelayedLookup(machine);
        Sleep(delay);
    }
    if (!NetDirUser(machine, name, full, comment, usrComment))
        return NERR_UserNotFound;
    size_t head = Align(sizeof(USER_INFO_10));
    BYTE *block = (BYTE *)Allocate(head + WideBytes(name) + WideBytes(full) + WideBytes(comment) +
                                   WideBytes(usrComment));
    if (!block)
        return ERROR_NOT_ENOUGH_MEMORY;
    USER_INFO_10 *info = (USER_INFO_10 *)block;
    BYTE *cursor = block + head;
    info->usri10_name = Place(cursor, name);
    info->usri10_comment = Place(cursor, comment);
    info->usri10_usr_comment = Place(cursor, usrComment);
    info->usri10_full_name = Place(cursor, full);
    *buffer = block;
    return NERR_Success;
}

/*
 * Users only (level 1), in name order. Index 0 starts at the top, any other
 * is a usri1_next_index handed out before. A call returns at most 100
 * entries and at most what fits in the preferred size (at least one), and
 * ERROR_MORE_DATA while entries remain after them.
 */
NET_API_STATUS WINAPI NetQueryDisplayInformation(LPCWSTR server, DWORD level, DWORD index,
                                                 DWORD requested, DWORD preferred,
                                                 LPDWORD returned, PVOID *buffer)
{
    if (!returned || !buffer)
        return ERROR_INVALID_PARAMETER;
    *buffer = NULL;
    *returned = 0;
    std::wstring machine;
    NET_API_STATUS rc = ResolveAtLevel(server, level == NET_DISPLAY_LEVEL_USER, machine);
    if (rc != NERR_Success)
        return rc;
    std::shared_ptr<const NetDirDisplay> display = NetDirDisplayUsers(machine);
    const std::vector<NetDirDisplayUser> *users = &display->users;
    size_t start = std::min(DisplayPosition(index), users->size());
    if (display->failPage != 0 && start / NET_DISPLAY_PAGE_MAX + 1 == display->failPage)
        return display->failCode;

    size_t most = std::min<size_t>(requested, NET_DISPLAY_PAGE_MAX);
    size_t total;
    size_t end = PageEnd(start, users->size(), most, preferred, [&](size_t i) {
        const NetDirDisplayUser &u = (*users)[i];
        return sizeof(NET_DISPLAY_USER) + WideBytes(u.name) + WideBytes(u.comment) + WideBytes(u.fullName);
    }, total);
    size_t count = end - start;
    if (count > 0) {
        size_t tableBytes = Align(count * sizeof(NET_DISPLAY_USER));
        BYTE *block = (BYTE *)Allocate(tableBytes + total);
        if (!block)
            return ERROR_NOT_ENOUGH_MEMORY;
        BYTE *cursor = block + tableBytes;
        for (size_t i = 0; i < count; i++) {
            const NetDirDisplayUser &u = (*users)[start + i];
            NET_DISPLAY_USER *e = (NET_DISPLAY_USER *)block + i;
            e->usri1_name = Place(cursor, u.name);
            e->usri1_comment = Place(cursor, u.comment);
            e->usri1_flags = 0x0001 | 0x0200;   /* UF_SCRIPT | UF_NORMAL_ACCOUNT */
            e->usri1_full_name = Place(cursor, u.fullName);
            e->usri1_user_id = 1000 + (DWORD)(start + i);   /* a relative id of its own */
            e->usri1_next_index = DisplayNextIndex(start + i);
        }
        *buffer = block;
    }
    *returned = (DWORD)count;
    return end < users->size() ? ERROR_MORE_DATA : NERR_Success;
}

NET_API_STATUS WINAPI NetMessageBufferSend(LPCWSTR server, LPCWSTR recipient, LPCWSTR sender,
                                           LPBYTE text, DWORD length)
{
    if (!recipient || !*recipient || (length && !text) || length % sizeof(wchar_t) != 0)
        return ERROR_INVALID_PARAMETER;
    std::wstring machine;
    NET_API_STATUS rc = ResolveMachine(server, machine);
    if (rc != NERR_Success)
        return rc;
    NetDirMessage m;
    m.server = machine;
    m.to = recipient;
    m.from = sender ? sender : L"";
    m.text.assign((const wchar_t *)text, length / sizeof(wchar_t));
    return NetDirRecordMessage(m) == ERROR_SUCCESS ? NERR_Success : ERROR_GEN_FAILURE;
}

/* Not part of the real API: lets a test see that this stand-in is the one
 * loaded and that every buffer it handed out was released. */
__declspec(dllexport) LONG WINAPI NetDirLiveBuffers(void)
{
    return liveBuffers;
}

}
