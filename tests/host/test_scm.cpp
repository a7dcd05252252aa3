/*
 * The service under the real service control manager: host_svc.exe is
 * registered as "Tessaly", driven through the manager, and reports what it
 * saw (hook calls, worker units, every status it passed to
 * SetServiceStatus) through its trace file.
 */
#include "svcfixture.h"

#include "diag/diag.h"
#include "host/host.h"
#include "testutil.h"

namespace {

class Scm : public ServiceFixture {
protected:
    HANDLE process = NULL;

    void TearDown() override
    {
        if (process)
            CloseHandle(process);
        ServiceFixture::TearDown();
    }

    /* The service's process, to see how it ends. */
    void OpenServiceProcess()
    {
        SERVICE_STATUS_PROCESS sp = {};
        DWORD needed = 0;
        ASSERT_TRUE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, (BYTE *)&sp, sizeof sp, &needed));
        process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, sp.dwProcessId);
        ASSERT_TRUE(process != NULL) << GetLastError();
    }

    DWORD ProcessExitCode()
    {
        DWORD code = 12345;
        EXPECT_EQ((DWORD)WAIT_OBJECT_0, WaitForSingleObject(process, 5000));
        GetExitCodeProcess(process, &code);
        return code;
    }

    SERVICE_STATUS Control(DWORD control)
    {
        SERVICE_STATUS status = {};
        EXPECT_TRUE(ControlService(service, control, &status)) << "control " << control << ": " << GetLastError();
        return status;
    }

    size_t Units() const { return TraceFilter(Trace(), "unit ").size(); }
    bool WaitMoreUnits(size_t than) const
    {
        return WaitUntil([this, than] { return Units() > than; }, 3000);
    }

    void Stop()
    {
        Control(SERVICE_CONTROL_STOP);
        SERVICE_STATUS status;
        ASSERT_TRUE(WaitState(SERVICE_STOPPED, 5000, &status));
        EXPECT_EQ(0u, status.dwWin32ExitCode);
    }
};

TEST_F(Scm, StartPauseContinueInterrogateStop)
{
    Install();
    StartRunning();
    OpenServiceProcess();
    ASSERT_TRUE(WaitMoreUnits(0));

    Control(SERVICE_CONTROL_PAUSE);
    ASSERT_TRUE(WaitState(SERVICE_PAUSED, 3000));
    size_t units = Units();
    SERVICE_STATUS again = Control(SERVICE_CONTROL_PAUSE);
    EXPECT_EQ((DWORD)SERVICE_PAUSED, again.dwCurrentState);
    EXPECT_EQ(units, Units());   /* a paused worker does nothing */

    Control(SERVICE_CONTROL_CONTINUE);
    ASSERT_TRUE(WaitState(SERVICE_RUNNING, 3000));
    EXPECT_TRUE(WaitMoreUnits(units));
    SERVICE_STATUS running = Control(SERVICE_CONTROL_CONTINUE);
    EXPECT_EQ((DWORD)SERVICE_RUNNING, running.dwCurrentState);

    SERVICE_STATUS asked = Control(SERVICE_CONTROL_INTERROGATE);
    EXPECT_EQ((DWORD)SERVICE_RUNNING, asked.dwCurrentState);
    EXPECT_EQ(0u, asked.dwCheckPoint);
    EXPECT_EQ(0u, asked.dwWaitHint);
    EXPECT_EQ((DWORD)KSS_ACCEPTED_CONTROLS, asked.dwControlsAccepted);

    Stop();
    EXPECT_EQ(0u, ProcessExitCode());

    Lines statuses = Statuses();
    EXPECT_EQ((Lines{ START_PENDING, RUNNING, PAUSE_PENDING, PAUSED, PAUSED, CONTINUE_PENDING, RUNNING,
                      RUNNING, RUNNING, STOP_PENDING, STOPPED }),
              WithoutClosing(statuses));
    EXPECT_EQ(STOPPED, statuses.back());
    EXPECT_EQ((Lines{ "hook 6", "hook 0", "hook 3", "hook 4", "hook 5" }), Hooks());
    EXPECT_FALSE(TraceFilter(Trace(), "worker end").empty());
    EXPECT_TRUE(Events().empty());
}

