/* Substitutes of a few imported functions for the monitor's tests; see loopcap.h. */
#include "loopcap.h"

#include <sddl.h>
#include <cstdio>

namespace {

/* A slim lock, not std::mutex: the threads library may itself call the
 * functions substituted here. */
SRWLOCK lock = SRWLOCK_INIT;
// Holds the lock for its scope. A slim lock cannot be taken twice by one thread, so nothing under
// a Guard may call LogCall or another function that takes one.
struct Guard {
    Guard() { AcquireSRWLockExclusive(&lock); }
    ~Guard() { ReleaseSRWLockExclusive(&lock); }
};
// Zero means that no log is running; Windows gives no thread the id 0.
DWORD logThread = 0;
std::vector<std::string> callLog;
std::vector<BeepCall> beeps;
std::string failOpenPath;
LONG failOpenCode = 0;
std::string failDeleteName;
LONG failDeleteCode = 0;
int failDeleteTimes = 0;
std::vector<EventCreation> creations;
int failStartupCode = 0;
DWORD failThreadCode = 0;
DWORD lastThreadId = 0;
std::function<void(HANDLE)> setEventHook;

// Keeps only lines from the thread that called CallLogStart, so calls made by other threads cannot
// mix into the order a test compares.
void LogCall(const std::string &line)
{
    Guard g;
    if (logThread && GetCurrentThreadId() == logThread)
        callLog.push_back(line);
}

// Loads the module when the process does not have it yet. That reference is never given back, so
// the addresses kept in the substitutes' statics stay valid.
FARPROC Real(const char *module, const char *name)
{
    HMODULE m = GetModuleHandleA(module);
    if (!m)
        m = LoadLibraryA(module);
    return GetProcAddress(m, name);
}

template <typename F> F RealOf(const char *module, const char *name)
{
    return (F)(void *)Real(module, name);
}

// Gives "?" when the SID cannot be converted. The system allocates the text, which is why it is
// copied and then freed with LocalFree.
std::string SidText(PSID sid)
{
    char *text = NULL;
    std::string out = "?";
    if (ConvertSidToStringSidA(sid, &text)) {
        out = text;
        LocalFree(text);
    }
    return out;
}

} // namespace

void SetEventHook(std::function<void(HANDLE)> hook)
{
    setEventHook = hook;
}

std::string HandleText(HANDLE h)
{
    char text[32];
    snprintf(text, sizeof text, "%p", (void *)h);
    return text;
}

