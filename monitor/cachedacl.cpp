/*
 * The access control list of the cache directories and files (and of alert
 * mail bodies): everyone may read, only the system and administrators may
 * change. Each identifier gets an inheritable entry for what is created
 * inside and a plain one for the object itself.
 */
#include "monitor.h"

#define CACHE_ACL_BYTES 1024
#define CACHE_ACE_INHERIT (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)

/* Appends an inheritable allowed entry, built by hand: the Ex form of the
 * call is missing before Windows 2000. */
static void CacheAddInheritable(PACL acl, DWORD mask, PSID sid)
{
    DWORD sidBytes = GetLengthSid(sid);
    DWORD aceBytes = sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + sidBytes;
    ACCESS_ALLOWED_ACE *ace = (ACCESS_ALLOWED_ACE *)LocalAlloc(LPTR, aceBytes);
    if (!ace)
        return;
    ace->Header.AceType = ACCESS_ALLOWED_ACE_TYPE;
    ace->Header.AceFlags = CACHE_ACE_INHERIT;
    ace->Header.AceSize = (WORD)aceBytes;
    ace->Mask = mask;
    CopySid(sidBytes, (PSID)&ace->SidStart, sid);
    AddAce(acl, ACL_REVISION, MAXDWORD, ace, aceBytes);
    LocalFree(ace);
}

void CacheSetDacl(LPCSTR path)
{
    static const struct {
        SID_IDENTIFIER_AUTHORITY authority;
        BYTE subCount;
        DWORD sub0, sub1;
        DWORD inheritMask, plainMask;
    } entries[] = {
        {SECURITY_WORLD_SID_AUTHORITY, 1, SECURITY_WORLD_RID, 0,
         FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, GENERIC_READ | GENERIC_EXECUTE},
        {SECURITY_NT_AUTHORITY, 1, SECURITY_LOCAL_SYSTEM_RID, 0, GENERIC_ALL, GENERIC_ALL},
        {SECURITY_NT_AUTHORITY, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS,
         GENERIC_ALL, GENERIC_ALL},
    };

    SECURITY_DESCRIPTOR sd;
    PACL acl = (PACL)LocalAlloc(LPTR, CACHE_ACL_BYTES);
    if (!acl)
        return;
    if (InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) &&
        InitializeAcl(acl, CACHE_ACL_BYTES, ACL_REVISION)) {
        for (const auto &e : entries) {
            PSID sid = NULL;
            SID_IDENTIFIER_AUTHORITY authority = e.authority;
            if (!AllocateAndInitializeSid(&authority, e.subCount, e.sub0, e.sub1, 0, 0, 0, 0, 0,
                                          0, &sid))
                continue;
            CacheAddInheritable(acl, e.inheritMask, sid);
            AddAccessAllowedAce(acl, ACL_REVISION, e.plainMask, sid);
            FreeSid(sid);
        }
        if (SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE))
            SetFileSecurityA(path, DACL_SECURITY_INFORMATION, &sd);
    }
    LocalFree(acl);
}
