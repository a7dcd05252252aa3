/*
 * A test application for the service host: a kssAppHook and a MonitorThread
 * that record what they are asked (and what the worker does) as trace lines,
 * in memory and, when a trace file is configured, appended to that file.
 * Defining them in a test executable keeps the monitor's objects out of the
 * link. Link-time substitutes of SetServiceStatus and MessageBoxA record into
 * the same trace.
 *
 * Trace lines:
 *   hook <code>                       kssAppHook called
 *   unit <n>                          the worker began its n-th unit of work
 *   done <n>                          ... and ended it
 *   no unit                           the runtime refused it a unit (stopping; once)
 *   worker end                        the worker ends by itself
 *   logoff                            the worker saw LogoffEvent
 *   status <state> <controls> <exit> <checkpoint> <hint>
 *   box <style hex> <caption>|<text>  (\r and \n escaped)
 */
#ifndef TSLY_TEST_HOST_TESTAPP_H
#define TSLY_TEST_HOST_TESTAPP_H

#include <windows.h>
#include <string>
#include <vector>

/* The status lines of the reports the host makes (state, controls, exit
 * code, check point, wait hint). */
static const char *const START_PENDING = "status 2 0 0 1 500";
static const char *const RUNNING = "status 4 7 0 0 0";
static const char *const PAUSE_PENDING = "status 6 7 0 1 100";
static const char *const PAUSED = "status 7 7 0 0 0";
static const char *const CONTINUE_PENDING = "status 5 7 0 1 100";
static const char *const STOP_PENDING = "status 3 7 0 1 5000";
static const char *const STOP_CLOSING = "status 3 7 0 0 0";
static const char *const STOPPED = "status 1 7 0 0 0";

struct TestAppConfig {
    DWORD failStart;      /* HOOK_START fails with this last error (0: succeeds) */
    DWORD failInit;       /* HOOK_INIT fails with this last error (0: succeeds) */
    BOOL stubborn;        /* the worker ignores the stop */
    DWORD unitMs;         /* length of one unit of work */
    DWORD answer;         /* what a question box answers (IDYES / IDNO) */
    DWORD statusFail;     /* SetServiceStatus fails with this code (0: succeeds) */
    DWORD statusFailAt;   /* ... from the n-th report on (1-based; 0: never) */
    BOOL forwardStatus;   /* pass each report on to the real SetServiceStatus */
    std::string traceFile;
};

extern TestAppConfig TestApp;

/* Registry key (under HKLM) from which a child process reads its config at
 * HOOK_INIT: values FailStart, FailInit, Stubborn, UnitMs, Answer, TraceFile,
 * EventFile (set as TSLY_EVENT_FILE for the event capture of that process). */
#define TESTAPP_KEY "Software\\TessalyTest\\Host"

void TestAppReset();
void TestAppReadConfig();
void TraceLine(const std::string &line);
std::vector<std::string> TraceAll();
/* Lines of a trace file written by another process. */
std::vector<std::string> TraceFileRead(const std::string &path);
/* Lines that begin with the given piece. */
std::vector<std::string> TraceFilter(const std::vector<std::string> &lines, const std::string &head);

/* Counts reports anew for statusFailAt (statuscap.cpp). */
void StatusCaptureReset();
/* The distinct status handles and service types the reports since the last
 * reset carried, in order of first use. */
std::vector<SERVICE_STATUS_HANDLE> StatusHandlesSeen();
std::vector<DWORD> StatusTypesSeen();

#endif
