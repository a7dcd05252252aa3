/*
 * Fixture for tests that use the service "Tessaly" of the service control
 * manager and the test service host_svc.exe: the entry, the runtime and the
 * test application, configured through HKLM\Software\TessalyTest\Host and
 * writing its trace and events to files of this test.
 */
#ifndef TSLY_TEST_HOST_SVCFIXTURE_H
#define TSLY_TEST_HOST_SVCFIXTURE_H

#include <gtest/gtest.h>
#include <windows.h>

#include "eventcap.h"
#include "testapp.h"

#include <string>
#include <vector>

typedef std::vector<std::string> Lines;

class ServiceFixture : public testing::Test {
protected:
    SC_HANDLE manager = NULL;
    SC_HANDLE service = NULL;
    std::string traceFile, eventFile;

    void SetUp() override;
    void TearDown() override;

    void SetConfig(const char *name, DWORD value);
    /* Creates the service entry "Tessaly" for host_svc.exe (demand start). */
    void Install();
    /* Stops (if running) and deletes the service entry; closes its handle. */
    void Remove();
    bool WaitState(DWORD state, DWORD timeoutMs, SERVICE_STATUS *status = NULL);
    /* Starts the service and waits for it to run. */
    void StartRunning();

    /* Runs host_svc.exe (or exe) by hand with the arguments; its exit code. */
    DWORD RunByHand(const std::string &args, const std::string &exe = "");

    Lines Trace() const;
    Lines Statuses() const { return TraceFilter(Trace(), "status "); }
    Lines Hooks() const { return TraceFilter(Trace(), "hook "); }
    std::vector<CapturedEvent> Events() const { return EventFileRead(eventFile); }
};

std::string SvcExePath();
/* The closing report of a stop control may be left out; drop it if there. */
Lines WithoutClosing(const Lines &lines);

extern const std::string FATAL_PREFIX;

#endif
