/* The application hook: seeding at installation, the removal mark, what
 * the start prepares for the monitor thread (the configuration event's
 * security among it), the failures of the start, and the order of the stop. */
#include <gtest/gtest.h>

#include <winsock.h>

#include <algorithm>

#include "diag/diag.h"
#include "eventcap.h"
#include "host/host.h"
#include "loopcap.h"
#include "looputil.h"
#include "monitor/monitor.h"
#include "testutil.h"

namespace {

// Keeps the calls that begin with the prefix, in their order. "Reg" therefore takes in all logged
// calls whose names start so, not just value writes.
std::vector<std::string> Only(const std::vector<std::string> &calls, const std::string &prefix)
{
    std::vector<std::string> out;
    for (const std::string &c : calls)
        if (c.rfind(prefix, 0) == 0)
            out.push_back(c);
    return out;
}

// The hook works on the process-wide MonitorState and kssState, so each test has to begin and end
// with these, the registry values and the failure switches in a known state.
class Hooks : public ::testing::Test {
protected:
    std::string systemDir;
    void SetUp() override
    {
        DeleteRegTree(TEST_PARAMS_PATH);
        systemDir = UseScratchSystemDir("tslyhook");
        // Stands for the host's logoff event, which a start puts among the monitor's wait handles.
        // It belongs to this fixture.
        kssState.LogoffEvent = CreateEventA(NULL, FALSE, FALSE, NULL);
        EventCaptureReset();
        EventCreationsReset();
    }
    void TearDown() override
    {
        // The forced failures are switched off first, so they reach neither the clean-up below nor
        // the next test.
        FailRegOpen("", 0);
        FailWSAStartup(0);
        FailCreateThread(0);
        /* What a start left behind: no monitor thread runs in these tests. */
        MailQueue queue = MonitorState.MonitorMailQueue;
        // Tells the queue worker to end when a start was not followed by a stop.
        if (queue)
            SetEvent(queue->QueueStopEvent);
        // Closes the handles from stop to configuration. The logoff event is closed on its own
        // further down.
        for (int i = MON_WAIT_STOP; i <= MON_WAIT_CONFIG; i++)
            if (MonitorState.WaitHandles[i])
                CloseHandle(MonitorState.WaitHandles[i]);
        if (MonitorState.SamKey)
            RegCloseKey(MonitorState.SamKey);
        // Comes after the handles and the key are closed, since it erases their values; the next
        // test then finds no stale ones.
        ZeroMemory(&MonitorState, sizeof MonitorState);
        CloseHandle(kssState.LogoffEvent);
        kssState.LogoffEvent = NULL;
        DeleteRegTree(TEST_PARAMS_PATH);
        RemoveTree(systemDir);
    }
    // Makes a start watch SERVER1. Without it Data Source is absent and this machine is watched,
    // for which the start needs the local SAM key.
    void WatchRemote() { WriteValue(TEST_PARAMS_PATH, "Data Source", REG_SZ, SzData("\\\\SERVER1")); }
};

// Each entry gives the function, the value name, the registry type and the data. Type 1 is REG_SZ
// and 4 is REG_DWORD.
const std::vector<std::string> FIRST_INSTALL = {
    "RegSetValueExA ServiceInstalled 1 \"True\"",
    "RegSetValueExA Check Frequency 4 0",
    "RegSetValueExA Beep On Change 1 \"False\"",
    "RegSetValueExA RASAware 1 \"False\"",
    "RegSetValueExA Mail From 1 \"\"",
    "RegSetValueExA SMTPHost 1 \"\"",
    "RegSetValueExA Data Source 1 \"\"",
};

} // namespace

TEST_F(Hooks, FirstInstallationSeedsTheConfigurationInOrder)
{
    CallLogStart();
    EXPECT_EQ(kssAppHook(HOOK_INSTALLED), 1);
    // The whole list is compared, so an extra, missing or reordered write fails the test.
    EXPECT_EQ(Only(CallLogStop(), "RegSetValueExA"), FIRST_INSTALL);

    /* Empty texts are stored as empty strings, the frequency as a number. */
    EXPECT_EQ(ReadValue(TEST_PARAMS_PATH, "Data Source").data, std::string(1, '\0'));
    EXPECT_EQ(ReadValue(TEST_PARAMS_PATH, "SMTPHost").type, (DWORD)REG_SZ);
    EXPECT_EQ(ReadValue(TEST_PARAMS_PATH, "Check Frequency").data, DwordData(0));
    EXPECT_FALSE(ReadValue(TEST_PARAMS_PATH, "Mail To").present) << "not seeded";
}

