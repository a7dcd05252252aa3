/* Enabling a privilege of this process, such as the right to shut down. */
#include "setup.h"

int SetupEnablePrivilege(LPCSTR name)
{
    HANDLE token = NULL;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
        return 0;
    TOKEN_PRIVILEGES privileges;
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    int held = 0;
    if (LookupPrivilegeValueA(NULL, name, &privileges.Privileges[0].Luid)) {
        /* Succeeds also when the token lacks the privilege; then the last
         * error says ERROR_NOT_ALL_ASSIGNED. */
        SetLastError(ERROR_SUCCESS);
        AdjustTokenPrivileges(token, FALSE, &privileges, 0, NULL, NULL);
        held = GetLastError() == ERROR_SUCCESS;
    }
    DWORD error = GetLastError();
    CloseHandle(token);
    SetLastError(error);
    return held;
}
