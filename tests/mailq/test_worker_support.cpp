/*
 * Puts scripted answers in place of the SMTP client and the status callback, and records what the
 * worker does with its thread and its waits. The worker's sends enter through MailSendReport, pass
 * to MailSend, are recorded, wait at a gate and then get the script's code. Its kernel calls come
 * through replaced import pointers, which note the arguments and hand over to the real functions.
 * One mutex guards scripts and records, because test and worker threads share them; it is released
 * before a script or a replaced kernel function runs. StartWorker and StopWorker frame a run.
 */
#include "test_worker_support.h"
#include "smtp/smtp.h"

#include <mutex>
#include <cstdio>

#include "testutil.h"

namespace {

std::mutex lock;
std::function<DWORD(const SendCall &)> sendAnswer;
std::vector<SendCall> sendCalls;
// Manual reset, so while it is set every send passes, and one SendRelease frees all that wait.
HANDLE sendGate = CreateEventA(NULL, TRUE, TRUE, NULL);   /* set: not held */

std::function<int(DWORD)> statusAnswer;
std::vector<StatusCall> statusCalls;

bool startSuspended = false;
DWORD failStart = 0;
HANDLE workerThread = NULL;
DWORD workerThreadId = 0;
std::vector<DWORD> workerWaits;

typedef HANDLE (WINAPI *CreateThreadProc)(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE,
                                          LPVOID, DWORD, LPDWORD);
typedef DWORD (WINAPI *WaitMultipleProc)(DWORD, const HANDLE *, BOOL, DWORD);

FARPROC Kernel(const char *name)
{
    return GetProcAddress(GetModuleHandleA("kernel32.dll"), name);
}

HANDLE WINAPI CaptureCreateThread(LPSECURITY_ATTRIBUTES sa, SIZE_T stack,
                                  LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                                  LPDWORD id)
{
    static CreateThreadProc real = (CreateThreadProc)(void *)Kernel("CreateThread");
    DWORD ownId = 0;
    bool suspend;
    {
        std::lock_guard<std::mutex> g(lock);
        suspend = startSuspended;
        if (failStart) {
            SetLastError(failStart);
            // Cleared as it is used: one creation fails with this code and the next one succeeds.
            failStart = 0;
            return NULL;
        }
    }
    // The id is fetched into a local because the caller may pass no place for it, and the wait
    // capture needs it.
    HANDLE thread = real(sa, stack, start, parameter, flags | (suspend ? CREATE_SUSPENDED : 0),
                         &ownId);
    if (id)
        *id = ownId;
    if (thread) {
        std::lock_guard<std::mutex> g(lock);
        if (workerThread)
            CloseHandle(workerThread);
        // A duplicate of our own stays valid after the worker's owner closes its handle. It
        // belongs to this code and is closed at the next creation, so callers of WorkerThread must
        // neither close it nor keep it across another start.
        DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), &workerThread, 0,
                        FALSE, DUPLICATE_SAME_ACCESS);
        workerThreadId = ownId;
    }
    return thread;
}

DWORD WINAPI CaptureWaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL all,
                                           DWORD timeout)
{
    static WaitMultipleProc real = (WaitMultipleProc)(void *)Kernel("WaitForMultipleObjects");
    {
        std::lock_guard<std::mutex> g(lock);
        // Waits of other threads pass unrecorded. The time-out is noted before the wait begins, so
        // two entries mean that the first wait has already returned.
        if (GetCurrentThreadId() == workerThreadId)
            workerWaits.push_back(timeout);
    }
    return real(count, handles, all, timeout);
}

} // namespace

extern "C" {
// Code built against an import library calls through a pointer named __imp_ plus the function's
// name. Defining the pointer here makes the linker use ours; the real function comes from
// GetProcAddress, which avoids a loop.
void *__imp_CreateThread = (void *)CaptureCreateThread;
void *__imp_WaitForMultipleObjects = (void *)CaptureWaitForMultipleObjects;
}

