/*
 * Substitutes for setup's test builds (setup_cap, setup_step): message
 * boxes, the restart request and program starts are recorded, one line
 * each, in the file named by TSLY_SETUP_TRACE:
 *     box <style hex> <caption>|<text>       (\r and \n escaped)
 *     exitwindows <flags hex> <reason hex>
 *     run <command line>
 * A yes/no box answers as TSLY_SETUP_ANSWER says ("yes"; anything else is
 * no); ExitWindowsEx fails with the code in TSLY_SETUP_EXITWINDOWS_FAIL, or
 * succeeds without restarting anything. Programs are started for real.
 */
#include <windows.h>

#include "eventcap.h"

#include <string>

namespace {

std::string Env(const char *name)
{
    char value[MAX_PATH] = "";
    DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    return n > 0 && n < sizeof value ? std::string(value) : std::string();
}

void Record(const std::string &line)
{
    std::string path = Env("TSLY_SETUP_TRACE");
    if (path.empty())
        return;
    std::string text;
    for (char c : line)
        text += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
    text += "\n";
    AppendSharedFile(path, text, FILE_SHARE_READ);
}

std::string Hex(DWORD value)
{
    char text[16];
    wsprintfA(text, "%lx", (unsigned long)value);
    return text;
}

} // namespace

extern "C" {

static int WINAPI CapMessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT style)
{
    Record("box " + Hex(style) + " " + (caption ? caption : "") + "|" + (text ? text : "") +
           (owner ? " (owned)" : ""));
    if ((style & 0xF) == MB_YESNO)
        return Env("TSLY_SETUP_ANSWER") == "yes" ? IDYES : IDNO;
    return IDOK;
}

static BOOL WINAPI CapExitWindowsEx(UINT flags, DWORD reason)
{
    Record("exitwindows " + Hex(flags) + " " + Hex(reason));
    std::string fail = Env("TSLY_SETUP_EXITWINDOWS_FAIL");
    if (!fail.empty()) {
        SetLastError((DWORD)atol(fail.c_str()));
        return FALSE;
    }
    return TRUE;
}

typedef BOOL(WINAPI *CreateProcessFn)(LPCSTR, LPSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                                      DWORD, LPVOID, LPCSTR, LPSTARTUPINFOA, LPPROCESS_INFORMATION);

static BOOL WINAPI CapCreateProcessA(LPCSTR application, LPSTR commandLine, LPSECURITY_ATTRIBUTES process,
                                     LPSECURITY_ATTRIBUTES thread, BOOL inherit, DWORD flags, LPVOID environment,
                                     LPCSTR directory, LPSTARTUPINFOA startup, LPPROCESS_INFORMATION info)
{
    Record(std::string("run ") + (commandLine ? commandLine : ""));
    static CreateProcessFn real =
        (CreateProcessFn)(void *)GetProcAddress(GetModuleHandleA("kernel32.dll"), "CreateProcessA");
    return real(application, commandLine, process, thread, inherit, flags, environment, directory, startup, info);
}

void *__imp_MessageBoxA = (void *)CapMessageBoxA;
void *__imp_ExitWindowsEx = (void *)CapExitWindowsEx;
void *__imp_CreateProcessA = (void *)CapCreateProcessA;

}
