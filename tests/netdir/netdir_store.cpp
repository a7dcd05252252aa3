/* The stand-in directory's data in the registry; see netdir.h. */
#include "netdir.h"

#include <cstdio>

namespace {

// Keeps machines, groups, users and recorded messages as registry keys under HKEY_LOCAL_MACHINE,
// so separate processes share one state and nothing is cached in memory. Small helpers build the
// paths and read or write single values; the public functions combine them, opening and closing
// the key they need within the same call. Member edits read the whole list, change it in memory
// and write it back through NetDirSetMembers. Changes to groups and users finish by calling
// TouchSamFor, which bumps a counter in the SAM key when the machine is this one. Failure pages,
// lookup delays and messages leave that counter alone.
const wchar_t *KindKey(NetDirKind kind)
{
    return kind == NETDIR_LOCAL ? L"Local" : L"Global";
}

std::wstring MachineKey(const std::wstring &machine)
{
    return std::wstring(NETDIR_ROOT_W) + L"\\" + machine;
}

std::wstring GroupKey(const std::wstring &machine, NetDirKind kind, const std::wstring &group)
{
    return MachineKey(machine) + L"\\" + KindKey(kind) + L"\\" + group;
}

// Any failure to open counts as absence, so a key that exists but denies read access is reported
// as missing too.
bool KeyExists(const std::wstring &path)
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// A missing value, a value of another type and a failed read all come back as an empty string, so
// callers can't tell them from a stored empty text.
std::wstring ReadString(HKEY key, const wchar_t *name)
{
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, name, NULL, &type, NULL, &size) != ERROR_SUCCESS || type != REG_SZ)
        return L"";
    // One character more than the stored size, because registry strings need not end in a null.
    // "abc" stored with its null is 8 bytes, giving 5 characters here; the resize below then cuts
    // the text back to 3.
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(key, name, NULL, &type, (BYTE *)&text[0], &size) != ERROR_SUCCESS)
        return L"";
    text.resize(wcsnlen(text.c_str(), text.size()));
    return text;
}

// Zero stands for a missing value, a wrong type or a failed read. The callers rely on this: a
// group without FailPage reads as page 0, and a counter that was never written starts from 0.
DWORD ReadDword(HKEY key, const wchar_t *name)
{
    DWORD value = 0, size = sizeof value, type = 0;
    if (RegQueryValueExW(key, name, NULL, &type, (BYTE *)&value, &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
        return 0;
    return value;
}

// The size is in bytes and includes the terminating null: "ab" is written as 6 bytes.
LONG WriteString(HKEY key, const wchar_t *name, const std::wstring &text)
{
    return RegSetValueExW(key, name, 0, REG_SZ, (const BYTE *)text.c_str(),
                          (DWORD)((text.size() + 1) * sizeof(wchar_t)));
}

// Opens the key when it exists and otherwise creates it along with any missing parents, leaving
// existing values as they are. On success the caller owns the handle and must close it.
LONG CreateKey(const std::wstring &path, HKEY *key)
{
    return RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, NULL, 0,
                           KEY_READ | KEY_WRITE, NULL, key, NULL);
}

std::vector<std::wstring> SubKeys(const std::wstring &path)
{
    std::vector<std::wstring> out;
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return out;
    // Registry key names are at most 255 characters, so 256 leaves room for the null.
    wchar_t name[256];
    for (DWORD i = 0;; i++) {
        // Must be reset on every round, since the call overwrites it with the length of the name
        // just returned. Left alone, a short name would make the next longer one fail and end the
        // listing early.
        DWORD chars = 256;
        if (RegEnumKeyExW(key, i, name, &chars, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
            break;
        out.push_back(name);
    }
    RegCloseKey(key);
    return out;
}

} // namespace

std::wstring NetDirWide(const std::string &text)
{
    if (text.empty())
        return L"";
    // The first call only measures. Passing the explicit length keeps the terminating null out of
    // the count, so the result has exactly the converted characters; a length of 0 would be an
    // error, which is why empty text returns earlier.
    int n = MultiByteToWideChar(CP_ACP, 0, text.data(), (int)text.size(), NULL, 0);
    std::wstring out(n, L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), (int)text.size(), &out[0], n);
    return out;
}

std::string NetDirAnsi(const std::wstring &text)
{
    if (text.empty())
        return "";
    int n = WideCharToMultiByte(CP_ACP, 0, text.data(), (int)text.size(), NULL, 0, NULL, NULL);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), (int)text.size(), &out[0], n, NULL, NULL);
    return out;
}

