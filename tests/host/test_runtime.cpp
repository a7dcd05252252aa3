/*
 * The service runtime in this process: kssServiceMain runs on a thread of
 * its own with substitutes of RegisterServiceCtrlHandlerExA and
 * SetServiceStatus, and the test plays the dispatcher by calling
 * kssCtrlHandler. Every status report is recorded exactly.
 */
#include <gtest/gtest.h>

#include "diag/diag.h"
#include "eventcap.h"
#include "host/host.h"
#include "regcap.h"
#include "testapp.h"
#include "testutil.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

typedef std::vector<std::string> Lines;

/* ReportError's text: the message, ".  " and the cleaned system text. */
std::string ErrorText(const std::string &message, DWORD code)
{
    return message + ".  " + Cleaned(SystemText(code));
}

DWORD WINAPI ServiceThread(LPVOID)
{
    kssServiceMain(0, NULL);
    return 0;
}

class Runtime : public testing::Test {
protected:
    HANDLE service = NULL;

    void SetUp() override
    {
        TestAppReset();
        StatusCaptureReset();
        EventCaptureReset();
        RegisterFail = 0;
        HostGather((HINSTANCE)GetModuleHandleA(NULL));
        kssState.CurrentState = SERVICE_RUNNING;
        kssState.StoppedReported = 0;
        kssState.Stopping = 0;
    }

    void TearDown() override
    {
        if (service) {
            if (WaitForSingleObject(service, 0) == WAIT_TIMEOUT) {
                kssCtrlHandler(SERVICE_CONTROL_STOP, 0, NULL, NULL);
                WaitForSingleObject(service, 5000);
            }
            CloseHandle(service);
        }
        kssCleanup(0);
    }

    void StartService()
    {
        service = CreateThread(NULL, 0, ServiceThread, NULL, 0, NULL);
        ASSERT_TRUE(service != NULL);
        ASSERT_TRUE(WaitUntil([] { return Count(RUNNING) > 0; }, 5000));
    }

    bool WaitServiceEnd() { return WaitForSingleObject(service, 5000) == WAIT_OBJECT_0; }

    /* A pause is reached when the worker is between two units. */
    static bool WaitPaused() { return WaitUntil([] { return kssState.Suspended != 0; }, 5000); }

    /* Waits until the worker is inside a unit it began after this call. */
    static bool WaitInsideNewUnit()
    {
        size_t before = Units();
        return WaitUntil([before] {
            Lines t = TraceAll();
            return TraceFilter(t, "unit ").size() > before && t.back().compare(0, 5, "unit ") == 0;
        }, 3000);
    }

    /* The lines after the first one equal to line. */
    static Lines After(const Lines &lines, const std::string &line)
    {
        auto at = std::find(lines.begin(), lines.end(), line);
        return at == lines.end() ? Lines() : Lines(at + 1, lines.end());
    }

    static size_t Count(const std::string &line)
    {
        size_t n = 0;
        for (const std::string &l : TraceAll())
            n += l == line;
        return n;
    }

    static Lines Statuses() { return TraceFilter(TraceAll(), "status "); }
    static Lines Hooks() { return TraceFilter(TraceAll(), "hook "); }

    static size_t Units() { return TraceFilter(TraceAll(), "unit ").size(); }

    static bool WaitMoreUnits(size_t than)
    {
        return WaitUntil([than] { return Units() > than; }, 3000);
    }

    /* The closing report of a stop may be left out (when the stopped report
     * went first), but it never follows SERVICE_STOPPED. */
    static Lines WithoutClosing(const Lines &lines)
    {
        Lines out;
        for (const std::string &l : lines)
            if (l != STOP_CLOSING)
                out.push_back(l);
        return out;
    }
};

