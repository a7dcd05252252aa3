/*
 * Placing one shipped file in the system directory: only over an older
 * copy, at once when the target can be written, otherwise staged beside it
 * and put in place by the system at the next restart.
 */
#include "setup.h"
#include "diag/diag.h"

static void SetupJoin(LPSTR path, LPCSTR dir, LPCSTR name)
{
    if (lstrlenA(dir) + lstrlenA(name) >= MAX_PATH)
        FatalMessage(ERROR_BUFFER_OVERFLOW, "File %s not found.", name);
    lstrcpyA(path, dir);
    lstrcatA(path, name);
}

int SetupReplaceFile(LPCSTR name)
{
    char source[MAX_PATH], target[MAX_PATH], staged[MAX_PATH];
    SetupJoin(source, HostState.ModuleDir, name);
    SetupJoin(target, HostState.SystemDir, lstrcmpiA(name, TSLY_SETUP_NAME) == 0 ? TSLY_IMAGE_NAME : name);

    /* Running from the system directory: the file is already in place. */
    if (lstrcmpiA(source, target) == 0)
        return 0;

    HANDLE probe = CreateFileA(source, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (probe == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            FatalMessage(0, "File %s not found.", source);
        FatalMessage(0, "Permission to copy %s denied.", source);
    }
    CloseHandle(probe);

    ULONGLONG sourceVersion = SetupFileVersion(source);
    ULONGLONG targetVersion = SetupFileVersion(target);
    if (sourceVersion == 0 && targetVersion == 0) {
        targetVersion = 1;
        sourceVersion = 2;
    }
    if (!SetupVersionNewer(sourceVersion, targetVersion))
        return 0;

    if (CopyFileA(source, target, FALSE))
        return 0;

    /* As a rule the target is in use: the running service holds tsly.exe,
     * an open control panel tsly.cpl. */
    if (!SetupStagingPath(target, staged)) {
        lstrcpyA(staged, target);
        FatalMessage(GetLastError(), "Could not create temp file %s", staged);
    }
    if (!CopyFileA(source, staged, FALSE))
        FatalMessage(GetLastError(), "Could not create temp file %s", staged);
    if (!MoveFileExA(staged, target, MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING))
        FatalMessage(GetLastError(), "Could not set %s to be replaced at reboot", target);
    return 1;
}
