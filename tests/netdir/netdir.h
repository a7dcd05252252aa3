/*
 * Stand-in account directory for tests: machines with local groups, global
 * groups and users, kept in the registry under NETDIR_ROOT so that the
 * stand-in netapi32.dll, the netdir-tool and the tests all see one copy.
 *
 *   NETDIR_ROOT\<machine>\Local\<group>   "Members"  REG_MULTI_SZ, server order
 *   NETDIR_ROOT\<machine>\Global\<group>  "Members"  REG_MULTI_SZ
 *        either may carry "FailPage" (1-based) and "FailCode" (DWORD):
 *        that page of the member listing fails with that code
 *   NETDIR_ROOT\<machine>\Users\<user>    "FullName", "Comment", "UsrComment"
 *   NETDIR_ROOT\<machine>              "LookupDelayMs", "LookupsDelayed" (DWORD)
 *   NETDIR_ROOT\Messages\<sender>\<nnnnnnnn>  "Server", "To", "From", "Text"
 *
 * The local machine is the one named by GetComputerName; it always exists.
 * Any other machine exists only when its key does. Every change to a group
 * or user of this machine also bumps a value under HKLM\SAM\SAM (created
 * when missing), so that the registry change notification there fires as it
 * would on Windows; changes on other machines leave it alone, as there.
 */
#ifndef TSLY_NETDIR_H
#define TSLY_NETDIR_H

#include <windows.h>
#include <string>
#include <vector>

#define NETDIR_ROOT     "Software\\TessalyTest\\NetDir"
#define NETDIR_ROOT_W   L"Software\\TessalyTest\\NetDir"
#define NETDIR_SAM_KEY  L"SAM\\SAM"

enum NetDirKind { NETDIR_LOCAL, NETDIR_GLOBAL };

struct NetDirMessage {
    std::wstring server, to, from, text;
};

/* Machine name from a server argument: null, empty or this machine's name
 * (with or without leading backslashes) give this machine's name. */
std::wstring NetDirMachine(LPCWSTR server);
bool NetDirIsLocal(const std::wstring &machine);
bool NetDirMachineExists(const std::wstring &machine);

/* Group queries; false when the group does not exist. */
bool NetDirGroupExists(const std::wstring &machine, NetDirKind kind, const std::wstring &group);
bool NetDirGroupMembers(const std::wstring &machine, NetDirKind kind, const std::wstring &group,
                        std::vector<std::wstring> &members, DWORD &failPage, DWORD &failCode);
bool NetDirUser(const std::wstring &machine, const std::wstring &user, std::wstring &fullName,
                std::wstring &comment, std::wstring &usrComment);

/* Changes; each returns a registry result (0 for success), and a change on
 * this machine also touches HKLM\SAM\SAM. */
LONG NetDirCreateMachine(const std::wstring &machine);
LONG NetDirDeleteMachine(const std::wstring &machine);
LONG NetDirCreateGroup(const std::wstring &machine, NetDirKind kind, const std::wstring &group);
LONG NetDirDeleteGroup(const std::wstring &machine, NetDirKind kind, const std::wstring &group);
LONG NetDirSetMembers(const std::wstring &machine, NetDirKind kind, const std::wstring &group,
                      const std::vector<std::wstring> &members);
LONG NetDirAddMember(const std::wstring &machine, NetDirKind kind, const std::wstring &group,
                     const std::wstring &member);
/* Removes the first member of that name (case-insensitive); ERROR_FILE_NOT_FOUND
 * when there is none. */
LONG NetDirRemoveMember(const std::wstring &machine, NetDirKind kind, const std::wstring &group,
                        const std::wstring &member);
LONG NetDirFailPage(const std::wstring &machine, NetDirKind kind, const std::wstring &group,
                    DWORD page, DWORD code);
LONG NetDirSetUser(const std::wstring &machine, const std::wstring &user,
                   const std::wstring &fullName);
LONG NetDirDeleteUser(const std::wstring &machine, const std::wstring &user);
void NetDirTouchSam(void);

/* Slow full-name lookups: with "LookupDelayMs" (DWORD) on the machine's key,
 * NetUserGetInfo on that machine first counts the call in "LookupsDelayed"
 * and then waits that long (0 ends it). Touches no SAM key. */
LONG  NetDirSetLookupDelay(const std::wstring &machine, DWORD ms);
DWORD NetDirLookupDelay(const std::wstring &machine);
DWORD NetDirLookupsDelayed(const std::wstring &machine);
void  NetDirCountDelayedLookup(const std::wstring &machine);

/* Names of the groups of one kind, in registry order. */
std::vector<std::wstring> NetDirGroups(const std::wstring &machine, NetDirKind kind);
std::vector<std::wstring> NetDirUsers(const std::wstring &machine);

/* Recorded pop-up messages of one sender, in the order they were sent. */
LONG NetDirRecordMessage(const NetDirMessage &message);
std::vector<NetDirMessage> NetDirMessages(const std::wstring &sender);
void NetDirClearMessages(const std::wstring &sender);

/* ANSI <-> wide in the ANSI code page, for tests and the tool. */
std::wstring NetDirWide(const std::string &text);
std::string NetDirAnsi(const std::wstring &text);

#endif
