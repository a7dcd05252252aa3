/* Helpers of the configuration editors' tests. */
#include "cfgutil.h"
#include "testutil.h"

#include <sstream>

namespace {

// Turns registry contents and the output of a child process into plain values that tests can
// compare whole. The walk below calls itself for each subkey and collects values in one map under
// names relative to its starting key, while ReadRaw fetches a single value in the same form.
// RecordBytes and Sz build the bytes such values are compared with. RunCaptured works in a fixed
// order: write the input, close it, wait for the child, then read both outputs.
void DumpKey(HKEY root, const std::string &path, const std::string &prefix, RegDump &dump)
{
    HKEY key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    for (DWORD i = 0;; i++) {
        char name[16384];
        BYTE data[65536];
        DWORD nameSize = sizeof name, dataSize = sizeof data, type = 0;
        if (RegEnumValueA(key, i, name, &nameSize, NULL, &type, data, &dataSize) != ERROR_SUCCESS)
            break;
        dump[prefix + name] = RegValue{type, std::string((const char *)data, dataSize)};
    }
    for (DWORD i = 0;; i++) {
        char sub[256];
        DWORD size = sizeof sub;
        if (RegEnumKeyExA(key, i, sub, &size, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
            break;
        DumpKey(root, path + "\\" + sub, prefix + sub + "\\", dump);
    }
    RegCloseKey(key);
}

} // namespace

RegDump DumpProductKey()
{
    RegDump dump;
    DumpKey(HKEY_LOCAL_MACHINE, CFG_PRODUCT_PATH, "", dump);
    return dump;
}

std::string Describe(const RegDump &dump)
{
    std::ostringstream out;
    for (const auto &v : dump) {
        out << v.first << " type " << v.second.type << " [";
        // At most 64 bytes are shown, with a dot for what is not printable ASCII; the full size
        // follows, so a long value is not taken for a short one.
        for (unsigned char c : v.second.data.substr(0, 64))
            out << (c >= ' ' && c < 127 ? (char)c : '.');
        out << "] " << v.second.data.size() << " bytes\n";
    }
    return out.str();
}

RegValue ReadRaw(const std::string &keyPath, const std::string &name)
{
    // A missing key and a missing value both return this empty REG_NONE.
    RegValue v{REG_NONE, ""};
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return v;
    BYTE data[65536];
    DWORD size = sizeof data, type = 0;
    if (RegQueryValueExA(key, name.c_str(), NULL, &type, data, &size) == ERROR_SUCCESS)
        v = RegValue{type, std::string((const char *)data, size)};
    RegCloseKey(key);
    return v;
}

namespace {

std::string Drain(HANDLE pipe)
{
    std::string text;
    DWORD available = 0;
    // A read from an empty pipe would block while a write end is still open somewhere, so the loop
    // reads only what the peek has reported.
    while (PeekNamedPipe(pipe, NULL, 0, NULL, &available, NULL) && available) {
        char buffer[4096];
        DWORD read = 0;
        if (!ReadFile(pipe, buffer, sizeof buffer, &read, NULL) || !read)
            break;
        text.append(buffer, read);
    }
    return text;
}

} // namespace

Captured RunCaptured(const std::string &commandLine, const std::string &input)
{
    Captured result{RUN_FAILED, "", ""};
    SECURITY_ATTRIBUTES sa = {sizeof sa, NULL, TRUE};
    HANDLE inRead, inWrite, outRead, outWrite, errRead, errWrite;
    /* Pipes large enough for everything the editor prints, read at the end. */
    CreatePipe(&inRead, &inWrite, &sa, 1 << 16);
    CreatePipe(&outRead, &outWrite, &sa, 1 << 20);
    CreatePipe(&errRead, &errWrite, &sa, 1 << 20);
    // All handles were created inheritable. Were this one inherited, the child would hold a write
    // end of its own standard input and never see it end.
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = inRead;
    si.hStdOutput = outWrite;
    si.hStdError = errWrite;
    PROCESS_INFORMATION pi;
    std::string line = commandLine;
    BOOL started = CreateProcessA(NULL, &line[0], NULL, NULL, TRUE, CREATE_NO_WINDOW, NULL, NULL, &si, &pi);
    CloseHandle(inRead);
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    DWORD written = 0;
    if (started && !input.empty())
        WriteFile(inWrite, input.data(), (DWORD)input.size(), &written, NULL);
    // Closing the last write end gives the child its end of input, even when no input was passed.
    CloseHandle(inWrite);
    if (started) {
        // On a timeout the code keeps the RUN_FAILED set at the start; whatever the child printed
        // until then is still collected below.
        if (WaitForSingleObject(pi.hProcess, 30000) == WAIT_OBJECT_0)
            GetExitCodeProcess(pi.hProcess, &result.code);
        else
            TerminateProcess(pi.hProcess, RUN_FAILED);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    result.out = Drain(outRead);
    result.err = Drain(errRead);
    CloseHandle(outRead);
    CloseHandle(errRead);
    return result;
}

std::string RecordBytes(const char flags[6], const std::string &mailTo, const std::string &popupTo)
{
    // 645 is 262 + 383, and 262 is 6 + 256. The zero fill terminates each text, so mailTo may have
    // at most 255 characters and popupTo 382.
    std::string record(645, '\0');
    record.replace(0, 6, flags, 6);
    record.replace(6, mailTo.size(), mailTo);
    record.replace(262, popupTo.size(), popupTo);
    return record;
}

std::string Sz(const std::string &text)
{
    // The extra byte is the terminator of c_str(): "ops" gives four bytes, as a REG_SZ stores it.
    return std::string(text.c_str(), text.size() + 1);
}

bool SetKeyReadOnly(const std::string &keyPath, bool readOnly)
{
    HKEY key;
    // Only the right to change the access list is asked for. Windows grants it to a key's owner
    // whatever the list says, so the restoring call can still open a key made read-only.
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, NULL, 0, WRITE_DAC, NULL, &key, NULL) !=
        ERROR_SUCCESS)
        return false;
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = NULL;
    DWORD aclBuffer[64];
    PACL acl = (PACL)aclBuffer;
    SECURITY_DESCRIPTOR sd;
    // The chain stops at the first failure. A list that is present but NULL grants everyone full
    // access, unlike an empty list, which grants nothing.
    bool ok = AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone) &&
              InitializeAcl(acl, sizeof aclBuffer, ACL_REVISION) &&
              AddAccessAllowedAce(acl, ACL_REVISION, KEY_READ, everyone) &&
              InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) &&
              SetSecurityDescriptorDacl(&sd, TRUE, readOnly ? acl : NULL, FALSE) &&
              RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &sd) == ERROR_SUCCESS;
    if (everyone)
        FreeSid(everyone);
    RegCloseKey(key);
    return ok;
}
