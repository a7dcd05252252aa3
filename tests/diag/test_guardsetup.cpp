/* The fault guard's one-time set-up, in a process of its own so that it is
 * the first guard here: when the thread-local slot cannot be had, the block
 * runs unguarded, no filter is left behind, and the next guard sets up
 * properly, with a top-level filter that passes what is not its own on to
 * the filter that was there before, once. */
#include <gtest/gtest.h>

#include "diag/diag.h"

static volatile ULONG_PTR unmapped = 0x18;
static int ReadThrough(ULONG_PTR offset) { return *(volatile int *)(unmapped + offset); }

/* TlsAlloc through the import table; armed, it fails once. */
static volatile LONG failTlsAlloc;
extern "C" {
static DWORD WINAPI CapTlsAlloc(void)
{
    if (InterlockedExchange(&failTlsAlloc, 0)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return TLS_OUT_OF_INDEXES;
    }
    /* No function-local static here: its guard would ask the thread
     * library, which asks TlsAlloc. */
    typedef DWORD(WINAPI * TlsAllocFn)(void);
    TlsAllocFn real = (TlsAllocFn)(void *)GetProcAddress(GetModuleHandleA("kernel32.dll"), "TlsAlloc");
    return real();
}
void *__imp_TlsAlloc = (void *)CapTlsAlloc;
}

static volatile LONG earlierFilterCalls;
static LONG WINAPI EarlierFilter(EXCEPTION_POINTERS *)
{
    InterlockedIncrement(&earlierFilterCalls);
    return EXCEPTION_CONTINUE_SEARCH;
}

TEST(GuardSetUp, AFailedSetUpLeavesNoFilterAndTheNextOneChainsOnce)
{
    SetUnhandledExceptionFilter(EarlierFilter);

    failTlsAlloc = 1;
    volatile int ran = 0;
    GUARD_FRAME first;
    GUARD_TRY(first) {
        ran = 1;   /* unguarded, but it runs */
    } GUARD_FAULT(first) {
        ran = 2;
    } GUARD_END(first);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(failTlsAlloc, 0) << "the set-up never asked for a slot";
    LPTOP_LEVEL_EXCEPTION_FILTER now = SetUnhandledExceptionFilter(NULL);
    SetUnhandledExceptionFilter(now);
    EXPECT_TRUE(now == EarlierFilter) << "a failed set-up left a filter";

    volatile int caught = 0;
    GUARD_FRAME second;
    GUARD_TRY(second) {
        ReadThrough(0x0);
    } GUARD_FAULT(second) {
        caught = 1;
    } GUARD_END(second);
    EXPECT_EQ(caught, 1);

    /* An exception that is not a guarded fault goes to the filter before
     * the guard's, exactly once (a filter that called itself would never
     * get there). */
    LPTOP_LEVEL_EXCEPTION_FILTER guard = SetUnhandledExceptionFilter(NULL);
    SetUnhandledExceptionFilter(guard);
    ASSERT_TRUE(guard != NULL && guard != EarlierFilter);
    EXCEPTION_RECORD record = {};
    record.ExceptionCode = 0xE0000001;
    CONTEXT context = {};
    EXCEPTION_POINTERS info = { &record, &context };
    earlierFilterCalls = 0;
    EXPECT_EQ(EXCEPTION_CONTINUE_SEARCH, guard(&info));
    EXPECT_EQ(1, earlierFilterCalls);
}
