/*
 * Link-time substitutes of SetServiceStatus and MessageBoxA for the host's
 * tests: each call is recorded as a trace line (see testapp.h). Reports are
 * passed on to the real SetServiceStatus when TestApp.forwardStatus is set.
 */
#include "testapp.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace {

// Replaces SetServiceStatus and MessageBoxA through their import pointers and writes a trace line
// for each call. A status report is numbered, its handle and service type are noted if new, and
// only then does TestApp decide whether it fails, succeeds or is forwarded. The lists are shared
// between threads under seenLock, while the counter is raised by an interlocked increment.
typedef BOOL(WINAPI *SetStatusFn)(SERVICE_STATUS_HANDLE, LPSERVICE_STATUS);
volatile LONG reports;
std::mutex seenLock;
std::vector<SERVICE_STATUS_HANDLE> handlesSeen;
std::vector<DWORD> typesSeen;

std::string Hex(DWORD value)
{
    char text[16];
    snprintf(text, sizeof text, "%lx", (unsigned long)value);
    return text;
}

} // namespace

extern "C" {

static BOOL WINAPI CapSetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status)
{
    LONG n = InterlockedIncrement(&reports);
    {
        std::lock_guard<std::mutex> g(seenLock);
        if (std::find(handlesSeen.begin(), handlesSeen.end(), handle) == handlesSeen.end())
            handlesSeen.push_back(handle);
        if (std::find(typesSeen.begin(), typesSeen.end(), status->dwServiceType) == typesSeen.end())
            typesSeen.push_back(status->dwServiceType);
    }
    // A running service that accepts only stop gives "status 4 1 0 0 0".
    TraceLine("status " + std::to_string(status->dwCurrentState) + " " +
              std::to_string(status->dwControlsAccepted) + " " +
              std::to_string(status->dwWin32ExitCode) + " " + std::to_string(status->dwCheckPoint) +
              " " + std::to_string(status->dwWaitHint));
    // With statusFailAt at 3, reports 1 and 2 get through and the third and later ones fail,
    // though still traced. Zero in either field turns this off.
    if (TestApp.statusFail && TestApp.statusFailAt && (DWORD)n >= TestApp.statusFailAt) {
        SetLastError(TestApp.statusFail);
        return FALSE;
    }
    if (!TestApp.forwardStatus)
        return TRUE;
    static SetStatusFn real =
        (SetStatusFn)(void *)GetProcAddress(GetModuleHandleA("advapi32.dll"), "SetServiceStatus");
    return real ? real(handle, status) : FALSE;
}

static int WINAPI CapMessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT style)
{
    TraceLine("box " + Hex(style) + " " + std::string(caption ? caption : "") + "|" +
              std::string(text ? text : "") + (owner ? " (owned)" : ""));
    // The low four bits select the buttons, so icon flags do not matter: 0x24 still counts as
    // MB_YESNO.
    if ((style & 0xF) == MB_YESNO)
        return (int)TestApp.answer;
    return IDOK;
}

void *__imp_SetServiceStatus = (void *)CapSetServiceStatus;
void *__imp_MessageBoxA = (void *)CapMessageBoxA;

}

void StatusCaptureReset()
{
    // The next report is number 1 again, which statusFailAt relies on.
    reports = 0;
    std::lock_guard<std::mutex> g(seenLock);
    handlesSeen.clear();
    typesSeen.clear();
}

std::vector<SERVICE_STATUS_HANDLE> StatusHandlesSeen()
{
    std::lock_guard<std::mutex> g(seenLock);
    // The copy is made under the lock, so the caller can read it while reports still arrive.
    return handlesSeen;
}

std::vector<DWORD> StatusTypesSeen()
{
    std::lock_guard<std::mutex> g(seenLock);
    return typesSeen;
}