TEST_F(Hooks, LaterInstallationChangesOnlyTheInstalledMark)
{
    // The empty source is what the first installation itself stores, so it must not make an
    // existing configuration look new.
    static const char *sources[] = { "", "\\\\SERVER1" };
    for (const char *source : sources) {
        SCOPED_TRACE(std::string("Data Source \"") + source + "\"");
        DeleteRegTree(TEST_PARAMS_PATH);
        WriteValue(TEST_PARAMS_PATH, "Data Source", REG_SZ, SzData(source));
        WriteValue(TEST_PARAMS_PATH, "Check Frequency", REG_DWORD, DwordData(7));
        WriteValue(TEST_PARAMS_PATH, "Beep On Change", REG_SZ, SzData("True"));
        // The state a removal leaves behind, as RemovalMarksTheConfiguration shows; installing
        // again turns the mark back to "True".
        WriteValue(TEST_PARAMS_PATH, "ServiceInstalled", REG_SZ, SzData("False"));

        CallLogStart();
        EXPECT_EQ(kssAppHook(HOOK_INSTALLED), 1);
        // Filtered by "Reg", so any other logged registry change would show here too.
        EXPECT_EQ(Only(CallLogStop(), "Reg"),
                  std::vector<std::string>{ "RegSetValueExA ServiceInstalled 1 \"True\"" });
        EXPECT_EQ(ReadValue(TEST_PARAMS_PATH, "Check Frequency").data, DwordData(7));
        EXPECT_EQ(ReadValue(TEST_PARAMS_PATH, "Beep On Change").data, SzData("True"));
        EXPECT_EQ(ReadValue(TEST_PARAMS_PATH, "Data Source").data, SzData(source));
    }
}

TEST_F(Hooks, RemovalMarksTheConfiguration)
{
    // Installs first, so there are seeded values that the removal could wrongly change.
    ASSERT_EQ(kssAppHook(HOOK_INSTALLED), 1);
    CallLogStart();
    EXPECT_EQ(kssAppHook(HOOK_REMOVED), 1);
    EXPECT_EQ(Only(CallLogStop(), "Reg"),
              std::vector<std::string>{ "RegSetValueExA ServiceInstalled 1 \"False\"" });
    EXPECT_EQ(ReadValue(TEST_PARAMS_PATH, "ServiceInstalled").data, SzData("False"));
    EXPECT_EQ(ReadValue(TEST_PARAMS_PATH, "Data Source").data, SzData("")) << "the rest stays";
}

TEST_F(Hooks, InitPauseAndContinueTouchNothing)
{
    lstrcpyA(MonitorState.WatchedMachine, "SERVER1");
    MonitorState.RetryMode = TRUE;
    MonitorState.RetryDeadline = 12345;
    // Not a real handle. The record is filled with values that differ from zero, so clearing or
    // changing any of them shows in the byte comparison below.
    MonitorState.WaitHandles[MON_WAIT_STOP] = (HANDLE)(ULONG_PTR)0x1234;
    MONITOR_STATE before = MonitorState;
    for (int code : { HOOK_INIT, HOOK_PAUSE, HOOK_CONTINUE }) {
        SCOPED_TRACE(code);
        CallLogStart();
        EXPECT_EQ(kssAppHook(code), 1);
        EXPECT_TRUE(CallLogStop().empty());
        EXPECT_EQ(memcmp(&before, &MonitorState, sizeof before), 0);
    }
    SetLastError(0);
    EXPECT_EQ(kssAppHook(99), 0) << "a code the host never passes";
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    // Must be cleared before TearDown, which closes every handle it finds in this range.
    MonitorState.WaitHandles[MON_WAIT_STOP] = NULL;
}

