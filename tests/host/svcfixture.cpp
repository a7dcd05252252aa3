/* Fixture for tests of the service "Tessaly"; see svcfixture.h. */
#include "svcfixture.h"

#include "testutil.h"

// Expected texts are built by joining the message straight onto this string, so its closing colon
// and space are part of every exact comparison.
const std::string FATAL_PREFIX =
    "The service has encountered an error situation which makes it impossible to continue: ";

std::string SvcExePath()
{
    return HostPath(TSLY_SVC_EXE);
}

// Drops each line equal to this one text, wherever it stands, and keeps the rest in order, so two
// traces that differ only in that line compare equal.
Lines WithoutClosing(const Lines &lines)
{
    Lines out;
    for (const std::string &l : lines)
        if (l != "status 3 7 0 0 0")
            out.push_back(l);
    return out;
}

void ServiceFixture::SetUp()
{
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    traceFile = std::string(temp) + ScratchName("tslyhosttrace") + ".txt";
    eventFile = std::string(temp) + ScratchName("tslyhostevents") + ".txt";
    // Must come before Remove, which looks the service up through this handle.
    manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS);
    ASSERT_TRUE(manager != NULL) << GetLastError();
    Remove();   /* a leftover of an interrupted run */

    HKEY key;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, TESTAPP_KEY, 0, NULL, 0, KEY_ALL_ACCESS,
                                             NULL, &key, NULL));
    RegSetValueExA(key, "TraceFile", 0, REG_SZ, (const BYTE *)traceFile.c_str(), (DWORD)traceFile.size() + 1);
    RegSetValueExA(key, "EventFile", 0, REG_SZ, (const BYTE *)eventFile.c_str(), (DWORD)eventFile.size() + 1);
    RegCloseKey(key);
    /* Children started by hand inherit it (and post before HOOK_INIT). The
     * shared registry value is left alone: every test process of the prefix
     * would append its events to a file named there. */
    SetEnvironmentVariableA("TSLY_EVENT_FILE", eventFile.c_str());
}

void ServiceFixture::TearDown()
{
    // GoogleTest calls TearDown even when an assertion ended SetUp early, so manager may be NULL
    // here; Remove then finds no service and returns. It has to run before the manager handle is
    // closed, because it opens the entry by name.
    Remove();
    if (manager)
        CloseServiceHandle(manager);
    manager = NULL;
    DeleteRegTree(TESTAPP_KEY);
    SetEnvironmentVariableA("TSLY_EVENT_FILE", NULL);
    DeleteFileA(traceFile.c_str());
    DeleteFileA(eventFile.c_str());
}

// Opens the key without creating it, so SetUp must have run. A failed assertion ends only this
// function, and the calling test goes on.
void ServiceFixture::SetConfig(const char *name, DWORD value)
{
    HKEY key;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, TESTAPP_KEY, 0, KEY_SET_VALUE, &key));
    RegSetValueExA(key, name, 0, REG_DWORD, (const BYTE *)&value, sizeof value);
    RegCloseKey(key);
}

void ServiceFixture::Install()
{
    std::string path = "\"" + SvcExePath() + "\"";
    service = CreateServiceA(manager, "Tessaly", "Tessaly", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                             SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, path.c_str(), NULL, NULL, NULL,
                             NULL, NULL);
    ASSERT_TRUE(service != NULL) << "CreateServiceA: " << GetLastError();
}

void ServiceFixture::Remove()
{
    // Without a handle from Install, the entry is looked up by name, which also catches one left
    // by an earlier run.
    SC_HANDLE s = service ? service : OpenServiceA(manager, "Tessaly", SERVICE_ALL_ACCESS);
    // Cleared first, so that a second call, such as the one in TearDown, does not use the closed
    // handle again.
    service = NULL;
    if (!s)
        return;
    StopAndDeleteService(s);
    /* The entry is gone once stopped and every handle is closed. */
    WaitUntil([this] {
        // The handle must be closed at once: an open one would itself keep the deleted entry
        // alive, and the wait would run to its limit.
        SC_HANDLE again = OpenServiceA(manager, "Tessaly", SERVICE_QUERY_STATUS);
        if (again)
            CloseServiceHandle(again);
        return again == NULL;
    }, 5000);
}

bool ServiceFixture::WaitState(DWORD state, DWORD timeoutMs, SERVICE_STATUS *status)
{
    SERVICE_STATUS last = {};
    SC_HANDLE s = service;
    // Each poll overwrites last, so after a timeout the caller still receives the latest state
    // read.
    bool ok = WaitUntil([s, state, &last] { return QueryServiceStatus(s, &last) && last.dwCurrentState == state; },
                        timeoutMs);
    if (status)
        *status = last;
    return ok;
}

void ServiceFixture::StartRunning()
{
    ASSERT_TRUE(StartServiceA(service, 0, NULL)) << GetLastError();
    ASSERT_TRUE(WaitState(SERVICE_RUNNING, 5000));
}

DWORD ServiceFixture::RunByHand(const std::string &args, const std::string &exe)
{
    std::string command = "\"" + (exe.empty() ? SvcExePath() : exe) + "\"" + (args.empty() ? "" : " " + args);
    DWORD code = RunProcess(command, 20000);
    if (code == RUN_FAILED)
        ADD_FAILURE() << command << " could not be run to its end";
    return code;
}

Lines ServiceFixture::Trace() const
{
    return TraceFileRead(traceFile);
}