extern "C" {

static BOOL WINAPI CapSetEvent(HANDLE h)
{
    LogCall("SetEvent " + HandleText(h));
    // Runs before the real call and without the lock: the event is not yet set by this call, and
    // the hook may itself use functions that are logged here.
    if (setEventHook)
        setEventHook(h);
    using Fn = BOOL(WINAPI *)(HANDLE);
    static Fn real = NULL;   /* no guarded static: a guard may call back in here */
    if (!real)
        real = RealOf<BOOL(WINAPI *)(HANDLE)>("kernel32.dll", "SetEvent");
    return real(h);
}

static void WINAPI CapSleep(DWORD ms)
{
    LogCall("Sleep " + std::to_string(ms));
    using Fn = void(WINAPI *)(DWORD);
    static Fn real = NULL;   /* no guarded static: a guard may call back in here */
    if (!real)
        real = RealOf<void(WINAPI *)(DWORD)>("kernel32.dll", "Sleep");
    // The pause really happens; only the request is logged.
    real(ms);
}

static BOOL WINAPI CapFreeLibrary(HMODULE m)
{
    char name[MAX_PATH] = "";
    // The name has to be read before the real call, after which the module may be gone. It is
    // logged without its directory and in lower case: "C:\Dir\Some.DLL" gives "FreeLibrary
    // some.dll".
    GetModuleFileNameA(m, name, sizeof name);
    const char *base = strrchr(name, '\\');
    std::string text = base ? base + 1 : name;
    for (char &c : text)
        c = (char)tolower((unsigned char)c);
    LogCall("FreeLibrary " + text);
    using Fn = BOOL(WINAPI *)(HMODULE);
    static Fn real = NULL;   /* no guarded static: a guard may call back in here */
    if (!real)
        real = RealOf<BOOL(WINAPI *)(HMODULE)>("kernel32.dll", "FreeLibrary");
    return real(m);
}

static int WINAPI CapWSACleanup(void)
{
    LogCall("WSACleanup");
    using Fn = int(WINAPI *)(void);
    static Fn real = NULL;   /* no guarded static: a guard may call back in here */
    if (!real)
        real = RealOf<int(WINAPI *)(void)>("wsock32.dll", "WSACleanup");
    return real();
}

// Makes no sound and always reports success. Calls from every thread are kept, whether or not a
// log is running.
static BOOL WINAPI CapBeep(DWORD frequency, DWORD duration)
{
    Guard g;
    beeps.push_back({ frequency, duration });
    return TRUE;
}

static LONG WINAPI CapRegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type,
                                     const BYTE *data, DWORD size)
{
    std::string shown;
    // Text is shown in quotes without its closing NUL: 3 bytes "On\0" show as "On", and text
    // stored without a NUL is shown whole. The size test keeps an empty value from reading before
    // its data. A four-byte REG_DWORD of 25 under the name Port logs as "RegSetValueExA Port 4
    // 25", the 4 being the type; the rest show only their size.
    if (type == REG_SZ && data)
        shown = "\"" + std::string((const char *)data, size && data[size - 1] == 0 ? size - 1 : size) + "\"";
    else if (type == REG_DWORD && data && size == 4)
        shown = std::to_string(*(const DWORD *)data);
    else
        shown = std::to_string(size) + " bytes";
    LogCall("RegSetValueExA " + std::string(name ? name : "") + " " + std::to_string(type) + " " + shown);
    using Fn = LONG(WINAPI *)(HKEY, LPCSTR, DWORD, DWORD, const BYTE *, DWORD);
    static Fn real = NULL;   /* no guarded static: a guard may call back in here */
    if (!real)
        real = RealOf<LONG(WINAPI *)(HKEY, LPCSTR, DWORD, DWORD, const BYTE *, DWORD)>("advapi32.dll", "RegSetValueExA");
    return real(key, name, reserved, type, data, size);
}

static LONG WINAPI CapRegDeleteValueA(HKEY key, LPCSTR name)
{
    // Logged before the failure test, so refused attempts appear in the log too and a test can
    // count retries.
    LogCall("RegDeleteValueA " + std::string(name ? name : ""));
    {
        Guard g;
        // Names are compared without regard to case, as the registry does, and the key is not
        // looked at. With a count of 2 the first two matching calls fail and the third reaches the
        // registry.
        if (failDeleteCode && failDeleteTimes > 0 && name &&
            lstrcmpiA(name, failDeleteName.c_str()) == 0) {
            failDeleteTimes--;
            return failDeleteCode;
        }
    }
    using Fn = LONG(WINAPI *)(HKEY, LPCSTR);
    static Fn real = NULL;   /* no guarded static: a guard may call back in here */
    if (!real)
        real = RealOf<LONG(WINAPI *)(HKEY, LPCSTR)>("advapi32.dll", "RegDeleteValueA");
    return real(key, name);
}

static LONG WINAPI CapRegOpenKeyExA(HKEY root, LPCSTR path, DWORD options, REGSAM access, PHKEY key)
{
    {
        Guard g;
        // Only an open directly under HKEY_LOCAL_MACHINE with the whole path equal, case aside, is
        // refused. The same key reached by a shorter path from another open key passes.
        if (failOpenCode && root == HKEY_LOCAL_MACHINE && path &&
            lstrcmpiA(path, failOpenPath.c_str()) == 0) {
            if (key)
                *key = NULL;
            return failOpenCode;
        }
    }
    using Fn = LONG(WINAPI *)(HKEY, LPCSTR, DWORD, REGSAM, PHKEY);
    static Fn real = NULL;   /* no guarded static: a guard may call back in here */
    if (!real)
        real = RealOf<LONG(WINAPI *)(HKEY, LPCSTR, DWORD, REGSAM, PHKEY)>("advapi32.dll", "RegOpenKeyExA");
    return real(root, path, options, access, key);
}