TEST_F(Hooks, StartPreparesWhatTheThreadNeeds)
{
    WatchRemote();
    WriteValue(TEST_PARAMS_PATH, "RASAware", REG_SZ, SzData("True"));
    /* An existing cache directory gets its DACL again. */
    std::string cacheDir = systemDir + "\\TSLYCache";
    ASSERT_TRUE(CreateDirectoryA(cacheDir.c_str(), NULL));

    CallLogStart();
    ASSERT_EQ(kssAppHook(HOOK_START), 1);
    std::vector<std::string> calls = CallLogStop();

    // SystemDir of the host ends with its separator, as the name is joined to it directly; the
    // fixture's own systemDir does not.
    EXPECT_EQ(std::string(MonitorState.CacheDir), std::string(HostState.SystemDir) + "TSLYCache");
    EXPECT_NE(std::find(calls.begin(), calls.end(), "SetFileSecurityA " + cacheDir), calls.end());
    EXPECT_EQ(std::string(MonitorState.ComputerName), LocalComputerName());

    /* Stop: manual reset; registry change and configuration: auto reset. */
    HANDLE *h = MonitorState.WaitHandles;
    for (int i = MON_WAIT_STOP; i <= MON_WAIT_CONFIG; i++) {
        SCOPED_TRACE(i);
        ASSERT_NE(h[i], nullptr);
        EXPECT_EQ(WaitForSingleObject(h[i], 0), (DWORD)WAIT_TIMEOUT) << "not signalled at first";
        SetEvent(h[i]);
        EXPECT_EQ(WaitForSingleObject(h[i], 0), (DWORD)WAIT_OBJECT_0);
        // The wait before this one consumed the signal of an auto-reset event, so this one times
        // out. The manual-reset stop event stays signalled until it is reset.
        EXPECT_EQ(WaitForSingleObject(h[i], 0), i == MON_WAIT_STOP ? (DWORD)WAIT_OBJECT_0 : (DWORD)WAIT_TIMEOUT);
        ResetEvent(h[i]);
    }
    // The host's own event is used, not a copy, so a logoff signalled by the host reaches the
    // monitor.
    EXPECT_EQ(h[MON_WAIT_LOGOFF], kssState.LogoffEvent);

    EXPECT_STREQ(MailerName, "Tessaly");
    EXPECT_STREQ(MailerVersion, "1.2.b.19990915");
    EXPECT_STREQ(QueueName, "tslyqueue");
    ASSERT_NE(MonitorState.MonitorMailQueue, nullptr);
    EXPECT_EQ(MonitorState.MonitorMailQueue->DialUpAware, 1) << "from RASAware";
    EXPECT_EQ(MonitorState.MonitorMailQueue->StatusCallback, &MonitorMailStatus);
    // The leading backslashes of the configured source are gone.
    EXPECT_STREQ(MonitorState.WatchedMachine, "SERVER1");

    auto events = EventCaptureAll();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, (DWORD)MSG_INFO);
    EXPECT_EQ(events[0].text,
              "Tessaly version 1.2.b.19990915\r\n"
              "Copyright (C) 1999 Kestrane Software.  All rights reserved.\r\n\r\n"
              "Service started.  Monitoring groups on SERVER1\r\n");
    // No stop runs in this test, so the socket start-up that the start made is undone here.
    WSACleanup();
}

TEST_F(Hooks, ConfigurationEventLetsAnyoneSignalButOnlyAdministratorsChangeIt)
{
    WatchRemote();
    ASSERT_EQ(kssAppHook(HOOK_START), 1);
    WSACleanup();

    auto created = EventCreations();
    // Only the configuration event has a name; the others do not appear in this list.
    ASSERT_EQ(created.size(), 1u) << "the one named event";
    const EventCreation &e = created[0];
    EXPECT_EQ(e.name, "tsly-cpl-event");
    EXPECT_FALSE(e.manualReset);
    EXPECT_FALSE(e.initialState);
    ASSERT_TRUE(e.hasAttributes);
    EXPECT_FALSE(e.inheritHandle);
    EXPECT_TRUE(e.daclPresent);
    EXPECT_FALSE(e.daclNull) << "a null DACL would let anyone change its security";

    struct Entry { std::string sid; DWORD mask; };
    // Everyone can signal and wait but gets no right to change the event's security. That belongs
    // to the full access of the two entries after it.
    const std::vector<Entry> expected = {
        { "S-1-1-0", EVENT_MODIFY_STATE | SYNCHRONIZE },   /* Everyone: signal and wait */
        { "S-1-5-18", EVENT_ALL_ACCESS },                 /* LocalSystem */
        { "S-1-5-32-544", EVENT_ALL_ACCESS },             /* Administrators */
    };
    ASSERT_EQ(e.aces.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        SCOPED_TRACE(expected[i].sid);
        EXPECT_EQ(e.aces[i].type, ACCESS_ALLOWED_ACE_TYPE);
        EXPECT_EQ(e.aces[i].flags, 0);
        EXPECT_EQ(e.aces[i].sid, expected[i].sid);
        EXPECT_EQ(e.aces[i].mask, expected[i].mask);
    }

    /* The applet opens it by name with the access it is granted, and signals. */
    HANDLE applet = OpenEventA(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, "tsly-cpl-event");
    ASSERT_NE(applet, nullptr);
    EXPECT_TRUE(SetEvent(applet));
    // The signal was given through another handle, so seeing it here proves that both handles lead
    // to one event.
    EXPECT_EQ(WaitForSingleObject(MonitorState.WaitHandles[MON_WAIT_CONFIG], 0), (DWORD)WAIT_OBJECT_0);
    CloseHandle(applet);
}