TEST_F(Scm, StopWhilePausedContinuesTheWorkerFirst)
{
    Install();
    StartRunning();
    Control(SERVICE_CONTROL_PAUSE);
    ASSERT_TRUE(WaitState(SERVICE_PAUSED, 3000));
    Stop();
    EXPECT_EQ((Lines{ "hook 6", "hook 0", "hook 3", "hook 4", "hook 5" }), Hooks());
    Lines statuses = Statuses();
    EXPECT_EQ((Lines{ START_PENDING, RUNNING, PAUSE_PENDING, PAUSED, STOP_PENDING, STOPPED }),
              WithoutClosing(statuses));
    EXPECT_EQ(STOPPED, statuses.back());
}

TEST_F(Scm, FailingStartHookStopsTheServiceWith1062)
{
    SetConfig("FailStart", ERROR_FILE_NOT_FOUND);
    Install();
    StartServiceA(service, 0, NULL);   /* may report the failure or not, as the manager sees it */
    SERVICE_STATUS status;
    ASSERT_TRUE(WaitState(SERVICE_STOPPED, 5000, &status));
    EXPECT_EQ((DWORD)ERROR_SERVICE_NOT_ACTIVE, status.dwWin32ExitCode);
    /* The process is gone only after the stopped report; wait for its last lines. */
    WaitUntil([this] { return Events().size() >= 2; }, 2000);

    EXPECT_EQ((Lines{ START_PENDING, "status 1 7 1062 0 0" }), Statuses());
    EXPECT_EQ((Lines{ "hook 6", "hook 0" }), Hooks());
    std::vector<CapturedEvent> events = Events();
    ASSERT_EQ(2u, events.size());
    std::string system = Cleaned(SystemText(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ("Test application could not start.  " + system, events[0].text);
    EXPECT_EQ("Could not start service in kssServiceMain.  " + system, events[1].text);
    EXPECT_EQ((DWORD)MSG_ERROR, events[1].id);
}

TEST_F(Scm, WorkerIgnoringTheStopIsEndedAndTheServiceStops)
{
    SetConfig("Stubborn", 1);
    Install();
    StartRunning();
    OpenServiceProcess();
    ASSERT_TRUE(WaitMoreUnits(0));
    Stop();
    EXPECT_EQ(0u, ProcessExitCode());
    Lines trace = Trace();
    EXPECT_TRUE(TraceFilter(trace, "worker end").empty());
    EXPECT_EQ(STOPPED, Statuses().back());
    /* It was still there after HOOK_STOP, asking for units (and refused
     * them): it really ignored the stop. */
    auto stop = std::find(trace.begin(), trace.end(), "hook 5");
    ASSERT_TRUE(stop != trace.end());
    EXPECT_NE(std::find(stop, trace.end(), "no unit"), trace.end());
    EXPECT_EQ(std::find_if(stop, trace.end(), [](const std::string &l) { return l.compare(0, 5, "unit ") == 0; }),
              trace.end());
}

/* A pause during a long unit of work: the control returns at once with
 * PAUSE_PENDING, and a stop sent then is taken and ends the service. */
TEST_F(Scm, PauseDuringALongUnitReturnsAtOnceAndAStopIsStillTaken)
{
    SetConfig("UnitMs", 12000);
    Install();
    StartRunning();
    ASSERT_TRUE(WaitMoreUnits(0));

    SERVICE_STATUS paused = Control(SERVICE_CONTROL_PAUSE);
    EXPECT_EQ((DWORD)SERVICE_PAUSE_PENDING, paused.dwCurrentState);
    Stop();
    EXPECT_EQ((Lines{ "hook 6", "hook 0", "hook 5" }), Hooks());
    EXPECT_EQ((Lines{ START_PENDING, RUNNING, PAUSE_PENDING, STOP_PENDING, STOPPED }), WithoutClosing(Statuses()));
}

} // namespace
