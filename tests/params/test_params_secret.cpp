/* Secrets in the parameter store: what reaches the registry is a protected
 * blob, never the clear text, and what comes back is the text that went in. */
#include <gtest/gtest.h>

#include <cstring>

#include "params/params.h"
#include "testutil.h"

namespace {

// Checks secrets from both sides: ParamSetSecret and ParamGetSecretAlloc go through the store,
// while GetRaw and PutRaw read and plant the bytes directly in the registry. Both routes must
// reach the same key, so SetUp derives the store's key name from the registry path by putting two
// backslashes before it. Each test works under a scratch key that TearDown deletes with everything
// below it.
class ParamsSecret : public ::testing::Test {
protected:
    std::string path;   /* scratch key, relative to HKEY_LOCAL_MACHINE */
    std::string name;   /* its key name for the store */
    void SetUp() override
    {
        path = "Software\\TessalyTest\\" + ScratchName("secret");
        name = "\\\\" + path;
    }
    void TearDown() override { DeleteRegTree(path); }

    bool GetRaw(const char *value, DWORD *type, std::string *data)
    {
        StoredValue v = ReadValue(path, value);
        *type = v.type;
        *data = v.data;
        return v.present;
    }
    // A failed ASSERT here ends only this helper; the calling test goes on.
    void PutRaw(const char *value, DWORD type, const void *data, DWORD size)
    {
        ASSERT_EQ(WriteValue(path, value, type, std::string((const char *)data, size)), ERROR_SUCCESS);
    }
};

// Puts a zero byte after each character, so "ab" becomes 61 00 62 00. This matches UTF-16 little
// endian for ASCII input only.
std::string Utf16(const std::string &ascii)
{
    std::string wide;
    for (char c : ascii) {
        wide += c;
        wide += '\0';
    }
    return wide;
}

TEST_F(ParamsSecret, StoredAsBinaryBlobWithoutTheClearText)
{
    const char *secret = "s3cr3t-Pa55w0rd";
    ASSERT_TRUE(ParamSetSecret(name.c_str(), "SMTP Password", secret));
    DWORD type = 0;
    std::string raw;
    ASSERT_TRUE(GetRaw("SMTP Password", &type, &raw));
    EXPECT_EQ(type, (DWORD)REG_BINARY);
    EXPECT_GT(raw.size(), strlen(secret));
    EXPECT_EQ(raw.find(secret), std::string::npos);
    // The search for plain bytes would miss a copy of the password stored as wide characters.
    EXPECT_EQ(raw.find(Utf16(secret)), std::string::npos);

    LPSTR back = ParamGetSecretAlloc(name.c_str(), "SMTP Password");
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back, secret);
    ParamFreeSecret(back);
}

TEST_F(ParamsSecret, EmptyOrNullDeletesTheValue)
{
    const char *clears[] = {"", NULL};
    for (const char *clear : clears) {
        SCOPED_TRACE(clear ? "empty" : "null");
        // A value must exist before each clearing call, or its absence afterwards would prove
        // nothing.
        ASSERT_TRUE(ParamSetSecret(name.c_str(), "SMTP Password", "x"));
        ASSERT_TRUE(ParamSetSecret(name.c_str(), "SMTP Password", clear));
        DWORD type;
        std::string raw;
        EXPECT_FALSE(GetRaw("SMTP Password", &type, &raw));
    }
}

TEST_F(ParamsSecret, UnreadableValuesGiveNoTextAndTheReason)
{
    const char notBlob[] = "clear";
    const BYTE garbage[] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The size counts the terminating zero: 6 bytes for "clear".
    PutRaw("AsText", REG_SZ, notBlob, sizeof notBlob);
    PutRaw("Garbage", REG_BINARY, garbage, sizeof garbage);
    struct Row { const char *value; bool anyError; DWORD error; } rows[] = {
        {"Missing", false, ERROR_FILE_NOT_FOUND},
        {"AsText", false, ERROR_INVALID_DATA},
        {"Garbage", true, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.value);
        // A marker value, so that a call which fails without setting the last error is noticed.
        // The code is read right after the call, before the checks can change it.
        SetLastError(0xdeadbeef);
        LPSTR text = ParamGetSecretAlloc(name.c_str(), row.value);
        DWORD error = GetLastError();
        EXPECT_EQ(text, nullptr);
        if (row.anyError) {
            EXPECT_NE(error, 0u);
            EXPECT_NE(error, 0xdeadbeefu);
        } else {
            EXPECT_EQ(error, row.error);
        }
        ParamFreeSecret(text);
    }
}

}  // namespace