TEST_F(Hooks, ConfigurationEventCreatedFirstByTheAppletIsUsed)
{
    // Creating an event under a name that exists opens the existing one, so the start must accept
    // that as success and go on with the applet's event.
    HANDLE applet = CreateEventA(NULL, FALSE, FALSE, "tsly-cpl-event");
    ASSERT_NE(applet, nullptr);
    WatchRemote();
    ASSERT_EQ(kssAppHook(HOOK_START), 1);
    WSACleanup();
    SetEvent(applet);
    EXPECT_EQ(WaitForSingleObject(MonitorState.WaitHandles[MON_WAIT_CONFIG], 0), (DWORD)WAIT_OBJECT_0);
    CloseHandle(applet);
}

TEST_F(Hooks, StartFailsWhenTheLocalSamKeyIsUnavailableAfterTheQueueStarted)
{
    // The data source is left unset here, so this machine is watched and the start needs this key.
    FailRegOpen("SAM\\SAM", ERROR_ACCESS_DENIED);
    /* Through the host's start: no worker thread, the service does not run. */
    EXPECT_EQ(kssStart(), 0);
    EXPECT_FALSE(kssState.Started);
    EXPECT_EQ(kssState.WorkerThread, nullptr);
    // The failed start leaves the queue running; TearDown signals it to stop.
    EXPECT_NE(MonitorState.MonitorMailQueue, nullptr) << "the mail queue was started first";
    EXPECT_EQ(MonitorState.SamKey, nullptr);

    auto events = EventCaptureAll();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, (DWORD)MSG_ERROR);
    EXPECT_EQ(events[0].text, "Could not open SAM key for monitoring groups on " + LocalComputerName() +
                                  ".  " + ReportedSystemText(ERROR_ACCESS_DENIED));
    WSACleanup();
}

TEST_F(Hooks, StartFailsWithoutWindowsSockets)
{
    WatchRemote();
    // The start must pass this code on as the last error. Nothing is cleaned up at the end of this
    // test, because the sockets never started.
    FailWSAStartup(WSASYSNOTREADY);
    SetLastError(0);
    EXPECT_EQ(kssAppHook(HOOK_START), 0);
    EXPECT_EQ(GetLastError(), (DWORD)WSASYSNOTREADY);
    EXPECT_EQ(MonitorState.MonitorMailQueue, nullptr) << "nothing else was started";
    EXPECT_EQ(MonitorState.WaitHandles[MON_WAIT_STOP], nullptr);
    auto events = EventCaptureAll();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, (DWORD)MSG_ERROR);
    EXPECT_EQ(events[0].text.rfind("Could not initialize the winsock subsystem.  ", 0), 0u) << events[0].text;
}

TEST_F(Hooks, StartFailsWhenTheMailQueueCannotStart)
{
    // The queue needs a worker thread, so refusing one makes the queue's start fail. This machine
    // is the one watched, so a start that went on would open the SAM key.
    FailCreateThread(ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(kssAppHook(HOOK_START), 0);
    FailCreateThread(0);
    EXPECT_EQ(MonitorState.MonitorMailQueue, nullptr);
    EXPECT_EQ(MonitorState.SamKey, nullptr) << "the watch comes after the queue";
    auto events = EventCaptureAll();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, (DWORD)MSG_ERROR);
    EXPECT_EQ(events[0].text.rfind("Could not start mail queue handler.  ", 0), 0u) << events[0].text;
    WSACleanup();
}

