/*
 * Link-time substitutes for the monitor's tests: each replaces one imported
 * function in the test executable (through its import symbol), records what
 * it was asked and, unless told to fail, passes the call on to the system.
 */
#ifndef TSLY_TEST_LOOPCAP_H
#define TSLY_TEST_LOOPCAP_H

#include <windows.h>
#include <functional>
#include <string>
#include <vector>

/* Calls made on the thread that called CallLogStart, one line each:
 * "SetEvent <handle>", "Sleep 250", "FreeLibrary <module>", "WSACleanup",
 * "RegSetValueExA <name> <type> <data>", "RegDeleteValueA <name>",
 * "SetFileSecurityA <path>", "CreateFileA <path>". REG_SZ data is shown
 * quoted, REG_DWORD as a number. */
void CallLogStart();
std::vector<std::string> CallLogStop();
std::string HandleText(HANDLE h);

/* Runs inside every SetEvent (any thread) before it passes on; an empty
 * function ends it. */
void SetEventHook(std::function<void(HANDLE)> hook);

/* Beep: never sounds; every call is counted (any thread). */
struct BeepCall { DWORD frequency, duration; };
std::vector<BeepCall> BeepCalls();
void BeepReset();

/* RegOpenKeyExA of this path under HKEY_LOCAL_MACHINE (case-insensitive)
 * fails with the code; "" ends the failure. */
void FailRegOpen(const std::string &path, LONG code);
/* The next `times` calls of RegDeleteValueA for a value of this name fail
 * with the code. */
void FailRegDeleteValue(const std::string &name, LONG code, int times = 1000000);

/* WSAStartup fails with the code (0: passes on). */
void FailWSAStartup(int code);

/* CreateThread fails with the code (0: passes on). */
void FailCreateThread(DWORD code);
/* The id of the last thread CreateThread made (any thread). */
DWORD LastThreadCreated();

/* CreateEventA calls with a name (any thread), with what the security
 * attributes held at the moment of the call. */
struct CapturedAce {
    BYTE type, flags;
    DWORD mask;
    std::string sid;   /* S-1-... */
};
struct EventCreation {
    std::string name;
    BOOL manualReset, initialState;
    bool hasAttributes;
    BOOL inheritHandle;
    bool daclPresent, daclNull;
    std::vector<CapturedAce> aces;
    HANDLE result;
};
std::vector<EventCreation> EventCreations();
void EventCreationsReset();

#endif
