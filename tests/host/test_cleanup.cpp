/*
 * The two clean-ups of a service process: the service thread's (after the
 * stop) and the main thread's (after the dispatcher has returned) may run
 * at the same time. Each handle has one owner: the stop event that one of
 * them is about to set is not closed under it by the other.
 *
 * A link-time substitute of SetEvent holds the setting of the host's stop
 * event open while the other clean-up runs.
 */
#include <gtest/gtest.h>

#include "host/host.h"
#include "testapp.h"
#include "testutil.h"

namespace {

HANDLE armed;           /* the handle whose SetEvent is held */
HANDLE inside, release; /* the held call has begun / may go on */
volatile LONG heldResult = -1;
volatile DWORD heldError;

} // namespace

extern "C" {
static BOOL WINAPI CapSetEvent(HANDLE event)
{
    /* No function-local static: its guard may need this very function. */
    typedef BOOL(WINAPI * SetEventFn)(HANDLE);
    SetEventFn real = (SetEventFn)(void *)GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetEvent");
    if (!armed || event != armed)
        return real(event);
    armed = NULL;
    real(inside);
    WaitForSingleObject(release, 3000);
    BOOL ok = real(event);
    heldError = GetLastError();
    heldResult = ok;
    return ok;
}
void *__imp_SetEvent = (void *)CapSetEvent;
}

namespace {

typedef std::vector<std::string> Lines;

DWORD WINAPI StopThread(LPVOID)
{
    kssStop();
    return 0;
}

DWORD WINAPI CleanupThread(LPVOID)
{
    kssCleanup(0);
    return 0;
}

TEST(Cleanup, TheOtherCleanupDoesNotCloseTheStopEventWhileItIsBeingSet)
{
    TestAppReset();
    inside = CreateEventA(NULL, TRUE, FALSE, NULL);
    release = CreateEventA(NULL, TRUE, FALSE, NULL);
    ASSERT_TRUE(inside && release);
    ASSERT_TRUE(kssStart());
    armed = kssState.HostStopEvent;

    /* One thread stops (the control handler, or the main thread after the
     * dispatcher), and is held inside SetEvent of the stop event. */
    HANDLE stopper = CreateThread(NULL, 0, StopThread, NULL, 0, NULL);
    ASSERT_TRUE(stopper != NULL);
    ASSERT_EQ((DWORD)WAIT_OBJECT_0, WaitForSingleObject(inside, 5000));

    /* Meanwhile the other one cleans up. It must wait for the first. */
    HANDLE cleaner = CreateThread(NULL, 0, CleanupThread, NULL, 0, NULL);
    ASSERT_TRUE(cleaner != NULL);
    DWORD early = WaitForSingleObject(cleaner, 500);
    SetEvent(release);
    EXPECT_EQ((DWORD)WAIT_OBJECT_0, WaitForSingleObject(stopper, 5000));
    EXPECT_EQ((DWORD)WAIT_OBJECT_0, WaitForSingleObject(cleaner, 5000));

    EXPECT_EQ((DWORD)WAIT_TIMEOUT, early) << "the clean-up ran while the stop was setting its event";
    EXPECT_EQ(TRUE, heldResult) << "SetEvent on a handle the other clean-up had closed, error " << heldError;
    EXPECT_TRUE(kssState.HostStopEvent == NULL);
    EXPECT_TRUE(kssState.WorkerThread == NULL);
    EXPECT_EQ((Lines{ "hook 0", "hook 5" }), TraceFilter(TraceAll(), "hook "));

    CloseHandle(stopper);
    CloseHandle(cleaner);
    CloseHandle(inside);
    CloseHandle(release);
}

} // namespace