TEST_F(Hooks, StopEndsTheQueueThenTheDialUpLibraryThenTheThread)
{
    WatchRemote();
    ASSERT_EQ(kssAppHook(HOOK_START), 1);
    // Without this there would be no library for the stop to free, and that step would be missing
    // from the log.
    DialUpConnected();   /* loads the remote-access library */
    // Both handles are fetched beforehand, because the stop clears the pointer to the queue.
    HANDLE queueStop = MonitorState.MonitorMailQueue->QueueStopEvent;
    HANDLE monitorStop = MonitorState.WaitHandles[MON_WAIT_STOP];

    CallLogStart();
    EXPECT_EQ(kssAppHook(HOOK_STOP), 1);
    std::vector<std::string> calls = CallLogStop();
    // Other logged calls are dropped, and what remains must match in order. Handles are compared
    // by their text, so the two SetEvent calls cannot be confused.
    std::vector<std::string> steps;
    for (const std::string &c : calls)
        if (c == "SetEvent " + HandleText(queueStop) || c == "SetEvent " + HandleText(monitorStop) ||
            c == "FreeLibrary rasapi32.dll" || c == "Sleep 250" || c == "WSACleanup")
            steps.push_back(c);
    EXPECT_EQ(steps, (std::vector<std::string>{
                         "SetEvent " + HandleText(queueStop),
                         "FreeLibrary rasapi32.dll",
                         "SetEvent " + HandleText(monitorStop),
                         "Sleep 250",
                         "WSACleanup",
                     }));
    EXPECT_EQ(MonitorState.MonitorMailQueue, nullptr);
    // The event is manual-reset and still open after the stop, so the signal can be seen here.
    EXPECT_EQ(WaitForSingleObject(monitorStop, 0), (DWORD)WAIT_OBJECT_0);
}

TEST_F(Hooks, StopWithoutQueueOrThreadOnlyCleansUpSockets)
{
    WSADATA data;
    // Takes the place of the start-up a start would have made, so that the stop has one to undo.
    ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
    CallLogStart();
    EXPECT_EQ(kssAppHook(HOOK_STOP), 1);
    std::vector<std::string> calls = CallLogStop();
    EXPECT_TRUE(Only(calls, "Sleep").empty()) << "no thread to give time to";
    EXPECT_EQ(Only(calls, "WSACleanup").size(), 1u);
}

namespace {

// Runs the stop on a thread of its own, since the test's thread is held inside the use of the
// queue meanwhile.
DWORD WINAPI StopInAnotherThread(LPVOID)
{
    return (DWORD)kssAppHook(HOOK_STOP);
}

} // namespace

/* The queue record is freed by its last user: a stop that comes while the
 * monitor thread wakes the queue (and is then held off, as at idle priority)
 * lets the worker end, but the record lives until that use is over. */
TEST_F(Hooks, TheQueueRecordOutlivesAUseHeldOffPastTheStop)
{
    WatchRemote();
    WriteValue(TEST_PARAMS_PATH, "RASAware", REG_SZ, SzData("True"));   /* nothing is sent */
    WriteValue(TEST_PARAMS_PATH, "SMTPHost", REG_SZ, SzData("127.0.0.1"));
    ASSERT_EQ(kssAppHook(HOOK_START), 1);
    MailQueue queue = MonitorState.MonitorMailQueue;
    ASSERT_NE(queue, nullptr);
    // A handle of the test's own, so the end of the worker can still be waited for after the stop.
    HANDLE worker = OpenThread(SYNCHRONIZE, FALSE, LastThreadCreated());
    ASSERT_NE(worker, nullptr) << "the queue worker runs";
    HANDLE wake = queue->QueueWakeEvent;

    HANDLE stopper = NULL;
    bool workerEnded = false, recordAlive = false;
    // Runs inside the SetEvent call by which the letter wakes the queue, which is the moment the
    // use is in progress.
    SetEventHook([&](HANDLE h) {
        // Other events pass, such as the one that stops the queue, and so does any later wake: the
        // stop is to run once.
        if (h != wake || stopper)
            return;
        /* The use is in progress: the stop runs to its end and the worker
         * ends, all while this use still holds the record. */
        stopper = CreateThread(NULL, 0, StopInAnotherThread, NULL, 0, NULL);
        // The time limits keep the test from hanging if the stop should wait for the very use that
        // is waiting for it here.
        WaitForSingleObject(stopper, 5000);
        workerEnded = WaitForSingleObject(worker, 5000) == WAIT_OBJECT_0;
        // A time-out is fine here; WAIT_FAILED would mean that the event, and with it the record,
        // is already gone.
        recordAlive = WaitForSingleObject(queue->QueueWakeEvent, 0) != WAIT_FAILED &&
                      queue->QueueWakeEvent == wake;
    });

    GroupSettings settings;
    ZeroMemory(&settings, sizeof settings);
    settings.monitored = settings.reportAdded = settings.toMail = 1;
    lstrcpyA(settings.mailTo, "ops@example.com");
    // Zeroed, so the old image is empty and "alice" in the new one counts as one added member,
    // which the settings report by mail.
    GroupImage *cached = (GroupImage *)LocalAlloc(LPTR, sizeof(GroupImage));
    GroupImage *current = (GroupImage *)LocalAlloc(LPTR, sizeof(GroupImage));
    ASSERT_TRUE(cached && current);
    lstrcpyA(current->names[0], "alice");
    current->count = 1;

    CallLogStart();
    AlertChanges("Staff", &settings, cached, current);
    std::vector<std::string> calls = CallLogStop();
    // The hook refers to local variables of this test, so it is removed before they go out of
    // scope.
    SetEventHook(nullptr);

    ASSERT_NE(stopper, nullptr) << "the letter woke the queue";
    EXPECT_TRUE(workerEnded) << "the stop did not wait for the use";
    EXPECT_TRUE(recordAlive) << "the record was freed while a use held it";
    // The event was closed with the record as soon as AlertChanges let go of it, although the stop
    // had finished earlier.
    EXPECT_EQ(WaitForSingleObject(wake, 0), (DWORD)WAIT_FAILED) << "the use was its last user";
    EXPECT_EQ(MonitorState.MonitorMailQueue, nullptr);
    EXPECT_EQ(MonitorState.MailQueueUsers, 0);

    CloseHandle(stopper);
    CloseHandle(worker);
    // "CreateFileA " is 12 characters long, so the rest of the entry is the path. The letter was
    // never sent and its file has to be removed.
    for (const std::string &c : Only(calls, "CreateFileA "))
        MailQueueRemove(c.substr(12).c_str());
    LocalFree(cached);
    LocalFree(current);
}