static std::wstring LocalName()
{
    // Starts out empty, so a failed GetComputerNameW yields an empty name instead of stray data.
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 2] = L"";
    DWORD chars = MAX_COMPUTERNAME_LENGTH + 1;
    GetComputerNameW(name, &chars);
    return name;
}

std::wstring NetDirMachine(LPCWSTR server)
{
    if (!server || !*server)
        return LocalName();
    while (*server == L'\\')
        server++;
    std::wstring name = server;
    // Returns the system's own spelling whatever case the caller used, so "\\MYPC" and "mypc" both
    // give the same string on a machine called MYPC.
    if (lstrcmpiW(name.c_str(), LocalName().c_str()) == 0)
        return LocalName();
    return name;
}

bool NetDirIsLocal(const std::wstring &machine)
{
    return lstrcmpiW(machine.c_str(), LocalName().c_str()) == 0;
}

bool NetDirMachineExists(const std::wstring &machine)
{
    // This machine counts as existing even before anything is stored for it, or after its key has
    // been deleted.
    return NetDirIsLocal(machine) || KeyExists(MachineKey(machine));
}

bool NetDirGroupExists(const std::wstring &machine, NetDirKind kind, const std::wstring &group)
{
    return !group.empty() && KeyExists(GroupKey(machine, kind, group));
}

bool NetDirGroupMembers(const std::wstring &machine, NetDirKind kind, const std::wstring &group,
                        std::vector<std::wstring> &members, DWORD &failPage, DWORD &failCode)
{
    // The outputs are reset before the group is looked up, so a false return leaves an empty list
    // and zeros, not leftovers from an earlier call. A group without a Members value is still
    // found, with no members.
    members.clear();
    failPage = failCode = 0;
    HKEY key;
    if (group.empty() || RegOpenKeyExW(HKEY_LOCAL_MACHINE, GroupKey(machine, kind, group).c_str(),
                                       0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, L"Members", NULL, &type, NULL, &size) == ERROR_SUCCESS &&
        type == REG_MULTI_SZ && size > 0) {
        // Two spare zero characters guarantee that the list ends even if the stored data lacks its
        // final nulls.
        std::vector<wchar_t> data(size / sizeof(wchar_t) + 2, L'\0');
        if (RegQueryValueExW(key, L"Members", NULL, &type, (BYTE *)data.data(), &size) ==
            ERROR_SUCCESS) {
            // Each step skips one string and its null, and an empty string ends the list. For "A",
            // "Bob" the data is A, null, Bob, null, null: p goes from index 0 to 2 to 6, where it
            // stops.
            for (const wchar_t *p = data.data(); *p; p += wcslen(p) + 1)
                members.push_back(p);
        }
    }
    failPage = ReadDword(key, L"FailPage");
    failCode = ReadDword(key, L"FailCode");
    RegCloseKey(key);
    return true;
}

