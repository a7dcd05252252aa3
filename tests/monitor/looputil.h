/* Helpers of the loop, change-watch and hook tests. */
#ifndef TSLY_TEST_LOOPUTIL_H
#define TSLY_TEST_LOOPUTIL_H

#include <windows.h>
#include <string>

#include "testutil.h"   /* ReadValue, WriteValue and the other value helpers */

#define TEST_PARAMS_PATH "Software\\Kestrane\\Tessaly\\Parameters"
#define TEST_GROUPS_PATH "Software\\Kestrane\\Tessaly\\Groups"

/* A new directory under the temporary directory; RemoveTree deletes it
 * with everything in it. */
std::string MakeScratchDir(const std::string &prefix);
void RemoveTree(const std::string &dir);

/* A test's own system directory: forgets the monitor state, makes a
 * scratch directory and points HostState.SystemDir at it (the cache goes
 * below it). LeaveScratchSystemDir removes it and forgets the state again. */
std::string UseScratchSystemDir(const std::string &prefix);
void LeaveScratchSystemDir(const std::string &dir);

/* True when the netapi32.dll loaded is the stand-in of tests/netdir (it
 * exports NetDirLiveBuffers), not Wine's own. */
bool StandInNetapiLoaded();

/* Creates HKLM\SAM\SAM where it is missing (Wine has none), so that the
 * local change watch has a key to open; returns the registry's code. */
LONG CreateSamKey();

/* This machine's name as GetComputerNameA gives it. */
std::string LocalComputerName();

/* The parameters of an end-to-end run on this machine: no Data Source (this
 * machine is watched), a sender, the SMTP host given, and RASAware, so that
 * the queue waits for a dial-up connection that never comes and a letter
 * stays where the test can see it. */
void WriteHeldMailParameters(const std::string &smtpHost);

/* Sets the configuration event as the applet and tslycfg do (a check of
 * every group); false when the running monitor has not created it. */
bool SignalConfigurationEvent();

/* Stops the service begun by kssStart, when begun, and waits up to five
 * seconds for the monitor thread's end; true once it has ended. */
bool StopServiceAndWait();

/* The system text as ReportError appends it: line ends become blanks. */
std::string ReportedSystemText(DWORD code);

#endif
