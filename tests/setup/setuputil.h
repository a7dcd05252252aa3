/*
 * Helpers of the setup tests: the shipped folder and the test builds, the
 * service "Tessaly" and its files in the system directory, setup runs with
 * their recorded boxes and events, pending replacements, and windows of
 * another process.
 */
#ifndef TSLY_TEST_SETUP_SETUPUTIL_H
#define TSLY_TEST_SETUP_SETUPUTIL_H

#include <gtest/gtest.h>
#include <windows.h>

#include "eventcap.h"
#include "testutil.h"

#include <string>
#include <utility>
#include <vector>

typedef std::vector<std::string> Lines;

/* The caption of every box: product name and version text. */
extern const std::string CAPTION;
extern const std::string FATAL_PREFIX;
/* Box lines as uicap.cpp records them. */
std::string InfoBox(const std::string &text);
std::string QuestionBox(const std::string &text);

/* Cleaned and Trimmed (a system text as a report carries it) are in
 * testutil.h. */

/* build/dist/<name> and the test helpers' files, as Windows paths. */
std::string DistFile(const std::string &name);
std::string HelperFile(const std::string &name);
/* The system directory with its trailing backslash, lower case. */
std::string SystemDir();
std::string Temp();

/* A scratch folder (trailing backslash) holding setup.exe copied from
 * setupSource and the companion files: tsly.cpl from cplSource (the
 * dist's stand-in when empty) and the dist's tslycfg.exe. */
std::string ShippedFolder(const std::string &setupSource, const std::string &cplSource = "");

struct SetupRun {
    DWORD exitCode;
    Lines trace;                        /* uicap.cpp's lines */
    std::vector<CapturedEvent> events;  /* events of the process */
};
/* Runs exe with the arguments; yes/no boxes answered as answer. */
SetupRun RunSetup(const std::string &exe, const std::string &args, const std::string &answer = "no",
                  const std::string &extraEnvName = "", const std::string &extraEnvValue = "",
                  const std::string &desktop = "");
Lines Filter(const Lines &lines, const std::string &head);

/* The value data of a registry value under HKLM, "" when missing. */
std::string RegText(const std::string &key, const std::string &name, DWORD *type = NULL, DWORD *size = NULL);
bool RegSetText(const std::string &key, const std::string &name, const std::string &text);
DWORD RegDwordValue(const std::string &key, const std::string &name, DWORD fallback);

/* PendingFileRenameOperations as (from, to) pairs. */
std::vector<std::pair<std::string, std::string>> PendingRenames();
/* Drops the pairs whose source contains the piece. */
void DropPendingRenames(const std::string &piece);

/* The service "Tessaly": state (0 when there is no entry), waits. */
DWORD ServiceState();
bool WaitServiceState(DWORD state, DWORD timeoutMs);
bool WaitServiceGone(DWORD timeoutMs);
/* The full path of the running service's program file ("" if none). */
std::string ServiceImage();

#define SETUP_TEST_KEY "Software\\TessalyTest\\Setup"
#define PARAMS_KEY "Software\\Kestrane\\Tessaly\\Parameters"

/* Every test starts and ends without the service, its files in the system
 * directory, the product key and the test key; HKLM\SAM\SAM exists, as on
 * every Windows system. */
class SetupFixture : public testing::Test {
protected:
    std::vector<std::string> scratchDirs;
    std::vector<std::string> extraSystemFiles;
    void SetUp() override;
    void TearDown() override;
    void Clean();
    std::string Shipped(const std::string &setupSource, const std::string &cplSource = "");
};

/* Child, StartChild and FinishChild are in testutil.h. */
/* A dialog ("#32770") of the process with the given title, once the
 * control with the id exists and has a text; NULL when none came. */
HWND WaitDialogOf(DWORD pid, const std::string &title, int controlId, DWORD timeoutMs);
std::string WindowText(HWND window);

/* Removes the service entry "Tessaly", stopping it first. */
void RemoveServiceEntry();

#endif
