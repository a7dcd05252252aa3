/*
 * Fault guard: a structured exception guard for compilers without
 * __try/__except. A guarded block records a jump buffer with setjmp; a
 * processor fault that nobody nearer handles reaches the process's
 * top-level exception filter, which resumes the thread at that setjmp as if
 * it had returned 1. Handlers of the platform's own (Wine's and Windows'
 * internal probes of memory) still see their faults first, because the
 * top-level filter runs only when no frame handler took the exception.
 */
#include "diag.h"

static DWORD guardTls = TLS_OUT_OF_INDEXES;
static volatile LONG guardReady;   /* 0 not set up, 1 being set up, 2 ready */
static LPTOP_LEVEL_EXCEPTION_FILTER guardPrevious;

static BOOL GuardIsProcessorFault(DWORD code)
{
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_FLT_STACK_CHECK:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_INEXACT_RESULT:
        return TRUE;
    }
    return FALSE;
}

/* Loads the registers that setjmp saved into the faulting thread's context.
 * This is the one place that knows the layout of a jump buffer. */
static void GuardResumeAt(CONTEXT *context, jmp_buf jump)
{
#if defined(_M_X64) || defined(__x86_64__)
    const _JUMP_BUFFER *b = (const _JUMP_BUFFER *)jump;
    context->Rbx = b->Rbx;
    context->Rsp = b->Rsp;
    context->Rbp = b->Rbp;
    context->Rsi = b->Rsi;
    context->Rdi = b->Rdi;
    context->R12 = b->R12;
    context->R13 = b->R13;
    context->R14 = b->R14;
    context->R15 = b->R15;
    context->Rip = b->Rip;
    context->Rax = 1;  /* setjmp's second return value */
    context->MxCsr = b->MxCsr;
    const SETJMP_FLOAT128 *saved = &b->Xmm6;
    M128A *xmm = &context->Xmm6;
    for (int i = 0; i < 10; i++) {
        xmm[i].Low = saved[i].Part[0];
        xmm[i].High = (LONGLONG)saved[i].Part[1];
    }
#else
#error "the fault guard knows the jump buffer of x86-64 only"
#endif
}

static LONG WINAPI GuardFilter(EXCEPTION_POINTERS *info)
{
    GUARD_FRAME *frame = (GUARD_FRAME *)TlsGetValue(guardTls);
    DWORD code = info->ExceptionRecord->ExceptionCode;
    if (frame && GuardIsProcessorFault(code)) {
        /* A fault in the recovery branch goes to the outer guard. */
        TlsSetValue(guardTls, frame->Outer);
        frame->FaultCode = code;
        GuardResumeAt(info->ContextRecord, frame->Jump);
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    if (guardPrevious)
        return guardPrevious(info);
    return EXCEPTION_CONTINUE_SEARCH;
}

/* One-time set-up with an interlocked flag (InitOnce* is not on every
 * system the image runs on). The filter goes in only once the slot exists,
 * and only once: a second SetUnhandledExceptionFilter would hand us our own
 * filter as the previous one, and it would then call itself. A failed slot
 * leaves no filter, and the next guard tries again; until then blocks run
 * unguarded. */
static BOOL GuardSetUp(void)
{
    if (guardReady == 2)
        return TRUE;
    if (InterlockedCompareExchange(&guardReady, 1, 0) == 0) {
        DWORD slot = TlsAlloc();
        if (slot == TLS_OUT_OF_INDEXES) {
            InterlockedExchange(&guardReady, 0);
            return FALSE;
        }
        guardTls = slot;
        LPTOP_LEVEL_EXCEPTION_FILTER previous = SetUnhandledExceptionFilter(GuardFilter);
        guardPrevious = previous == GuardFilter ? NULL : previous;
        InterlockedExchange(&guardReady, 2);
        return TRUE;
    }
    while (guardReady == 1)
        Sleep(0);
    return guardReady == 2;
}

void GuardPush(GUARD_FRAME *frame)
{
    DWORD error = GetLastError();
    frame->FaultCode = 0;
    frame->Outer = NULL;
    frame->Pushed = GuardSetUp();
    if (frame->Pushed) {
        frame->Outer = (GUARD_FRAME *)TlsGetValue(guardTls);
        TlsSetValue(guardTls, frame);
    }
    SetLastError(error);
}

void GuardPop(GUARD_FRAME *frame)
{
    DWORD error = GetLastError();
    if (frame->Pushed)
        TlsSetValue(guardTls, frame->Outer);
    SetLastError(error);
}
