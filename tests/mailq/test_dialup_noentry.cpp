/*
 * Dial-up awareness when the remote-access library lacks an entry point:
 * the stand-in beside this executable exports only RasEnumConnectionsA.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>

#include "mailq/mailq.h"

namespace {

// Checks that a library which loads but lacks a needed function is released, answers no, and is
// not tried again before DialUpUnload. The attach counter in the environment tells a remembered
// failure from a fresh attempt.
unsigned long Attaches()
{
    char text[32] = "";
    GetEnvironmentVariableA("TSLY_RAS_ATTACHES", text, sizeof text);
    return strtoul(text, NULL, 10);
}

TEST(DialUpNoEntry, AnswersNoReleasesAndDoesNotRetryUntilUnload)
{
    // The script reports a live connection, so the no below cannot come from the connection state.
    SetEnvironmentVariableA("TSLY_RAS_CONNECTIONS", "c");
    DialUpUnload();
    unsigned long before = Attaches();

    EXPECT_FALSE(DialUpConnected());
    EXPECT_EQ(before + 1, Attaches()) << "the library was loaded";
    EXPECT_EQ(nullptr, GetModuleHandleA("rasapi32.dll")) << "and released again";
    EXPECT_FALSE(DialUpConnected());
    EXPECT_FALSE(DialUpConnected());
    EXPECT_EQ(before + 1, Attaches()) << "a failed load is remembered";

    DialUpUnload();
    EXPECT_FALSE(DialUpConnected());
    EXPECT_EQ(before + 2, Attaches()) << "tried afresh after the unload";
    EXPECT_EQ(nullptr, GetModuleHandleA("rasapi32.dll"));
}

} // namespace