static HANDLE WINAPI CapCreateEventA(LPSECURITY_ATTRIBUTES sa, BOOL manual, BOOL initial, LPCSTR name)
{
    using Fn = HANDLE(WINAPI *)(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCSTR);
    static Fn real = NULL;   /* no guarded static: a guard may call back in here */
    if (!real)
        real = RealOf<HANDLE(WINAPI *)(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCSTR)>("kernel32.dll", "CreateEventA");
    // Events without a name are created but not recorded, so the list holds only the named ones.
    if (!name)
        return real(sa, manual, initial, name);

    EventCreation e;
    e.name = name;
    e.manualReset = manual;
    e.initialState = initial;
    e.hasAttributes = sa != NULL;
    e.inheritHandle = sa ? sa->bInheritHandle : FALSE;
    e.daclPresent = e.daclNull = false;
    // The descriptor is read out into plain values here, because the caller may free it once the
    // event exists.
    if (sa && sa->lpSecurityDescriptor) {
        BOOL present = FALSE, defaulted = FALSE;
        PACL acl = NULL;
        if (GetSecurityDescriptorDacl(sa->lpSecurityDescriptor, &present, &acl, &defaulted)) {
            e.daclPresent = present != FALSE;
            // A DACL that is present but null lets everyone in, while one with no entries lets
            // nobody in. The second case shows as daclNull false with an empty list of entries.
            e.daclNull = present && !acl;
            for (DWORD i = 0; acl && i < acl->AceCount; i++) {
                ACE_HEADER *header = NULL;
                if (!GetAce(acl, i, (void **)&header))
                    break;
                CapturedAce ace = { header->AceType, header->AceFlags, 0, "" };
                // Allowed and denied entries share one layout, so a single cast serves both. Other
                // types may be laid out differently; they are kept with type and flags, a zero
                // mask and no SID.
                if (header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_DENIED_ACE_TYPE) {
                    ACCESS_ALLOWED_ACE *allowed = (ACCESS_ALLOWED_ACE *)header;
                    ace.mask = allowed->Mask;
                    ace.sid = SidText(&allowed->SidStart);
                }
                e.aces.push_back(ace);
            }
        }
    }
    e.result = real(sa, manual, initial, name);
    // CreateEvent reports an existing name through the last error, ERROR_ALREADY_EXISTS, along
    // with a valid handle. Recording the creation could overwrite that code, so it is saved here
    // and put back before the return.
    DWORD error = GetLastError();
    {
        Guard g;
        creations.push_back(e);
    }
    SetLastError(error);
    return e.result;
}

static BOOL WINAPI CapSetFileSecurityA(LPCSTR path, SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR sd)
{
    LogCall("SetFileSecurityA " + std::string(path ? path : ""));
    using Fn = BOOL(WINAPI *)(LPCSTR, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR);
    static Fn real = NULL;   /* no guarded static: a guard may call back in here */
    if (!real)
        real = RealOf<BOOL(WINAPI *)(LPCSTR, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR)>("advapi32.dll", "SetFileSecurityA");
    return real(path, what, sd);
}

static HANDLE WINAPI CapCreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                                    DWORD disposition, DWORD flags, HANDLE templateFile)
{
    LogCall("CreateFileA " + std::string(path ? path : ""));
    using Fn = HANDLE(WINAPI *)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
    static Fn real = NULL;
    if (!real)
        real = RealOf<Fn>("kernel32.dll", "CreateFileA");
    return real(path, access, share, sa, disposition, flags, templateFile);
}

static int WINAPI CapWSAStartup(WORD version, void *data)
{
    {
        Guard g;
        // The code is returned directly, as WSAStartup does, and not through the last error. It
        // stays in force for every call until it is set back to 0.
        if (failStartupCode)
            return failStartupCode;
    }
    using Fn = int(WINAPI *)(WORD, void *);
    static Fn real = NULL;
    if (!real)
        real = RealOf<Fn>("wsock32.dll", "WSAStartup");
    return real(version, data);
}