// Returns false without touching the three strings when the user is missing. Once the key opens
// the result is true, and absent values simply read as empty.
bool NetDirUser(const std::wstring &machine, const std::wstring &user, std::wstring &fullName,
                std::wstring &comment, std::wstring &usrComment)
{
    HKEY key;
    if (user.empty() || RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                                      (MachineKey(machine) + L"\\Users\\" + user).c_str(), 0,
                                      KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    fullName = ReadString(key, L"FullName");
    comment = ReadString(key, L"Comment");
    usrComment = ReadString(key, L"UsrComment");
    RegCloseKey(key);
    return true;
}

void NetDirTouchSam(void)
{
    HKEY key;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, NETDIR_SAM_KEY, 0, NULL, 0, KEY_READ | KEY_WRITE,
                        NULL, &key, NULL) != ERROR_SUCCESS)
        return;
    /* Wine fires no notification for a write of the same data: always change it. */
    DWORD serial = ReadDword(key, L"NetDirSerial") + 1;
    RegSetValueExW(key, L"NetDirSerial", 0, REG_DWORD, (const BYTE *)&serial, sizeof serial);
    RegCloseKey(key);
}

/* Only this machine's own accounts live in its SAM key. */
static void TouchSamFor(const std::wstring &machine)
{
    // The group and user changes call this whatever their registry result was, so a notification
    // does not prove that the change succeeded.
    if (NetDirIsLocal(machine))
        NetDirTouchSam();
}

// Succeeds as well when the machine already exists, and leaves its groups and users in place.
LONG NetDirCreateMachine(const std::wstring &machine)
{
    HKEY key;
    LONG rc = CreateKey(MachineKey(machine), &key);
    if (rc == ERROR_SUCCESS)
        RegCloseKey(key);
    return rc;
}

LONG NetDirDeleteMachine(const std::wstring &machine)
{
    // Removes the whole tree, so the machine's lookup delay and counter go along with its groups
    // and users.
    LONG rc = RegDeleteTreeW(HKEY_LOCAL_MACHINE, MachineKey(machine).c_str());
    TouchSamFor(machine);
    return rc;
}

LONG NetDirCreateGroup(const std::wstring &machine, NetDirKind kind, const std::wstring &group)
{
    // A backslash separates registry keys: "A\B" would create a group A with a subkey B instead of
    // one group of that name.
    if (group.empty() || group.find(L'\\') != std::wstring::npos)
        return ERROR_INVALID_NAME;
    HKEY key;
    LONG rc = CreateKey(GroupKey(machine, kind, group), &key);
    if (rc == ERROR_SUCCESS)
        RegCloseKey(key);
    TouchSamFor(machine);
    return rc;
}

LONG NetDirDeleteGroup(const std::wstring &machine, NetDirKind kind, const std::wstring &group)
{
    // With an empty name the path would end at the Local or Global key itself, the parent of all
    // groups of that kind.
    if (group.empty())
        return ERROR_INVALID_NAME;
    LONG rc = RegDeleteTreeW(HKEY_LOCAL_MACHINE, GroupKey(machine, kind, group).c_str());
    TouchSamFor(machine);
    return rc;
}

// Replaces the whole list, and creates the group if it is missing. FailPage and FailCode are
// separate values and survive. The list is checked in full before the key is opened, so a bad name
// leaves the stored members untouched.
LONG NetDirSetMembers(const std::wstring &machine, NetDirKind kind, const std::wstring &group,
                      const std::vector<std::wstring> &members)
{
    if (group.empty() || group.find(L'\\') != std::wstring::npos)
        return ERROR_INVALID_NAME;
    std::wstring data;
    for (const std::wstring &m : members) {
        if (m.empty())
            return ERROR_INVALID_NAME;   /* an empty string would end the list */
        data += m;
        data += L'\0';
    }
    // The extra null closes the list. "A", "Bob" becomes 7 characters, written as 14 bytes; an
    // empty list is a single null, which reads back as no members.
    data += L'\0';
    HKEY key;
    LONG rc = CreateKey(GroupKey(machine, kind, group), &key);
    if (rc == ERROR_SUCCESS) {
        rc = RegSetValueExW(key, L"Members", 0, REG_MULTI_SZ, (const BYTE *)data.data(),
                            (DWORD)(data.size() * sizeof(wchar_t)));
        RegCloseKey(key);
    }
    TouchSamFor(machine);
    return rc;
}

