#include "testutil.h"

#include <cstdio>

std::string ScratchName(const std::string &prefix)
{
    static volatile LONG counter = 0;
    char tail[64];
    snprintf(tail, sizeof tail, "%lu_%ld", (unsigned long)GetCurrentProcessId(),
             (long)InterlockedIncrement(&counter));
    return prefix + tail;
}

bool WaitUntil(const std::function<bool()> &condition, DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    for (;;) {
        if (condition())
            return true;
        if (GetTickCount() - start >= timeoutMs)
            return false;
        Sleep(10);
    }
}

std::string ReadWholeFile(const std::string &path)
{
    std::string out;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    fclose(f);
    return out;
}

bool WriteWholeFile(const std::string &path, const std::string &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

bool FileExists(const std::string &path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void DeleteRegTree(const std::string &path)
{
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, path.c_str());
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, path.c_str());
}

std::string SystemText(DWORD code)
{
    char *text = NULL;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             NULL, code, 0, (LPSTR)&text, 255, NULL);
    std::string out = n && text ? std::string(text, n) : std::string();
    if (text)
        LocalFree(text);
    return out;
}

std::string HostPath(const std::string &unixPath)
{
    std::string out = "Z:";
    for (char c : unixPath)
        out += c == '/' ? '\\' : c;
    return out;
}

Child StartChild(const std::string &commandLine, const std::string &desktop)
{
    Child child;
    std::string command = commandLine, desk = desktop;
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.lpDesktop = desk.empty() ? NULL : &desk[0];
    PROCESS_INFORMATION pi = {};
    if (CreateProcessA(NULL, &command[0], NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
        CloseHandle(pi.hThread);
        child.process = pi.hProcess;
        child.pid = pi.dwProcessId;
    }
    return child;
}

DWORD FinishChild(Child &child, DWORD timeoutMs)
{
    if (!child.process)
        return RUN_FAILED;
    DWORD code = RUN_FAILED;
    if (WaitForSingleObject(child.process, timeoutMs) == WAIT_OBJECT_0)
        GetExitCodeProcess(child.process, &code);
    else
        TerminateProcess(child.process, RUN_FAILED);
    CloseHandle(child.process);
    child.process = NULL;
    return code;
}

DWORD RunProcess(const std::string &commandLine, DWORD timeoutMs)
{
    Child child = StartChild(commandLine);
    return FinishChild(child, timeoutMs);
}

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

LONG WriteValue(const std::string &keyPath, const std::string &name, DWORD type, const std::string &data)
{
    HKEY key;
    LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, NULL, 0, KEY_SET_VALUE, NULL, &key, NULL);
    if (rc != ERROR_SUCCESS)
        return rc;
    rc = RegSetValueExA(key, name.c_str(), 0, type, (const BYTE *)data.data(), (DWORD)data.size());
    RegCloseKey(key);
    return rc;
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

std::string Cleaned(const std::string &text)
{
    std::string out = text;
    for (char &c : out)
        if (c == '\r' || c == '\n')
            c = ' ';
    return out;
}

std::string Trimmed(const std::string &text)
{
    std::string out = Cleaned(text);
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

void StopAndDeleteService(SC_HANDLE service)
{
    SERVICE_STATUS status = {};
    if (QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED) {
        ControlService(service, SERVICE_CONTROL_STOP, &status);
        WaitUntil([service] {
            SERVICE_STATUS st = {};
            return QueryServiceStatus(service, &st) && st.dwCurrentState == SERVICE_STOPPED;
        }, 10000);
    }
    DeleteService(service);
    CloseServiceHandle(service);
}
