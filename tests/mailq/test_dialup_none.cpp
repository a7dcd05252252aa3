/*
 * Dial-up awareness on a machine without the remote-access library: this
 * executable runs with rasapi32 disabled. Loads are counted through a
 * substitute of LoadLibraryA that also notes the error mode in force.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>

#include "mailq/mailq.h"

namespace {

int rasLoads = 0;
UINT modeAtLoad = 0;

HMODULE WINAPI CountingLoadLibraryA(LPCSTR name)
{
    typedef HMODULE (WINAPI *LoadProc)(LPCSTR);
    static LoadProc real = (LoadProc)(void *)GetProcAddress(GetModuleHandleA("kernel32.dll"),
                                                            "LoadLibraryA");
    if (name && lstrcmpiA(name, "rasapi32.dll") == 0) {
        rasLoads++;
        modeAtLoad = SetErrorMode(0);
        SetErrorMode(modeAtLoad);
    }
    return real(name);
}

} // namespace

extern "C" {
void *__imp_LoadLibraryA = (void *)CountingLoadLibraryA;
}

namespace {

TEST(DialUpNone, AnswersNoAtOnceAndNeverLoadsAgainUntilUnload)
{
    DialUpUnload();
    rasLoads = 0;
    UINT previous = SetErrorMode(0);

    EXPECT_FALSE(DialUpConnected());
    EXPECT_EQ(1, rasLoads);
    EXPECT_EQ((UINT)(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX), modeAtLoad)
        << "no message box for the missing library";
    EXPECT_EQ(0u, SetErrorMode(0)) << "error mode put back";
    EXPECT_EQ(nullptr, GetModuleHandleA("rasapi32.dll"));

    for (int i = 0; i < 5; i++)
        EXPECT_FALSE(DialUpConnected());
    EXPECT_EQ(1, rasLoads) << "a failed load is remembered";

    DialUpUnload();
    EXPECT_FALSE(DialUpConnected());
    EXPECT_EQ(2, rasLoads) << "tried again after the unload";
    SetErrorMode(previous);
}

} // namespace