/* A start removes what cut-off cache writes left: the old temporary files
 * of the names the cache writer makes, in the cache directory and in each
 * machine's sub-directory, and nothing else. */
TEST_F(Hooks, StartRemovesOldTemporaryFilesOfCutOffCacheWrites)
{
    std::string cache = systemDir + "\\TSLYCache";
    ASSERT_TRUE(CreateDirectoryA(cache.c_str(), NULL));
    ASSERT_TRUE(CreateDirectoryA((cache + "\\SERVER9").c_str(), NULL));
    // Names to be removed are "tsc", one to four hexadecimal digits and ".tmp", in any case, and
    // the file must also be old.
    struct Row { std::string name; bool old, removed; } rows[] = {
        {"tsc1a2b.tmp", true, true},
        {"TSCBEEF.TMP", true, true},
        {"tscCAFE.tmp", true, true},        /* as Windows makes them */
        {"tsc0.tmp", true, true},
        {"SERVER9\\tsc77.tmp", true, true},
        {"tscf00d.tmp", false, false},      /* a write may still be under way */
        {"tsc12345.tmp", true, false},      /* five digits: not a name the writer makes */
        {"tscxyz.tmp", true, false},
        {"tsc.tmp", true, false},
        {"ksm1a2b.tmp", true, false},
        {"tsc1a2b.dat", true, false},
        {"Admins.dat", true, false},
    };
    FILETIME now, dayAgo;
    GetSystemTimeAsFileTime(&now);
    // File times count in units of 100 ns, so 864000000000 is 86400 seconds, one day.
    ULONGLONG t = (((ULONGLONG)now.dwHighDateTime << 32) | now.dwLowDateTime) - 864000000000ULL;
    dayAgo.dwLowDateTime = (DWORD)t;
    dayAgo.dwHighDateTime = (DWORD)(t >> 32);
    for (const Row &r : rows) {
        std::string path = cache + "\\" + r.name;
        HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        ASSERT_NE(f, INVALID_HANDLE_VALUE) << r.name;
        if (r.old) {
            // Only the last-write time is set back. The creation time stays at now, so a file's
            // age must be judged by its last write.
            ASSERT_TRUE(SetFileTime(f, NULL, NULL, &dayAgo));
        }
        CloseHandle(f);
    }
    WatchRemote();
    ASSERT_EQ(kssAppHook(HOOK_START), 1);
    // Rows not marked as removed must still exist, so removing too much fails as well as removing
    // too little.
    for (const Row &r : rows)
        EXPECT_EQ(FileExists(cache + "\\" + r.name), !r.removed) << r.name;
}
