/*
 * Event capture for tests. Wine keeps no readable event log, so every test
 * executable links a substitute of RegisterEventSourceA, ReportEventA and
 * DeregisterEventSource (defined through their import symbols) that records
 * each event in memory. With the environment variable TSLY_EVENT_FILE set,
 * each event is also appended to that file, one line per event (a program
 * started by the service manager does not see the shell's environment: it
 * sets the variable itself from a key of its own test, see tests/host):
 *     <type> <id in hex> <text with \r, \n and \\ escaped>
 */
#ifndef TSLY_TEST_EVENTCAP_H
#define TSLY_TEST_EVENTCAP_H

#include <windows.h>
#include <string>
#include <vector>

struct CapturedEvent {
    WORD type;          /* EVENTLOG_*_TYPE */
    DWORD id;           /* MSG_INFO, MSG_WARNING, MSG_ERROR */
    std::string source; /* the name given to RegisterEventSourceA */
    std::string text;   /* the first insertion string */
    WORD strings = 0;   /* how many insertion strings were passed */
};

void EventCaptureReset();
std::vector<CapturedEvent> EventCaptureAll();
/* Events whose text contains the given piece. */
std::vector<CapturedEvent> EventCaptureMatching(const std::string &piece);
/* Waits until an event whose text contains piece was captured; true if so. */
bool EventCaptureWaitFor(const std::string &piece, DWORD timeoutMs);
/* Makes the next RegisterEventSourceA calls fail with the given code (0: succeed). */
void EventCaptureFailRegister(DWORD code);
/* Number of handles opened and not yet closed. */
long EventCaptureOpenHandles();

/* Reads an event file written by the substitute (see above). */
std::vector<CapturedEvent> EventFileRead(const std::string &path);

/* Appends text to the file (created when missing), opened with the given
 * share mode; retries for about a second while another process holds it.
 * True once all of it is written. The event file and the trace files of
 * the test programs are written through it. */
bool AppendSharedFile(const std::string &path, const std::string &text, DWORD share);

#endif
