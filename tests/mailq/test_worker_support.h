/*
 * Support for the queue worker tests: a scripted MailSend (defined in the
 * test executable, so the SMTP client stays out of the link), captures of
 * the worker's thread and of its waits (substitutes of CreateThread and
 * WaitForMultipleObjects), and helpers over the real queue store with a
 * scratch queue name per executable.
 */
#ifndef TSLY_TEST_WORKER_SUPPORT_H
#define TSLY_TEST_WORKER_SUPPORT_H

#include <windows.h>
#include <functional>
#include <string>
#include <vector>

#include "mailq/mailq.h"

/* A system text as MailErrorText gives it: CR, LF and TAB as blanks, cut
 * to the 253 characters a report carries. */
std::string Spaced(std::string text);

struct SendCall {
    std::string host, from, to, subject, text;
    int threadPriority;
};

/* MailSend answers with answer(call); the default delivers (0). */
void SendReset(std::function<DWORD(const SendCall &)> answer = nullptr);
std::vector<SendCall> SendCalls();
size_t SendCount();
/* While held, MailSend waits (after recording its call) until released. */
void SendHold();
void SendRelease();

struct StatusCall { DWORD code; std::string path; };
/* A scripted status callback: records each call and answers answer(code). */
void StatusReset(std::function<int(DWORD)> answer);
std::vector<StatusCall> StatusCalls();
int ScriptedStatus(DWORD code, LPCSTR bodyPath);

/* The thread of the last MailQueueStart (a handle of our own), and whether
 * the next one is created suspended. */
void WorkerStartSuspended(bool suspended);
/* Makes the next thread creation fail with the given code (0: succeed). */
void WorkerFailNextStart(DWORD code);
HANDLE WorkerThread();
/* The time-outs the worker's thread passed to its waits, in order. */
std::vector<DWORD> WorkerWaits();
void WorkerWaitsReset();

/* Starts a worker; StopWorker signals its stop event and waits for its
 * thread to end, returning the thread's exit code (or STILL_ACTIVE). */
MailQueue StartWorker(BOOL dialUpAware, MailStatusCallback callback);
DWORD StopWorker(MailQueue queue);

/* Queue helpers over the real store (test_worker_queue.cpp, which needs
 * none of the substitutes above). */
void QueueUseScratch();
std::string QueueLetter(const std::string &body, const std::string &host = "127.0.0.1",
                        const std::string &from = "tsly@example.test",
                        const std::string &to = "admin@example.test",
                        const std::string &subject = "Group change");
std::vector<std::string> QueueNames();
std::string QueueValue(const std::string &section, const std::string &key);
void QueueClear();
/* Seconds since 1970, as the worker counts them. */
DWORD NowSeconds();

#endif