static HANDLE WINAPI CapCreateThread(LPSECURITY_ATTRIBUTES sa, SIZE_T stack, LPTHREAD_START_ROUTINE start,
                                     LPVOID parameter, DWORD flags, LPDWORD id)
{
    {
        Guard g;
        // Unlike a failure that is used up once, this one lasts until FailCreateThread(0).
        if (failThreadCode) {
            SetLastError(failThreadCode);
            return NULL;
        }
    }
    using Fn = HANDLE(WINAPI *)(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD, LPDWORD);
    static Fn real = NULL;
    if (!real)
        real = RealOf<Fn>("kernel32.dll", "CreateThread");
    DWORD ownId = 0;
    // The caller's own place for the id is used when there is one; otherwise the local takes it,
    // so the id is known either way.
    HANDLE thread = real(sa, stack, start, parameter, flags, id ? id : &ownId);
    DWORD error = GetLastError();
    if (thread) {
        Guard g;
        // Stored only after the creation, when the new thread may already be running.
        // LastThreadCreated is therefore to be read once the creating call has returned, not from
        // the new thread.
        lastThreadId = id ? *id : ownId;
    }
    SetLastError(error);
    return thread;
}

// Imported calls go through these pointers, so defining them sends the calls of code linked into
// this executable to the substitutes. C linkage keeps the names exactly as the linker looks for
// them. Real asks the modules themselves for the addresses and so does not come back here.
void *__imp_CreateFileA = (void *)CapCreateFileA;
void *__imp_CreateThread = (void *)CapCreateThread;
void *__imp_WSAStartup = (void *)CapWSAStartup;
void *__imp_SetFileSecurityA = (void *)CapSetFileSecurityA;
void *__imp_SetEvent = (void *)CapSetEvent;
void *__imp_Sleep = (void *)CapSleep;
void *__imp_FreeLibrary = (void *)CapFreeLibrary;
void *__imp_WSACleanup = (void *)CapWSACleanup;
void *__imp_Beep = (void *)CapBeep;
void *__imp_RegSetValueExA = (void *)CapRegSetValueExA;
void *__imp_RegDeleteValueA = (void *)CapRegDeleteValueA;
void *__imp_RegOpenKeyExA = (void *)CapRegOpenKeyExA;
void *__imp_CreateEventA = (void *)CapCreateEventA;

}

// Must be called on the thread whose calls are wanted, since its id selects what is logged. Lines
// of an earlier log are dropped.
void CallLogStart()
{
    Guard g;
    callLog.clear();
    logThread = GetCurrentThreadId();
}

// Ends the logging and returns a copy; the lines themselves stay until the next start.
std::vector<std::string> CallLogStop()
{
    Guard g;
    logThread = 0;
    return callLog;
}

std::vector<BeepCall> BeepCalls()
{
    Guard g;
    return beeps;
}

void BeepReset()
{
    Guard g;
    beeps.clear();
}

void FailRegOpen(const std::string &path, LONG code)
{
    Guard g;
    failOpenPath = path;
    // An empty path switches the failure off, whatever code comes with it; otherwise it holds for
    // every matching open.
    failOpenCode = path.empty() ? 0 : code;
}

void FailRegDeleteValue(const std::string &name, LONG code, int times)
{
    Guard g;
    failDeleteName = name;
    failDeleteCode = name.empty() ? 0 : code;
    // Counts down with each refused call. At 0 later deletions pass, even though name and code are
    // still set.
    failDeleteTimes = times;
}

std::vector<EventCreation> EventCreations()
{
    Guard g;
    return creations;
}

// Creations pile up across tests, from all threads, until this is called.
void EventCreationsReset()
{
    Guard g;
    creations.clear();
}

void FailWSAStartup(int code)
{
    Guard g;
    failStartupCode = code;
}

DWORD LastThreadCreated()
{
    Guard g;
    return lastThreadId;
}

void FailCreateThread(DWORD code)
{
    Guard g;
    failThreadCode = code;
}
