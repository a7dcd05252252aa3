/*
 * The service runtime's two locks. They are made on first use, because
 * kssCleanup may run before any service exists (a fatal stop in the entry);
 * an interlocked flag does the one-time set-up, as InitOnce* is not on
 * every system the image runs on.
 */
#include "host.h"

static CRITICAL_SECTION kssLocks[2];
static volatile LONG kssLocksReady;   /* 0 none, 1 being made, 2 ready */

static void kssLocksMake(void)
{
    if (kssLocksReady == 2)
        return;
    if (InterlockedCompareExchange(&kssLocksReady, 1, 0) == 0) {
        InitializeCriticalSection(&kssLocks[KSS_LOCK_CLEANUP]);
        InitializeCriticalSection(&kssLocks[KSS_LOCK_RUNTIME]);
        InterlockedExchange(&kssLocksReady, 2);
        return;
    }
    while (kssLocksReady != 2)
        Sleep(0);
}

void kssLockEnter(int lock)
{
    kssLocksMake();
    EnterCriticalSection(&kssLocks[lock]);
}

void kssLockLeave(int lock)
{
    LeaveCriticalSection(&kssLocks[lock]);
}
