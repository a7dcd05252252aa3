/* Event source registration in the registry. */
#include <gtest/gtest.h>

#include "diag/diag.h"
#include "testutil.h"

// Exercises InstallEventSource against the real registry: each test builds a scratch log name,
// makes the call and then opens keys under HKEY_LOCAL_MACHINE to see what it left. The first test
// registers the same log twice with different files and expects the second path to replace the
// first in the Tessaly subkey. The second test passes over-long names and expects a refusal.
TEST(EventSource, RegistersMessageFileAndTypes)
{
    std::string logName = ScratchName("TslyTestLog");
    std::string key = "System\\CurrentControlSet\\Services\\EventLog\\" + logName;
    const char *file = "c:\\windows\\system32\\tsly.exe";

    SetLastError(0xdeadbeef);
    ASSERT_TRUE(InstallEventSource(logName.c_str(), file));

    HKEY k = NULL;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, (key + "\\Tessaly").c_str(), 0, KEY_READ, &k), ERROR_SUCCESS);
    char value[MAX_PATH] = "";
    DWORD type = 0, size = sizeof value;
    ASSERT_EQ(RegQueryValueExA(k, "EventMessageFile", NULL, &type, (BYTE *)value, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, (DWORD)REG_SZ);
    // A REG_SZ size counts bytes with the terminator: the 28 characters of this path are stored as
    // 29.
    EXPECT_EQ(size, (DWORD)strlen(file) + 1) << "terminator stored";
    EXPECT_STREQ(value, file);
    DWORD types = 0;
    // The size is both input and output, so it has to be set back to the buffer's capacity before
    // each query.
    size = sizeof types;
    ASSERT_EQ(RegQueryValueExA(k, "TypesSupported", NULL, &type, (BYTE *)&types, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, (DWORD)REG_DWORD);
    // 7 is error (1), warning (2) and information (4) together.
    EXPECT_EQ(types, 7u);
    RegCloseKey(k);

    /* A second registration updates the same key. */
    const char *moved = "d:\\other\\tsly.exe";
    EXPECT_TRUE(InstallEventSource(logName.c_str(), moved));
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, (key + "\\Tessaly").c_str(), 0, KEY_READ, &k), ERROR_SUCCESS);
    memset(value, 0, sizeof value);
    size = sizeof value;
    EXPECT_EQ(RegQueryValueExA(k, "EventMessageFile", NULL, &type, (BYTE *)value, &size), ERROR_SUCCESS);
    EXPECT_STREQ(value, moved);
    EXPECT_EQ(size, (DWORD)strlen(moved) + 1);
    types = 0;
    size = sizeof types;
    EXPECT_EQ(RegQueryValueExA(k, "TypesSupported", NULL, &type, (BYTE *)&types, &size), ERROR_SUCCESS);
    EXPECT_EQ(types, 7u);
    RegCloseKey(k);
    DeleteRegTree(key);
}

/* A log name whose key would not fit is refused, never cut or overrun. */
TEST(EventSource, ALogNameTooLongIsRefused)
{
    const std::string stem = "System\\CurrentControlSet\\Services\\EventLog\\";
    // The stem is 43 characters, so the shorter length already brings the key to 1023 before the
    // scratch prefix is counted.
    for (size_t length : {(size_t)980, (size_t)5000}) {
        SCOPED_TRACE(length);
        std::string logName = ScratchName("TslyLong") + std::string(length, 'x');
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(InstallEventSource(logName.c_str(), "c:\\windows\\system32\\tsly.exe"));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
        HKEY k = NULL;
        EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, (stem + logName.substr(0, 200)).c_str(), 0,
                                KEY_READ, &k), ERROR_SUCCESS);
        if (k)
            RegCloseKey(k);
    }
}
