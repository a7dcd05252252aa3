/* The fault guard: faults inside a guarded block resume at its recovery
 * branch; the platform's own handled faults are left alone. */
#include <gtest/gtest.h>

#include "diag/diag.h"

#include <string.h>

/* The address comes from memory, so the compiler cannot see the fault coming. */
static volatile ULONG_PTR unmapped = 0x18;
static int ReadThrough(ULONG_PTR offset) { return *(volatile int *)(unmapped + offset); }

TEST(Guard, FaultResumesAtTheRecoveryBranch)
{
    volatile int reached = 0;
    GUARD_FRAME g;
    GUARD_TRY(g) {
        reached = 1;
        ReadThrough(0x0);
        reached = 2;
    } GUARD_FAULT(g) {
        EXPECT_EQ(g.FaultCode, (DWORD)EXCEPTION_ACCESS_VIOLATION);
        reached += 10;
    } GUARD_END(g);
    EXPECT_EQ(reached, 11);
}

TEST(Guard, NoFaultRunsTheBlockOnly)
{
    volatile int path = 0;
    GUARD_FRAME g;
    GUARD_TRY(g) {
        path = 1;
    } GUARD_FAULT(g) {
        path = 2;
    } GUARD_END(g);
    EXPECT_EQ(path, 1);
}

TEST(Guard, NestedGuardsCatchAtTheInnermostAndThenTheOuter)
{
    volatile int inner = 0, outer = 0;
    GUARD_FRAME a;
    GUARD_TRY(a) {
        GUARD_FRAME b;
        GUARD_TRY(b) {
            ReadThrough(0x8);
        } GUARD_FAULT(b) {
            inner = 1;
        } GUARD_END(b);
        /* After the inner guard is gone, a fault belongs to the outer one. */
        ReadThrough(0x10);
    } GUARD_FAULT(a) {
        outer = 1;
    } GUARD_END(a);
    EXPECT_EQ(inner, 1);
    EXPECT_EQ(outer, 1);
}

TEST(Guard, PlatformHandledFaultsAreNotTaken)
{
    volatile int recovered = 0;
    volatile BOOL bad = FALSE;
    GUARD_FRAME g;
    GUARD_TRY(g) {
        /* IsBadReadPtr probes the memory and handles its own fault. */
        bad = IsBadReadPtr((const void *)(ULONG_PTR)0x30, 4);
    } GUARD_FAULT(g) {
        recovered = 1;
    } GUARD_END(g);
    EXPECT_TRUE(bad);
    EXPECT_EQ(recovered, 0);
}

static DWORD WINAPI GuardedThread(LPVOID result)
{
    GUARD_FRAME g;
    GUARD_TRY(g) {
        ReadThrough(0x20);
        *(int *)result = 1;
    } GUARD_FAULT(g) {
        *(int *)result = 2;
    } GUARD_END(g);
    return 0;
}

TEST(Guard, WorksOnOtherThreads)
{
    int result = 0;
    HANDLE t = CreateThread(NULL, 0, GuardedThread, &result, 0, NULL);
    ASSERT_TRUE(t != NULL);
    EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
    CloseHandle(t);
    EXPECT_EQ(result, 2);
}

/* The three macros are one statement: under an if that does not hold, the
 * block does not run and no frame is pushed or popped. */
TEST(Guard, IsOneStatementUnderAnIf)
{
    volatile bool never = false;
    volatile int ran = 0;
    GUARD_FRAME skipped;
    memset(&skipped, 0xCD, sizeof skipped);   /* a pop of this would wreck the chain */
    if (never)
        GUARD_TRY(skipped) {
            ran = 1;
        } GUARD_FAULT(skipped) {
            ran = 2;
        } GUARD_END(skipped);
    EXPECT_EQ(ran, 0);

    /* The thread's chain is intact: a fault still reaches a new guard. */
    volatile int caught = 0;
    GUARD_FRAME g;
    GUARD_TRY(g) {
        ReadThrough(0x28);
    } GUARD_FAULT(g) {
        caught = 1;
    } GUARD_END(g);
    EXPECT_EQ(caught, 1);
}