LONG NetDirAddMember(const std::wstring &machine, NetDirKind kind, const std::wstring &group,
                     const std::wstring &member)
{
    std::vector<std::wstring> members;
    DWORD page, code;
    // Checked first because NetDirSetMembers would create a missing group. The page and code are
    // read only to satisfy the call.
    if (!NetDirGroupMembers(machine, kind, group, members, page, code))
        return ERROR_FILE_NOT_FOUND;
    // Appends at the end, which keeps the stored order, and does not look for duplicates. An empty
    // member is turned down by NetDirSetMembers.
    members.push_back(member);
    return NetDirSetMembers(machine, kind, group, members);
}

LONG NetDirRemoveMember(const std::wstring &machine, NetDirKind kind, const std::wstring &group,
                        const std::wstring &member)
{
    std::vector<std::wstring> members;
    DWORD page, code;
    if (!NetDirGroupMembers(machine, kind, group, members, page, code))
        return ERROR_FILE_NOT_FOUND;
    for (size_t i = 0; i < members.size(); i++) {
        if (lstrcmpiW(members[i].c_str(), member.c_str()) == 0) {
            // Returning straight after the erase limits the removal to one entry: taking "BOB" out
            // of "Bob", "Ann", "bob" leaves "Ann", "bob".
            members.erase(members.begin() + (long)i);
            return NetDirSetMembers(machine, kind, group, members);
        }
    }
    return ERROR_FILE_NOT_FOUND;
}

LONG NetDirFailPage(const std::wstring &machine, NetDirKind kind, const std::wstring &group,
                    DWORD page, DWORD code)
{
    HKEY key;
    // CreateKey below would make a missing group, so its existence is tested first.
    if (!NetDirGroupExists(machine, kind, group))
        return ERROR_FILE_NOT_FOUND;
    LONG rc = CreateKey(GroupKey(machine, kind, group), &key);
    if (rc == ERROR_SUCCESS) {
        rc = RegSetValueExW(key, L"FailPage", 0, REG_DWORD, (const BYTE *)&page, sizeof page);
        if (rc == ERROR_SUCCESS)
            rc = RegSetValueExW(key, L"FailCode", 0, REG_DWORD, (const BYTE *)&code, sizeof code);
        RegCloseKey(key);
    }
    return rc;
}

LONG NetDirSetUser(const std::wstring &machine, const std::wstring &user,
                   const std::wstring &fullName)
{
    if (user.empty() || user.find(L'\\') != std::wstring::npos)
        return ERROR_INVALID_NAME;
    HKEY key;
    LONG rc = CreateKey(MachineKey(machine) + L"\\Users\\" + user, &key);
    if (rc == ERROR_SUCCESS) {
        // Only the full name is written, so a user that already exists keeps its Comment and
        // UsrComment.
        rc = WriteString(key, L"FullName", fullName);
        RegCloseKey(key);
    }
    TouchSamFor(machine);
    return rc;
}

LONG NetDirDeleteUser(const std::wstring &machine, const std::wstring &user)
{
    if (user.empty())
        return ERROR_INVALID_NAME;
    LONG rc = RegDeleteTreeW(HKEY_LOCAL_MACHINE, (MachineKey(machine) + L"\\Users\\" + user).c_str());
    TouchSamFor(machine);
    return rc;
}

// Also restarts the counter, so LookupsDelayed counts from the latest setting. CreateKey makes the
// machine's key when needed, and from then on NetDirMachineExists reports that machine as present.
LONG NetDirSetLookupDelay(const std::wstring &machine, DWORD ms)
{
    HKEY key;
    LONG rc = CreateKey(MachineKey(machine), &key);
    if (rc == ERROR_SUCCESS) {
        DWORD none = 0;
        rc = RegSetValueExW(key, L"LookupDelayMs", 0, REG_DWORD, (const BYTE *)&ms, sizeof ms);
        if (rc == ERROR_SUCCESS)
            rc = RegSetValueExW(key, L"LookupsDelayed", 0, REG_DWORD, (const BYTE *)&none, sizeof none);
        RegCloseKey(key);
    }
    return rc;
}