TEST_F(Runtime, ReportsEveryStatusOfAServiceLife)
{
    StartService();
    EXPECT_EQ("Tessaly", RegisteredName);
    EXPECT_TRUE(RegisteredHandler == kssCtrlHandler);
    ASSERT_TRUE(WaitMoreUnits(0));

    EXPECT_EQ((DWORD)NO_ERROR, kssCtrlHandler(SERVICE_CONTROL_PAUSE, 0, NULL, NULL));
    ASSERT_TRUE(WaitPaused());
    EXPECT_EQ((DWORD)SERVICE_PAUSED, kssState.CurrentState);
    kssCtrlHandler(SERVICE_CONTROL_PAUSE, 0, NULL, NULL);
    kssCtrlHandler(SERVICE_CONTROL_INTERROGATE, 0, NULL, NULL);
    kssCtrlHandler(SERVICE_CONTROL_CONTINUE, 0, NULL, NULL);
    kssCtrlHandler(SERVICE_CONTROL_CONTINUE, 0, NULL, NULL);
    EXPECT_EQ((DWORD)NO_ERROR, kssCtrlHandler(SERVICE_CONTROL_INTERROGATE, 0, NULL, NULL));
    EXPECT_EQ((DWORD)ERROR_CALL_NOT_IMPLEMENTED, kssCtrlHandler(200, 0, NULL, NULL));
    kssCtrlHandler(SERVICE_CONTROL_STOP, 0, NULL, NULL);
    ASSERT_TRUE(WaitServiceEnd());

    Lines expected = { START_PENDING, RUNNING,
                       PAUSE_PENDING, PAUSED,      /* pause */
                       PAUSED,                     /* pause while paused */
                       PAUSED,                     /* interrogate while paused */
                       CONTINUE_PENDING, RUNNING,  /* continue */
                       RUNNING,                    /* continue while running */
                       RUNNING,                    /* interrogate */
                       RUNNING,                    /* an unknown control */
                       STOP_PENDING, STOPPED };
    Lines got = Statuses();
    EXPECT_EQ(expected, WithoutClosing(got));
    EXPECT_EQ(STOPPED, got.back());
    EXPECT_EQ((Lines{ "hook 0", "hook 3", "hook 4", "hook 5" }), Hooks());
    /* Every report went to the handle the registration gave, as a service
     * of its own process. */
    EXPECT_EQ(std::vector<SERVICE_STATUS_HANDLE>{ (SERVICE_STATUS_HANDLE)(ULONG_PTR)0x5eed },
              StatusHandlesSeen());
    EXPECT_EQ(std::vector<DWORD>{ SERVICE_WIN32_OWN_PROCESS }, StatusTypesSeen());
    EXPECT_TRUE(kssState.WorkerThread == NULL);
    EXPECT_TRUE(kssState.StatusHandle == NULL);
    EXPECT_TRUE(kssState.HostStopEvent == NULL);
}

/* The handler does not wait for the unit in progress: it reports
 * PAUSE_PENDING and returns; the pause is reached when the unit ends, and
 * only then come HOOK_PAUSE and PAUSED. Between HOOK_PAUSE and
 * HOOK_CONTINUE the worker neither begins nor ends a unit. */
TEST_F(Runtime, PauseReturnsAtOnceAndIsReachedWhenTheUnitEnds)
{
    TestApp.unitMs = 400;
    StartService();
    ASSERT_TRUE(WaitInsideNewUnit());

    kssCtrlHandler(SERVICE_CONTROL_PAUSE, 0, NULL, NULL);
    Lines trace = TraceAll();
    std::string unit = TraceFilter(trace, "unit ").back();
    std::string done = "done " + unit.substr(5);
    EXPECT_TRUE(std::find(trace.begin(), trace.end(), done) == trace.end())
        << "the handler waited for the unit in progress";
    EXPECT_EQ(PAUSE_PENDING, Statuses().back());
    EXPECT_TRUE(Hooks().back() != "hook 3") << "HOOK_PAUSE before the safe point";

    ASSERT_TRUE(WaitPaused());
    trace = TraceAll();
    Lines afterDone = After(trace, done);
    EXPECT_FALSE(TraceFilter(afterDone, "hook 3").empty()) << "HOOK_PAUSE came before the unit ended";
    EXPECT_EQ(PAUSED, Statuses().back());
    size_t units = Units();
    Sleep(200);
    EXPECT_EQ(units, Units());

    kssCtrlHandler(SERVICE_CONTROL_CONTINUE, 0, NULL, NULL);
    EXPECT_TRUE(WaitMoreUnits(units));

    trace = TraceAll();
    bool paused = false;
    for (const std::string &l : trace) {
        if (l == "hook 3")
            paused = true;
        else if (l == "hook 4")
            paused = false;
        else if (paused) {
            EXPECT_NE(0, l.compare(0, 5, "unit ")) << l;
            EXPECT_NE(0, l.compare(0, 5, "done ")) << l;
        }
    }
    EXPECT_EQ((Lines{ START_PENDING, RUNNING, PAUSE_PENDING, PAUSED, CONTINUE_PENDING, RUNNING }), Statuses());
}

/* A stop or shutdown while a pause is still pending is taken at once: the
 * pause is never reached, the stop hook runs, the service ends. */
