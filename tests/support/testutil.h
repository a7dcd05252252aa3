/* Small helpers shared by the tests. */
#ifndef TSLY_TEST_TESTUTIL_H
#define TSLY_TEST_TESTUTIL_H

#include <windows.h>
#include <functional>
#include <string>

/* A name unique to this process and call: prefix + pid + counter. Use it
 * for scratch registry keys, files and named objects. */
std::string ScratchName(const std::string &prefix);

/* Polls the condition every 10 ms until it holds or the time is up. */
bool WaitUntil(const std::function<bool()> &condition, DWORD timeoutMs);

/* Whole file as bytes; empty when missing. */
std::string ReadWholeFile(const std::string &path);
bool WriteWholeFile(const std::string &path, const std::string &bytes);
bool FileExists(const std::string &path);

/* Deletes a registry tree under HKEY_LOCAL_MACHINE; ignores a missing one. */
void DeleteRegTree(const std::string &path);

/* A value below HKEY_LOCAL_MACHINE as stored: present is false when it
 * (or its key) is missing. */
struct StoredValue {
    bool present;
    DWORD type;
    std::string data;   /* raw bytes */
};
StoredValue ReadValue(const std::string &keyPath, const std::string &name);
/* Creates the key where missing; returns the registry's code. */
LONG WriteValue(const std::string &keyPath, const std::string &name, DWORD type, const std::string &data);
void DeleteValue(const std::string &keyPath, const std::string &name);
std::string SzData(const std::string &text);   /* text plus its terminator */
std::string DwordData(DWORD value);

/* The text of the system message for a code, as FormatMessageA gives it
 * (Wine's wording differs from Windows'), or "" when there is none. */
std::string SystemText(DWORD code);
/* A text with each line end (CR, LF) made a blank, as a report carries a
 * system text (Cleaned), and without the blanks at its end (Trimmed). */
std::string Cleaned(const std::string &text);
std::string Trimmed(const std::string &text);



/* Runs a command line and waits for it up to timeoutMs; a process that
 * overruns is ended. Returns its exit code, or RUN_FAILED when it could not
 * be started or had to be ended. */
const DWORD RUN_FAILED = 0xFFFFFFFF;
DWORD RunProcess(const std::string &commandLine, DWORD timeoutMs);

/* A program started without waiting, for its windows: on the named desktop
 * of this window station when one is given (process is NULL when it could
 * not be started). FinishChild gives its exit code once it ended within
 * the time (RUN_FAILED otherwise: then it was ended) and closes the handle. */
struct Child {
    HANDLE process = NULL;
    DWORD pid = 0;
};
Child StartChild(const std::string &commandLine, const std::string &desktop = "");
DWORD FinishChild(Child &child, DWORD timeoutMs);

/* Stops the service of the handle when it runs (waiting up to ten seconds
 * for its stop), deletes its entry and closes the handle. The entry is gone
 * once every other handle to it is closed too. */
void StopAndDeleteService(SC_HANDLE service);

/* A path of the build machine as the Windows program sees it (drive Z:). */
std::string HostPath(const std::string &unixPath);
#endif