// A machine without a key reads as 0, which means no delay and no delayed lookups.
static DWORD MachineDword(const std::wstring &machine, const wchar_t *name)
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, MachineKey(machine).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return 0;
    DWORD value = ReadDword(key, name);
    RegCloseKey(key);
    return value;
}

DWORD NetDirLookupDelay(const std::wstring &machine)
{
    return MachineDword(machine, L"LookupDelayMs");
}

DWORD NetDirLookupsDelayed(const std::wstring &machine)
{
    return MachineDword(machine, L"LookupsDelayed");
}

void NetDirCountDelayedLookup(const std::wstring &machine)
{
    HKEY key;
    if (CreateKey(MachineKey(machine), &key) != ERROR_SUCCESS)
        return;
    DWORD n = ReadDword(key, L"LookupsDelayed") + 1;
    RegSetValueExW(key, L"LookupsDelayed", 0, REG_DWORD, (const BYTE *)&n, sizeof n);
    RegCloseKey(key);
}

// An unknown machine gives an empty list, the same as one without groups of this kind.
std::vector<std::wstring> NetDirGroups(const std::wstring &machine, NetDirKind kind)
{
    return SubKeys(MachineKey(machine) + L"\\" + KindKey(kind));
}

std::vector<std::wstring> NetDirUsers(const std::wstring &machine)
{
    return SubKeys(MachineKey(machine) + L"\\Users");
}

static std::wstring MessagesKey(const std::wstring &sender)
{
    // An empty sender is filed under "-". Without it the path would end at the Messages key, and
    // clearing that sender would delete the messages of all the others.
    return std::wstring(NETDIR_ROOT_W) + L"\\Messages\\" + (sender.empty() ? L"-" : sender);
}

LONG NetDirRecordMessage(const NetDirMessage &message)
{
    HKEY parent, key;
    LONG rc = CreateKey(MessagesKey(message.from), &parent);
    if (rc != ERROR_SUCCESS)
        return rc;
    // The number of messages already stored becomes the next name: with 00000000 to 00000002
    // present, the new one is 00000003. This holds because messages are removed only as a sender's
    // whole set; deleting a single one would make a later name collide with an existing key. The
    // zero padding makes text order match numeric order.
    DWORD count = 0;
    RegQueryInfoKeyW(parent, NULL, NULL, NULL, &count, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
    wchar_t name[16];
    swprintf(name, 16, L"%08lu", (unsigned long)count);
    rc = RegCreateKeyExW(parent, name, 0, NULL, 0, KEY_WRITE, NULL, &key, NULL);
    if (rc == ERROR_SUCCESS) {
        WriteString(key, L"Server", message.server);
        WriteString(key, L"To", message.to);
        WriteString(key, L"From", message.from);
        rc = WriteString(key, L"Text", message.text);
        RegCloseKey(key);
    }
    RegCloseKey(parent);
    return rc;
}

std::vector<NetDirMessage> NetDirMessages(const std::wstring &sender)
{
    std::vector<NetDirMessage> out;
    std::wstring base = MessagesKey(sender);
    for (const std::wstring &name : SubKeys(base)) {   /* names sort in send order */
        HKEY key;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (base + L"\\" + name).c_str(), 0, KEY_READ, &key) !=
            ERROR_SUCCESS)
            continue;
        NetDirMessage m;
        m.server = ReadString(key, L"Server");
        m.to = ReadString(key, L"To");
        m.from = ReadString(key, L"From");
        m.text = ReadString(key, L"Text");
        RegCloseKey(key);
        out.push_back(m);
    }
    return out;
}

// Removes the sender's key with everything below it, so numbering starts at 00000000 again with
// the next message.
void NetDirClearMessages(const std::wstring &sender)
{
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, MessagesKey(sender).c_str());
}