TEST_F(Runtime, StopAndShutdownWhileAPauseIsPendingAreHonoured)
{
    const DWORD controls[] = { SERVICE_CONTROL_STOP, SERVICE_CONTROL_SHUTDOWN };
    for (DWORD control : controls) {
        SCOPED_TRACE(control == SERVICE_CONTROL_STOP ? "stop" : "shutdown");
        SetUp();
        TestApp.unitMs = 3000;
        StartService();
        ASSERT_TRUE(WaitInsideNewUnit());
        kssCtrlHandler(SERVICE_CONTROL_PAUSE, 0, NULL, NULL);
        EXPECT_EQ(PAUSE_PENDING, Statuses().back());
        kssCtrlHandler(control, 0, NULL, NULL);
        ASSERT_TRUE(WaitServiceEnd());
        CloseHandle(service);
        service = NULL;
        EXPECT_EQ((Lines{ "hook 0", "hook 5" }), Hooks());
        EXPECT_EQ((Lines{ START_PENDING, RUNNING, PAUSE_PENDING, STOP_PENDING, STOPPED }),
                  WithoutClosing(Statuses()));
    }
}

/* A continue while the pause is still pending cancels it: no hook, and the
 * worker goes on. */
TEST_F(Runtime, ContinueWhileAPauseIsPendingCancelsIt)
{
    TestApp.unitMs = 300;
    StartService();
    ASSERT_TRUE(WaitInsideNewUnit());
    kssCtrlHandler(SERVICE_CONTROL_PAUSE, 0, NULL, NULL);
    kssCtrlHandler(SERVICE_CONTROL_CONTINUE, 0, NULL, NULL);
    size_t units = Units();
    EXPECT_TRUE(WaitMoreUnits(units));
    EXPECT_EQ(0, kssState.Suspended);
    EXPECT_EQ((Lines{ START_PENDING, RUNNING, PAUSE_PENDING, CONTINUE_PENDING, RUNNING }), Statuses());
    EXPECT_EQ((Lines{ "hook 0" }), Hooks());
}

TEST_F(Runtime, StopAndShutdownWhilePausedContinueFirst)
{
    const DWORD controls[] = { SERVICE_CONTROL_STOP, SERVICE_CONTROL_SHUTDOWN };
    for (DWORD control : controls) {
        SCOPED_TRACE(control == SERVICE_CONTROL_STOP ? "stop" : "shutdown");
        SetUp();
        StartService();
        kssCtrlHandler(SERVICE_CONTROL_PAUSE, 0, NULL, NULL);
        ASSERT_TRUE(WaitPaused());
        /* The worker holds a wake of its own at its safe point. */
        Sleep(50);
        kssCtrlHandler(control, 0, NULL, NULL);
        ASSERT_TRUE(WaitServiceEnd());
        CloseHandle(service);
        service = NULL;
        /* The held wake never becomes a unit: a stopping service begins none. */
        EXPECT_TRUE(TraceFilter(After(TraceAll(), "hook 3"), "unit ").empty());
        EXPECT_EQ((Lines{ "hook 0", "hook 3", "hook 4", "hook 5", "worker end" }),
                  WithoutClosing([] {
                      Lines l = TraceAll(), out;
                      for (const std::string &s : l)
                          if (s.compare(0, 5, "hook ") == 0 || s == "worker end")
                              out.push_back(s);
                      return out;
                  }()));
        EXPECT_EQ((Lines{ START_PENDING, RUNNING, PAUSE_PENDING, PAUSED, STOP_PENDING, STOPPED }),
                  WithoutClosing(Statuses()));
    }
}

TEST_F(Runtime, ShutdownIsHandledLikeStop)
{
    StartService();
    kssCtrlHandler(SERVICE_CONTROL_SHUTDOWN, 0, NULL, NULL);
    ASSERT_TRUE(WaitServiceEnd());
    EXPECT_EQ((Lines{ START_PENDING, RUNNING, STOP_PENDING, STOPPED }), WithoutClosing(Statuses()));
    EXPECT_EQ((Lines{ "hook 0", "hook 5" }), Hooks());
}

TEST_F(Runtime, StoppedIsAlwaysTheLastReport)
{
    /* The closing report of the stop control and the stopped report of the
     * service thread race; whatever the order, nothing follows STOPPED. */
    for (int round = 0; round < 5; round++) {
        SCOPED_TRACE(round);
        SetUp();
        StartService();
        SetThreadPriority(service, THREAD_PRIORITY_HIGHEST);
        kssCtrlHandler(SERVICE_CONTROL_STOP, 0, NULL, NULL);
        ASSERT_TRUE(WaitServiceEnd());
        CloseHandle(service);
        service = NULL;
        Lines got = Statuses();
        EXPECT_EQ(STOPPED, got.back());
        EXPECT_EQ(1u, TraceFilter(got, "status 1 ").size());
    }
}

