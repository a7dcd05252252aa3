/* Turning the program into the installed service "Tessaly". */
#include "setup.h"
#include "diag/diag.h"

// Places the program's files, registers the service and starts it, in that order, so that the
// start finds the new files. SetupPlaceFiles tells whether a file waits for a restart;
// SetupInstall returns that and then skips the start. SetupState carries a start error to the
// final report and the exit code.
SETUP_STATE SetupState;

void SetupServicePath(LPSTR path)
{
    /* An unquoted path with a blank would let "c:\program.exe" start in its
     * place, as LocalSystem. */
    BOOL blank = FALSE;
    for (LPCSTR p = HostState.BinaryPath; *p; p++)
        blank |= *p == ' ';
    if (blank)
        wsprintfA(path, "\"%s\"", HostState.BinaryPath);
    else
        lstrcpyA(path, HostState.BinaryPath);
}

static int SetupPlaceFiles(void)
{
    HCURSOR previous = SetCursor(LoadCursorA(NULL, (LPCSTR)IDC_WAIT));
    ShowCursor(TRUE);

    int restart = SetupReplaceFile(HostState.ModuleName);
    char list[] = SETUP_COMPANION_FILES;
    // Each comma is overwritten with a terminator, hence the local copy of the list. Whether the
    // entry is the last must be noted before that: after "tsly.cpl" the scan goes on behind the
    // comma, after "tslycfg.exe" it lands on the terminator and ends.
    for (char *entry = list; *entry;) {
        char *end = entry;
        while (*end && *end != ',')
            end++;
        BOOL last = *end == '\0';
        *end = '\0';
        if (*entry)
            restart |= SetupReplaceFile(entry);
        entry = last ? end : end + 1;
    }

    ShowCursor(FALSE);
    SetCursor(previous);
    return restart;
}

static void SetupDescribe(void)
{
    char keyName[MAX_PATH];
    wsprintfA(keyName, SETUP_SERVICE_KEY, KSS_SERVICE_NAME);
    HKEY key = NULL;
    // The description is optional: if the key cannot be opened, the installation goes on without
    // it.
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyName, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                        NULL, &key, NULL) != ERROR_SUCCESS)
        return;
    RegSetValueExA(key, "Description", 0, REG_SZ, (const BYTE *)SETUP_DESCRIPTION,
                   (DWORD)sizeof SETUP_DESCRIPTION);
    RegCloseKey(key);
}

int SetupInstall(void)
{
    SetupState.StartError = 0;
    if (!kssAppHook(HOOK_INSTALLED))
        FatalMessage(GetLastError(), "Cannot install service");

    int restart = SetupPlaceFiles();

    SC_HANDLE manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_CREATE_SERVICE);
    if (!manager)
        FatalMessage(GetLastError(), "Cannot open service manager database");
    // Room for MAX_PATH - 1 characters, two quotes and the terminator.
    char path[MAX_PATH + 2];
    SetupServicePath(path);
    // This fails while an entry of the same name exists, so an upgrade must have removed the old
    // one first.
    SC_HANDLE service = CreateServiceA(manager, KSS_SERVICE_NAME, KSS_SERVICE_NAME, SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS,
                                       SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, path,
                                       NULL, NULL, NULL, NULL, NULL);
    if (!service)
        FatalMessage(GetLastError(), "Cannot create service entry in service manager database");

    SetupDescribe();
    InstallEventSource("System", HostState.BinaryPath);

    /* With a file waiting, the automatic start after the restart runs the
     * new file; starting now would run the old one. */
    if (!restart && !SetupStartService(service))
        SetupState.StartError = GetLastError();

    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return restart;
}
