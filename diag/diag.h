/*
 * Diagnostics: the event log and log file, the reporting operations, the
 * fatal stop, and the fault guard that keeps a bad argument from taking a
 * report (or the process) down.
 */
#ifndef TSLY_DIAG_H
#define TSLY_DIAG_H

#include <windows.h>
#include <setjmp.h>

/* Message identifiers of the message table (res/messages.mc). */
#define MSG_INFO     0x000203E8L
#define MSG_WARNING  0x800203E9L
#define MSG_ERROR    0xC00203EAL

/* Each formatting call yields at most this many bytes, terminator included. */
#define REPORT_FORMAT_LIMIT 1024

/* Posts one report as an event of source "Tessaly" (or, on Windows 95/98,
 * to the log file). Non-zero when written. */
BOOL PostEvent(DWORD id, LPCSTR text);

/* Appends one record (or the separator line for an empty or null text) to
 * the log file beside BinaryPath. 1 when written, 0 when the file could not
 * be opened; ERROR_ACCESS_DENIED is retried 15 times, 100 ms apart. */
int LogFileWrite(DWORD id, LPCSTR text);

/* The log file path derived from BinaryPath, into a MAX_PATH buffer. */
void LogFilePath(char *path);

/* Creates or updates the event source registration under the given log.
 * Non-zero when the last value written was stored. */
BOOL InstallEventSource(LPCSTR logName, LPCSTR messageFile);

/* printf-style reports (wvsprintfA formats). ReportError appends the system
 * text for the thread's last error (0 counts as 1062) and leaves that code
 * in the last-error value. */
void ReportInfo(LPCSTR format, ...);
void ReportWarning(LPCSTR format, ...);
void ReportError(LPCSTR format, ...);

/* Fetches the system text for a code, with every CR and LF replaced by a
 * blank, into buffer (capacity bytes). Non-zero when the system has one. */
BOOL ReportSystemText(DWORD code, char *buffer, DWORD capacity);

/* Posts a fatal error, shows it when an interactive shell is present, runs
 * kssCleanup(code) and ends the process with code as exit code. */
DECLSPEC_NORETURN void FatalMessage(DWORD code, LPCSTR format, ...);

/*
 * Fault guard. A processor fault (access violation and the like) raised on
 * this thread inside a guarded block, and not handled by anyone nearer,
 * resumes at the GUARD_FAULT branch:
 *
 *     GUARD_FRAME guard;
 *     GUARD_TRY(guard) {
 *         ... work that may fault ...
 *     } GUARD_FAULT(guard) {
 *         ... recovery ...
 *     } GUARD_END(guard);
 *
 * The three macros make one statement (so "if (x) GUARD_TRY(g) ..." guards
 * only when x holds), and a GUARD_TRY without its GUARD_END does not compile.
 *
 * Contract: the resume swaps the thread's registers back to the GUARD_TRY;
 * nothing between the fault and the guard is unwound. A lock taken there
 * stays held, a handle stays open, a destructor never runs. So a guarded
 * block holds only work that takes no lock, opens nothing and allocates
 * nothing: in this system, the formatting of caller-given text (wvsprintfA
 * over a format and arguments that may not be valid), into a buffer the
 * caller took before the block. Posting, file and socket work stay outside.
 *
 * Locals changed inside the block and read after a fault must be volatile.
 * Guards nest; a guard must be left through GUARD_END (no return, goto,
 * break or continue out of the block). If the guard's one-time set-up fails
 * (no thread-local slot), the block runs unguarded.
 */
typedef struct GUARD_FRAME {
    jmp_buf Jump;
    struct GUARD_FRAME *Outer;
    DWORD FaultCode;
    BOOL Pushed;   /* the frame is on this thread's chain */
} GUARD_FRAME;

void GuardPush(GUARD_FRAME *frame);
void GuardPop(GUARD_FRAME *frame);

#define GUARD_TRY(g)   do { GuardPush(&(g)); if (setjmp((g).Jump) == 0)
#define GUARD_FAULT(g) else
#define GUARD_END(g)   GuardPop(&(g)); } while (0)

#endif