TEST_F(Runtime, NothingIsReportedAfterStopped)
{
    kssState.StatusHandle = (SERVICE_STATUS_HANDLE)(ULONG_PTR)0x5eed;
    kssCleanup(0);
    EXPECT_EQ((Lines{ STOPPED }), Statuses());
    EXPECT_TRUE(ServiceStatusUpdate(SERVICE_RUNNING, KSS_ACCEPTED_CONTROLS, 0, 0, 0));
    kssCtrlHandler(SERVICE_CONTROL_INTERROGATE, 0, NULL, NULL);
    kssState.StatusHandle = (SERVICE_STATUS_HANDLE)(ULONG_PTR)0x5eed;
    kssCleanup(0);
    EXPECT_EQ((Lines{ STOPPED }), Statuses());
    kssState.StatusHandle = NULL;
}

TEST_F(Runtime, FailedStartHookEndsStartWithServiceNotActive)
{
    TestApp.failStart = ERROR_FILE_NOT_FOUND;
    kssServiceMain(0, NULL);
    EXPECT_EQ((Lines{ START_PENDING, "status 1 7 1062 0 0" }), Statuses());
    EXPECT_EQ((Lines{ "hook 0" }), Hooks());   /* no HOOK_STOP, no worker */
    std::vector<CapturedEvent> events = EventCaptureAll();
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ(ErrorText("Test application could not start", ERROR_FILE_NOT_FOUND), events[0].text);
    EXPECT_EQ(ErrorText("Could not start service in kssServiceMain", ERROR_FILE_NOT_FOUND), events[1].text);
    for (const CapturedEvent &e : events) {
        EXPECT_EQ((DWORD)MSG_ERROR, e.id);
        EXPECT_EQ("Tessaly", e.source);
    }
    EXPECT_TRUE(kssState.WorkerThread == NULL);
    EXPECT_EQ(0, kssState.Started);
}

TEST_F(Runtime, FailedRegistrationReportsAndReportsNoStatus)
{
    RegisterFail = ERROR_INVALID_NAME;
    kssServiceMain(0, NULL);
    EXPECT_TRUE(Statuses().empty());
    EXPECT_TRUE(Hooks().empty());
    std::vector<CapturedEvent> events = EventCaptureAll();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(ErrorText("RegisterServictCtrlHandler failed", ERROR_INVALID_NAME), events[0].text);
}

TEST_F(Runtime, FailedStatusReportDuringStartStopsTheService)
{
    const struct { DWORD failAt; Lines hooks; } cases[] = {
        { 1, {} },                        /* start pending fails: no start */
        { 2, { "hook 0", "hook 5" } },    /* running fails: started, stopped */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.failAt);
        SetUp();
        TestApp.statusFail = ERROR_INVALID_HANDLE;
        TestApp.statusFailAt = c.failAt;
        kssServiceMain(0, NULL);
        EXPECT_EQ(c.hooks, Hooks());
        std::vector<CapturedEvent> events = EventCaptureAll();
        ASSERT_EQ(1u, events.size());
        EXPECT_EQ(ErrorText("ServiceStatusUpdate failed in kssServiceMain", ERROR_INVALID_HANDLE),
                  events[0].text);
        Lines statuses = Statuses();
        ASSERT_FALSE(statuses.empty());
        EXPECT_EQ("status 1 7 1062 0 0", statuses.back());
        EXPECT_TRUE(kssState.WorkerThread == NULL);
        EXPECT_TRUE(kssState.HostStopEvent == NULL);
    }
}

TEST_F(Runtime, FailedReportInTheControlHandlerStopsTheWorker)
{
    StartService();
    TestApp.statusFail = ERROR_INVALID_HANDLE;
    TestApp.statusFailAt = 1;
    kssCtrlHandler(SERVICE_CONTROL_INTERROGATE, 0, NULL, NULL);
    ASSERT_TRUE(WaitServiceEnd());
    EXPECT_EQ((Lines{ "hook 0", "hook 5" }), Hooks());
    EXPECT_TRUE(kssState.WorkerThread == NULL);
}

/* A continue whose pending report fails stops the service; the worker is
 * not continued as a running service, and RUNNING is never reported. */
