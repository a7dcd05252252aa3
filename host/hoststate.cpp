/* The process-wide host state and the gathering that fills it. */
#include "host.h"

// Collects the version, directories and module name once into a single shared record. HostGather
// clears that record first, so it must run before anything else stores into it, and
// HostSetSetupMode needs the module name it leaves behind. Directories end in a backslash so that
// file names can be appended directly.
HOST_STATE HostState;

void HostAddBackslash(char *dir)
{
    int length = lstrlenA(dir);
    if (length > 0 && dir[length - 1] == '\\')
        return;
    // Needs room for the backslash and the NUL; a string already 259 characters long stays as it
    // is.
    if (length < MAX_PATH - 1) {
        dir[length] = '\\';
        dir[length + 1] = '\0';
    }
}

void HostLowerAscii(char *text)
{
    for (; *text; text++)
        if (*text >= 'A' && *text <= 'Z')
            *text = (char)(*text - 'A' + 'a');
}

void HostSplitModulePath(LPCSTR path, char *dir, char *name)
{
    LPCSTR last = NULL;
    for (LPCSTR p = path; *p; p++)
        if (*p == '\\')
            last = p;
    if (last) {
        /* Leave room for the trailing backslash. */
        int keep = (int)(last - path) + 1;
        // lstrcpynA counts the NUL, so keep copies one character less: for "C:\a\b.exe" keep is 5,
        // giving "C:\a", and HostAddBackslash restores the separator.
        if (keep > MAX_PATH - 1)
            keep = MAX_PATH - 1;
        lstrcpynA(dir, path, keep);
        lstrcpynA(name, last + 1, MAX_PATH);
    } else {
        DWORD n = GetCurrentDirectoryA(MAX_PATH, dir);
        if (n == 0 || n >= MAX_PATH)
            dir[0] = '\0';
        lstrcpynA(name, path, MAX_PATH);
    }
    HostAddBackslash(dir);
}

void HostGather(HINSTANCE instance)
{
    ZeroMemory(&HostState, sizeof HostState);
    HostState.Instance = instance;
    wsprintfA(HostState.Caption, "%s %s", TSLY_PRODUCT, TSLY_VERSION);

    // GetVersionExA requires the structure size to be set beforehand.
    HostState.OsVersion.dwOSVersionInfoSize = sizeof HostState.OsVersion;
    GetVersionExA(&HostState.OsVersion);

    if (GetWindowsDirectoryA(HostState.WindowsDir, MAX_PATH) >= MAX_PATH)
        HostState.WindowsDir[0] = '\0';
    HostAddBackslash(HostState.WindowsDir);
    if (GetSystemDirectoryA(HostState.SystemDir, MAX_PATH) >= MAX_PATH)
        HostState.SystemDir[0] = '\0';
    HostAddBackslash(HostState.SystemDir);

    lstrcpynA(HostState.BinaryPath, HostState.SystemDir, MAX_PATH);
    if (lstrlenA(HostState.BinaryPath) + lstrlenA(TSLY_IMAGE_NAME) < MAX_PATH)
        lstrcatA(HostState.BinaryPath, TSLY_IMAGE_NAME);

    char module[512] = "";
    DWORD n = GetModuleFileNameA(NULL, module, 511);
    // Terminates the path explicitly, since a truncated result may arrive without a NUL.
    module[n < 511 ? n : 511] = '\0';
    HostSplitModulePath(module, HostState.ModuleDir, HostState.ModuleName);

    HostLowerAscii(HostState.WindowsDir);
    HostLowerAscii(HostState.SystemDir);
    HostLowerAscii(HostState.ModuleDir);
    HostLowerAscii(HostState.ModuleName);
    HostLowerAscii(HostState.BinaryPath);

    HostState.OsCode = HostClassifyOs(&HostState.OsVersion, &HostState.IsNT, &HostState.IsWin9x);
}

// The comparison ignores case, so the setup name matches however it is spelt.
void HostSetSetupMode(void)
{
    HostState.SetupMode = lstrcmpiA(HostState.ModuleName, TSLY_SETUP_NAME) == 0;
}
