/*
 * The configuration event "tsly-cpl-event", through which the applet, run
 * by any user, tells the service that its settings changed. Anyone may
 * signal it and wait on it; only LocalSystem and Administrators may do
 * more (change its security, for one).
 */
#include "monitor.h"

#define CPL_EVERYONE_ACCESS (EVENT_MODIFY_STATE | SYNCHRONIZE)
#define CPL_ACL_SIZE        256

HANDLE MonitorConfigEventCreate(void)
{
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID everyone = NULL, system = NULL, admins = NULL;
    DWORD aclBuffer[CPL_ACL_SIZE / sizeof(DWORD)];
    PACL acl = (PACL)aclBuffer;
    SECURITY_DESCRIPTOR sd;
    SECURITY_ATTRIBUTES sa;
    HANDLE event = NULL;

    BOOL built =
        AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone) &&
        AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system) &&
        AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS,
                                 0, 0, 0, 0, 0, 0, &admins) &&
        InitializeAcl(acl, sizeof aclBuffer, ACL_REVISION) &&
        AddAccessAllowedAce(acl, ACL_REVISION, CPL_EVERYONE_ACCESS, everyone) &&
        AddAccessAllowedAce(acl, ACL_REVISION, EVENT_ALL_ACCESS, system) &&
        AddAccessAllowedAce(acl, ACL_REVISION, EVENT_ALL_ACCESS, admins) &&
        InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) &&
        SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE);

    sa.nLength = sizeof sa;
    sa.lpSecurityDescriptor = &sd;
    sa.bInheritHandle = FALSE;
    /* Should the descriptor fail, the system's default security is the safe
     * fallback; an open (null) DACL never is. An event the applet created
     * first is opened as it is. */
    event = CreateEventA(built ? &sa : NULL, FALSE, FALSE, MON_CONFIG_EVENT);

    if (everyone)
        FreeSid(everyone);
    if (system)
        FreeSid(system);
    if (admins)
        FreeSid(admins);
    return event;
}
