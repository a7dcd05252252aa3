/* Substitute of SetFileSecurityA, defined through its import symbol; see
 * test_cache_dacl.h. */
#include "test_cache_dacl.h"

#include <mutex>
#include <sddl.h>

namespace {

// Guards the list of calls, which the substitute fills and the two functions at the end read or
// empty.
std::mutex lock;
std::vector<CapturedSecurity> calls;

// A SID that cannot be converted becomes "?", which no expected SID equals. The system allocates
// the text, so it is freed here.
std::string SidText(PSID sid)
{
    LPSTR text = NULL;
    std::string out = "?";
    if (ConvertSidToStringSidA(sid, &text)) {
        out = text;
        LocalFree(text);
    }
    return out;
}

} // namespace

extern "C" {

// Records the call and reports success without touching the file, so nothing on disk changes.
static BOOL WINAPI CapSetFileSecurityA(LPCSTR path, SECURITY_INFORMATION info,
                                       PSECURITY_DESCRIPTOR sd)
{
    CapturedSecurity c;
    c.path = path ? path : "";
    c.info = info;
    c.daclPresent = c.daclDefaulted = FALSE;
    // Stays NULL when the descriptor has no DACL, or a null one; no entries are recorded then.
    PACL acl = NULL;
    GetSecurityDescriptorDacl(sd, &c.daclPresent, &acl, &c.daclDefaulted);
    PSID owner = NULL, group = NULL;
    BOOL defaulted;
    GetSecurityDescriptorOwner(sd, &owner, &defaulted);
    GetSecurityDescriptorGroup(sd, &group, &defaulted);
    c.ownerSet = owner != NULL;
    c.groupSet = group != NULL;
    for (DWORD i = 0; acl && i < acl->AceCount; i++) {
        ACCESS_ALLOWED_ACE *ace = NULL;
        if (!GetAce(acl, i, (LPVOID *)&ace))
            break;
        c.aces.push_back({ace->Header.AceType, ace->Header.AceFlags, ace->Mask,
                          SidText((PSID)&ace->SidStart)});
    }
    std::lock_guard<std::mutex> g(lock);
    calls.push_back(c);
    return TRUE;
}

// Calls to an imported function go through this pointer, so defining it here leads them to the
// substitute.
void *__imp_SetFileSecurityA = (void *)CapSetFileSecurityA;

}

void SecurityCaptureReset()
{
    std::lock_guard<std::mutex> g(lock);
    calls.clear();
}

std::vector<CapturedSecurity> SecurityCaptureAll()
{
    std::lock_guard<std::mutex> g(lock);
    return calls;
}