TEST_F(Runtime, FailedContinuePendingReportStopsWithoutReportingRunning)
{
    StartService();
    kssCtrlHandler(SERVICE_CONTROL_PAUSE, 0, NULL, NULL);
    ASSERT_TRUE(WaitPaused());
    ASSERT_EQ((Lines{ START_PENDING, RUNNING, PAUSE_PENDING, PAUSED }), Statuses());
    TestApp.statusFail = ERROR_INVALID_HANDLE;
    TestApp.statusFailAt = 5;   /* the continue pending report, and all after it */
    kssCtrlHandler(SERVICE_CONTROL_CONTINUE, 0, NULL, NULL);
    ASSERT_TRUE(WaitServiceEnd());
    Lines after = After(Statuses(), CONTINUE_PENDING);
    EXPECT_TRUE(std::find(after.begin(), after.end(), RUNNING) == after.end());
    EXPECT_NE((DWORD)SERVICE_RUNNING, kssState.CurrentState);
    /* Stopped while paused: continued for the stop, then stopped, once. */
    EXPECT_EQ((Lines{ "hook 0", "hook 3", "hook 4", "hook 5" }), Hooks());
    EXPECT_TRUE(TraceFilter(After(TraceAll(), "hook 3"), "unit ").empty());
}

TEST_F(Runtime, CleanupEndsOnlyAWorkerThatIsStillThere)
{
    const struct { BOOL stubborn; DWORD exitCode; bool endedItself; } cases[] = {
        { FALSE, 0, true },
        { TRUE, 1, false },   /* ignores HOOK_STOP: ended by force */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stubborn ? "stubborn worker" : "worker that ends");
        SetUp();
        TestApp.stubborn = c.stubborn;
        ASSERT_TRUE(kssStart());
        HANDLE worker = NULL;
        ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), kssState.WorkerThread, GetCurrentProcess(),
                                    &worker, SYNCHRONIZE | THREAD_QUERY_INFORMATION, FALSE, 0));
        ASSERT_TRUE(WaitMoreUnits(0));
        kssStop();
        kssCleanup(0);
        EXPECT_EQ((DWORD)WAIT_OBJECT_0, WaitForSingleObject(worker, 2000));
        DWORD code = 12345;
        GetExitCodeThread(worker, &code);
        EXPECT_EQ(c.exitCode, code);
        EXPECT_EQ(c.endedItself, !TraceFilter(TraceAll(), "worker end").empty());
        EXPECT_TRUE(kssState.WorkerThread == NULL);
        EXPECT_EQ((Lines{ "hook 0", "hook 5" }), Hooks());
        CloseHandle(worker);
    }
}

TEST_F(Runtime, CleanupWithoutStopGivesTheStopHookOnceAndTwiceIsHarmless)
{
    ASSERT_TRUE(kssStart());
    kssCtrlHandler(SERVICE_CONTROL_PAUSE, 0, NULL, NULL);
    ASSERT_TRUE(WaitPaused());
    kssCleanup(0);
    kssCleanup(0);
    /* The paused worker is continued before it is told to stop, once. */
    EXPECT_EQ((Lines{ "hook 0", "hook 3", "hook 4", "hook 5" }), Hooks());
    EXPECT_EQ(0, kssState.Started);
    EXPECT_EQ(0, kssState.Suspended);
}

TEST_F(Runtime, PauseAndContinueWithoutAWorkerCallNoHook)
{
    kssPause();
    EXPECT_EQ(1, kssState.Suspended);
    kssContinue();
    EXPECT_EQ(0, kssState.Suspended);
    EXPECT_TRUE(Hooks().empty());
}

TEST_F(Runtime, ConsoleHandlerPassesOnlyLogoffOn)
{
    ASSERT_TRUE(kssStart());
    const struct { DWORD event; BOOL handled; } cases[] = {
        { CTRL_C_EVENT, FALSE }, { CTRL_BREAK_EVENT, FALSE }, { CTRL_CLOSE_EVENT, FALSE },
        { CTRL_SHUTDOWN_EVENT, FALSE }, { CTRL_LOGOFF_EVENT, TRUE },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.event);
        ResetEvent(kssState.LogoffEvent);
        EXPECT_EQ(c.handled, kssConsoleHandler(c.event));
        /* The worker may already have taken the auto-reset event. */
        bool seen = WaitUntil([] { return !TraceFilter(TraceAll(), "logoff").empty(); }, c.handled ? 2000 : 100);
        EXPECT_EQ((bool)c.handled, seen);
    }
    /* A log-off does not stop anything. */
    EXPECT_EQ(1, kssState.Started);
    EXPECT_EQ((Lines{ "hook 0" }), Hooks());
}

} // namespace
