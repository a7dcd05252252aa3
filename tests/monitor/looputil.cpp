/*
 * Sets up and clears away what the monitor's tests need around them: scratch directories, registry
 * values, the configuration event and the end of the service. UseScratchSystemDir and
 * LeaveScratchSystemDir form a pair, and the path the first returns must be handed to the second.
 * Both zero MonitorState, so a test fills it in after the first call and reads it before the
 * second.
 */
#include "looputil.h"
#include "host/host.h"
#include "monitor/monitor.h"
#include "testutil.h"

std::string MakeScratchDir(const std::string &prefix)
{
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    std::string dir = std::string(temp) + ScratchName(prefix);
    CreateDirectoryA(dir.c_str(), NULL);
    return dir;
}

std::string UseScratchSystemDir(const std::string &prefix)
{
    ZeroMemory(&MonitorState, sizeof MonitorState);
    std::string dir = MakeScratchDir(prefix);
    // SystemDir takes a trailing backslash, while the path returned has none, because RemoveTree
    // adds its own.
    lstrcpyA(HostState.SystemDir, (dir + "\\").c_str());
    return dir;
}

void LeaveScratchSystemDir(const std::string &dir)
{
    RemoveTree(dir);
    ZeroMemory(&MonitorState, sizeof MonitorState);
}

void RemoveTree(const std::string &dir)
{
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::string name = found.cFileName;
            // Every directory lists these two entries; following them would make the recursion run
            // in place or climb into the parent.
            if (name == "." || name == "..")
                continue;
            std::string path = dir + "\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(path);
            else
                DeleteFileA(path.c_str());
        } while (FindNextFileA(h, &found));
        // The search handle goes first, since a directory with an open handle does not disappear.
        FindClose(h);
    }
    RemoveDirectoryA(dir.c_str());
}

std::string ReportedSystemText(DWORD code)
{
    return Cleaned(SystemText(code));
}

bool StandInNetapiLoaded()
{
    return GetProcAddress(GetModuleHandleA("netapi32.dll"), "NetDirLiveBuffers") != NULL;
}

LONG CreateSamKey()
{
    HKEY key;
    LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SAM\\SAM", 0, NULL, 0, KEY_READ, NULL, &key, NULL);
    if (rc == ERROR_SUCCESS)
        RegCloseKey(key);
    return rc;
}

std::string LocalComputerName()
{
    char name[256];
    DWORD size = sizeof name;
    if (!GetComputerNameA(name, &size))
        return "";
    return name;
}

bool StopServiceAndWait()
{
    // When the service was not started no stop is requested, and the wait alone decides the
    // result.
    if (kssState.Started)
        kssStop();
    return WaitUntil([] { return kssState.WorkerThread == NULL; }, 5000);
}

void WriteHeldMailParameters(const std::string &smtpHost)
{
    WriteValue(TEST_PARAMS_PATH, "Data Source", REG_SZ, SzData(""));
    WriteValue(TEST_PARAMS_PATH, "Mail From", REG_SZ, SzData("tsly@example.com"));
    WriteValue(TEST_PARAMS_PATH, "SMTPHost", REG_SZ, SzData(smtpHost));
    WriteValue(TEST_PARAMS_PATH, "RASAware", REG_SZ, SzData("True"));
}

bool SignalConfigurationEvent()
{
    HANDLE e = OpenEventA(EVENT_MODIFY_STATE, FALSE, MON_CONFIG_EVENT);
    if (!e)
        return false;
    SetEvent(e);
    CloseHandle(e);
    return true;
}
