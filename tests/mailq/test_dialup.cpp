/*
 * Dial-up awareness against the stand-in remote-access library beside this
 * executable (scripted through TSLY_RAS_CONNECTIONS, see rasstub.cpp).
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "mailq/mailq.h"

namespace {

unsigned long EnvNumber(const char *name)
{
    char text[32] = "";
    GetEnvironmentVariableA(name, text, sizeof text);
    return strtoul(text, NULL, 10);
}

void Script(const std::string &connections)
{
    SetEnvironmentVariableA("TSLY_RAS_CONNECTIONS", connections.c_str());
}

class DialUp : public ::testing::Test {
protected:
    void SetUp() override { DialUpUnload(); }
    void TearDown() override { DialUpUnload(); Script(""); }
};

TEST_F(DialUp, AnswersByTheStatesOfTheConnections)
{
    struct Row { const char *name; std::string script; bool connected; };
    const Row rows[] = {
        {"no connection", "", false},
        {"one dialling", "d", false},
        {"one dialling, one connected", "dc", true},
        {"connected first", "cd", true},
        {"status call fails", "f", false},
        {"failing status, then connected", "fc", true},
        {"32, the last connected", std::string(31, 'd') + "c", true},
        {"33 connections overflow the array", std::string(33, 'c'), false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Script(row.script);
        EXPECT_EQ(row.connected, DialUpConnected() != FALSE);
    }
}

TEST_F(DialUp, LoadsOnceQuietlyAndAfreshAfterUnload)
{
    Script("c");
    // The counter lives in the process environment and outlasts an unload, so only differences
    // from this value count.
    unsigned long before = EnvNumber("TSLY_RAS_ATTACHES");
    // Starting from mode 0, the mode noted at the load shows just the flags set for it.
    UINT previous = SetErrorMode(0);
    ASSERT_EQ(nullptr, GetModuleHandleA("rasapi32.dll"));

    EXPECT_TRUE(DialUpConnected());
    EXPECT_NE(nullptr, GetModuleHandleA("rasapi32.dll"));
    EXPECT_EQ(before + 1, EnvNumber("TSLY_RAS_ATTACHES"));
    EXPECT_EQ((unsigned long)(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX),
              EnvNumber("TSLY_RAS_LOAD_MODE"));
    EXPECT_EQ(0u, SetErrorMode(0)) << "error mode put back after the load";

    EXPECT_TRUE(DialUpConnected());
    EXPECT_TRUE(DialUpConnected());
    EXPECT_EQ(before + 1, EnvNumber("TSLY_RAS_ATTACHES")) << "kept loaded between questions";

    DialUpUnload();
    EXPECT_EQ(nullptr, GetModuleHandleA("rasapi32.dll"));
    DialUpUnload();   /* a second release is harmless */

    EXPECT_TRUE(DialUpConnected());
    EXPECT_EQ(before + 2, EnvNumber("TSLY_RAS_ATTACHES"));
    SetErrorMode(previous);
}

TEST_F(DialUp, UnloadNeverPullsTheLibraryFromUnderAQuestion)
{
    // A yes depends on the last of 32 records, so a question has to get through the whole list.
    Script(std::string(31, 'd') + "c");
    std::atomic<bool> done{false};
    std::atomic<int> asked{0}, wrong{0};
    std::thread asker([&] {
        for (; !done; asked++)
            if (!DialUpConnected())
                wrong++;
    });
    /* Unload over and over while the other thread keeps asking. */
    DWORD start = GetTickCount();
    int unloads = 0;
    // Both threads must reach 500 rounds, with a limit of 20 seconds; the unsigned difference
    // holds even when the tick count wraps.
    while ((asked < 500 || unloads < 500) && GetTickCount() - start < 20000) {
        DialUpUnload();
        unloads++;
        Sleep(0);
    }
    // Must precede the join, as the asker loops until it sees this flag.
    done = true;
    asker.join();
    // Without enough questions, zero wrong answers would prove little.
    EXPECT_GE(asked.load(), 500);
    EXPECT_EQ(0, wrong.load()) << "every question saw the whole library";
}

} // namespace
