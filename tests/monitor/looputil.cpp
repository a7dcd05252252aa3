#include "looputil.h"
#include "host/host.h"
#include "testutil.h"

StoredValue ReadValue(const std::string &keyPath, const std::string &name)
{
    StoredValue v = { false, 0, "" };
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return v;
    DWORD size = 0;
    if (RegQueryValueExA(key, name.c_str(), NULL, &v.type, NULL, &size) == ERROR_SUCCESS) {
        std::string data(size, '\0');
        if (RegQueryValueExA(key, name.c_str(), NULL, &v.type, (BYTE *)&data[0], &size) == ERROR_SUCCESS) {
            v.present = true;
            v.data = data.substr(0, size);
        }
    }
    RegCloseKey(key);
    return v;
}

void WriteValue(const std::string &keyPath, const std::string &name, DWORD type, const std::string &data)
{
    HKEY key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, NULL, 0, KEY_SET_VALUE, NULL, &key,
                        NULL) != ERROR_SUCCESS)
        return;
    RegSetValueExA(key, name.c_str(), 0, type, (const BYTE *)data.data(), (DWORD)data.size());
    RegCloseKey(key);
}

void DeleteValue(const std::string &keyPath, const std::string &name)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return;
    RegDeleteValueA(key, name.c_str());
    RegCloseKey(key);
}

std::string SzData(const std::string &text)
{
    return std::string(text.c_str(), text.size() + 1);
}

std::string DwordData(DWORD value)
{
    return std::string((const char *)&value, sizeof value);
}

std::string MakeScratchDir(const std::string &prefix)
{
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    std::string dir = std::string(temp) + ScratchName(prefix);
    CreateDirectoryA(dir.c_str(), NULL);
    return dir;
}

void RemoveTree(const std::string &dir)
{
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::string name = found.cFileName;
            if (name == "." || name == "..")
                continue;
            std::string path = dir + "\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(path);
            else
                DeleteFileA(path.c_str());
        } while (FindNextFileA(h, &found));
        FindClose(h);
    }
    RemoveDirectoryA(dir.c_str());
}

std::string ReportedSystemText(DWORD code)
{
    std::string text = SystemText(code);
    for (char &c : text)
        if (c == '\r' || c == '\n')
            c = ' ';
    return text;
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
    if (kssState.Started)
        kssStop();
    return WaitUntil([] { return kssState.WorkerThread == NULL; }, 5000);
}
