/* The test application of the service host; see testapp.h. */
#include "testapp.h"

#include "diag/diag.h"
#include "eventcap.h"
#include "host/host.h"

#include <cstdio>
#include <mutex>

TestAppConfig TestApp;

namespace {

std::mutex traceLock;
std::vector<std::string> traceLines;
HANDLE appStopEvent;
volatile LONG units;

std::string Escape(const std::string &text)
{
    std::string out;
    for (char c : text)
        out += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

DWORD RegDword(HKEY key, const char *name, DWORD fallback)
{
    DWORD value = 0, size = sizeof value;
    if (RegQueryValueExA(key, name, NULL, NULL, (BYTE *)&value, &size) == ERROR_SUCCESS)
        return value;
    return fallback;
}

} // namespace

void TestAppReset()
{
    TestApp = TestAppConfig();
    TestApp.unitMs = 5;
    TestApp.answer = IDNO;
    std::lock_guard<std::mutex> g(traceLock);
    traceLines.clear();
    units = 0;
}

void TestAppReadConfig()
{
    TestAppReset();
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, TESTAPP_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    TestApp.failStart = RegDword(key, "FailStart", 0);
    TestApp.failInit = RegDword(key, "FailInit", 0);
    TestApp.stubborn = RegDword(key, "Stubborn", 0);
    TestApp.unitMs = RegDword(key, "UnitMs", 5);
    TestApp.answer = RegDword(key, "Answer", IDNO);
    TestApp.forwardStatus = TRUE;
    char path[MAX_PATH] = "";
    DWORD size = sizeof path - 1;
    if (RegQueryValueExA(key, "TraceFile", NULL, NULL, (BYTE *)path, &size) == ERROR_SUCCESS)
        TestApp.traceFile = path;
    /* The event capture reads its file name from the environment first; a
     * service started by the manager gets it this way. */
    char events[MAX_PATH] = "";
    size = sizeof events - 1;
    if (RegQueryValueExA(key, "EventFile", NULL, NULL, (BYTE *)events, &size) == ERROR_SUCCESS)
        SetEnvironmentVariableA("TSLY_EVENT_FILE", events);
    RegCloseKey(key);
}

void TraceLine(const std::string &line)
{
    std::lock_guard<std::mutex> g(traceLock);
    traceLines.push_back(line);
    if (TestApp.traceFile.empty())
        return;
    AppendSharedFile(TestApp.traceFile, Escape(line) + "\n", FILE_SHARE_READ);
}

std::vector<std::string> TraceAll()
{
    std::lock_guard<std::mutex> g(traceLock);
    return traceLines;
}

std::vector<std::string> TraceFileRead(const std::string &path)
{
    std::vector<std::string> out;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return out;
    std::string line;
    int c;
    while ((c = fgetc(f)) != EOF) {
        if (c == '\n') {
            out.push_back(line);
            line.clear();
        } else {
            line += (char)c;
        }
    }
    fclose(f);
    return out;
}

std::vector<std::string> TraceFilter(const std::vector<std::string> &lines, const std::string &head)
{
    std::vector<std::string> out;
    for (const std::string &l : lines)
        if (l.compare(0, head.size(), head) == 0)
            out.push_back(l);
    return out;
}

int kssAppHook(int code)
{
    /* A child process learns its part at HOOK_INIT, before its first line. */
    if (code == HOOK_INIT)
        TestAppReadConfig();
    TraceLine("hook " + std::to_string(code));
    switch (code) {
    case HOOK_INIT:
        if (TestApp.failInit) {
            SetLastError(TestApp.failInit);
            return 0;
        }
        return 1;
    case HOOK_START:
        if (TestApp.failStart) {
            SetLastError(TestApp.failStart);
            ReportError("Test application could not start");
            return 0;
        }
        if (!appStopEvent)
            appStopEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
        ResetEvent(appStopEvent);
        return 1;
    case HOOK_STOP:
        /* As the monitor does: stop the mail queue and unload the dial-up
         * library (a moment), then tell the worker and give it 250 ms. */
        Sleep(20);
        if (appStopEvent)
            SetEvent(appStopEvent);
        Sleep(250);
        return 1;
    default:
        return 1;
    }
}

DWORD WINAPI MonitorThread(LPVOID unused)
{
    (void)unused;
    HANDLE waits[2] = { appStopEvent, kssState.LogoffEvent };
    bool refused = false;
    for (;;) {
        DWORD r = WaitForMultipleObjects(2, waits, FALSE, 20);
        if (r == WAIT_OBJECT_0 && !TestApp.stubborn)
            break;
        if (r == WAIT_OBJECT_0 + 1)
            TraceLine("logoff");
        /* As the monitor does: a stopping service begins no unit, and a
         * stop signalled meanwhile ends the thread. */
        if (!kssWorkerBegin()) {
            if (!refused)
                TraceLine("no unit");
            refused = true;
            continue;
        }
        if (WaitForSingleObject(appStopEvent, 0) == WAIT_OBJECT_0 && !TestApp.stubborn) {
            kssWorkerEnd();
            break;
        }
        std::string n = std::to_string(InterlockedIncrement(&units));
        TraceLine("unit " + n);
        Sleep(TestApp.unitMs);
        TraceLine("done " + n);
        kssWorkerEnd();
        if (r == WAIT_OBJECT_0)
            Sleep(20);  /* stubborn: keep going, but not in a tight loop */
    }
    TraceLine("worker end");
    kssWorkerEnding();
    return 0;
}