/* The SMTP client's entry, scripted. */
DWORD MailSend(LPCSTR host, LPCSTR sender, LPCSTR to, LPCSTR subject, LPCSTR text)
{
    SendCall call{host ? host : "", sender ? sender : "", to ? to : "",
                  subject ? subject : "", text ? text : "",
                  GetThreadPriority(GetCurrentThread())};
    std::function<DWORD(const SendCall &)> answer;
    {
        std::lock_guard<std::mutex> g(lock);
        sendCalls.push_back(call);
        answer = sendAnswer;
    }
    // The call is recorded before the gate, so a count of 1 tells a test that a delivery is under
    // way. The answer was copied earlier too: a SendReset during the hold does not change it.
    WaitForSingleObject(sendGate, INFINITE);
    return answer ? answer(call) : 0;
}

/* The entry the worker calls: the scripted MailSend, refusing nobody. */
DWORD MailSendReport(LPCSTR host, LPCSTR sender, LPCSTR to, LPCSTR subject, LPCSTR text,
                     SMTP_REFUSALS *refusals)
{
    if (refusals)
        memset(refusals, 0, sizeof *refusals);
    return MailSend(host, sender, to, subject, text);
}

void SendReset(std::function<DWORD(const SendCall &)> answer)
{
    std::lock_guard<std::mutex> g(lock);
    sendAnswer = answer;
    sendCalls.clear();
    // Opens the gate as well, so a hold left by one test does not block the next.
    SetEvent(sendGate);
}

std::vector<SendCall> SendCalls()
{
    std::lock_guard<std::mutex> g(lock);
    return sendCalls;
}

size_t SendCount() { return SendCalls().size(); }
void SendHold() { ResetEvent(sendGate); }
void SendRelease() { SetEvent(sendGate); }

void StatusReset(std::function<int(DWORD)> answer)
{
    std::lock_guard<std::mutex> g(lock);
    statusAnswer = answer;
    statusCalls.clear();
}

std::vector<StatusCall> StatusCalls()
{
    std::lock_guard<std::mutex> g(lock);
    return statusCalls;
}

int ScriptedStatus(DWORD code, LPCSTR bodyPath)
{
    std::function<int(DWORD)> answer;
    {
        std::lock_guard<std::mutex> g(lock);
        statusCalls.push_back({code, bodyPath ? bodyPath : ""});
        answer = statusAnswer;
    }
    return answer ? answer(code) : 0;
}

void WorkerStartSuspended(bool suspended)
{
    std::lock_guard<std::mutex> g(lock);
    startSuspended = suspended;
}

void WorkerFailNextStart(DWORD code)
{
    std::lock_guard<std::mutex> g(lock);
    failStart = code;
}

HANDLE WorkerThread()
{
    std::lock_guard<std::mutex> g(lock);
    return workerThread;
}

std::vector<DWORD> WorkerWaits()
{
    std::lock_guard<std::mutex> g(lock);
    return workerWaits;
}

void WorkerWaitsReset()
{
    std::lock_guard<std::mutex> g(lock);
    workerWaits.clear();
}

MailQueue StartWorker(BOOL dialUpAware, MailStatusCallback callback)
{
    // Cleared before the thread exists, so the first entry belongs to the new worker.
    WorkerWaitsReset();
    return MailQueueStart(dialUpAware, callback);
}

DWORD StopWorker(MailQueue queue)
{
    HANDLE thread = WorkerThread();
    SetEvent(queue->QueueStopEvent);
    // Stays STILL_ACTIVE when there is no thread or when it has not ended within 20 seconds.
    DWORD code = STILL_ACTIVE;
    if (thread && WaitForSingleObject(thread, 20000) == WAIT_OBJECT_0)
        GetExitCodeThread(thread, &code);
    return code;
}


std::string Spaced(std::string text)
{
    // Each character is replaced singly, so "\r\n" becomes two blanks and the length stays the
    // same until the cut.
    for (char &c : text)
        if (c == '\r' || c == '\n' || c == '\t')
            c = ' ';
    return text.substr(0, 253);
}
