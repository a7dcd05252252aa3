/* Key names resolved through the fixed product key, by real reads and
 * writes. Runs under the product-key lock; touches only values of its own
 * and removes the keys it had to create. */
#include <gtest/gtest.h>

#include "params/params.h"
#include "testutil.h"

namespace {

bool KeyExists(const std::string &path)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

std::string RawString(const std::string &path, const std::string &value)
{
    char buffer[256] = "";
    DWORD size = sizeof buffer - 1;
    if (RegGetValueA(HKEY_LOCAL_MACHINE, path.c_str(), value.c_str(), RRF_RT_REG_SZ, NULL,
                     buffer, &size) != ERROR_SUCCESS)
        return "(none)";
    return buffer;
}

TEST(ParamProductKey, KeyNamesReachTheirKeys)
{
    const std::string product = "Software\\Kestrane\\Tessaly";
    const struct { const char *keyName; std::string path; } rows[] = {
        { NULL, product + "\\Parameters" },
        { "", product + "\\Parameters" },
        { "Sub", product + "\\Parameters\\Sub" },
        { "\\Groups", product + "\\Groups" },
        { "\\Groups\\SERVER1", product + "\\Groups\\SERVER1" },
    };
    /* Keys to remove afterwards: those that did not exist before. */
    std::vector<std::string> created;
    for (const std::string &path : { product, product + "\\Parameters", product + "\\Groups" })
        if (!KeyExists(path))
            created.push_back(path);
    for (const auto &row : rows)
        if (!KeyExists(row.path))
            created.push_back(row.path);

    std::string value = ScratchName("TsSelfTest");
    for (const auto &row : rows) {
        SCOPED_TRACE(row.keyName ? row.keyName : "(null)");
        std::string text = std::string("at ") + row.path;
        ASSERT_TRUE(ParamSetString(row.keyName, value.c_str(), text.c_str()));
        EXPECT_EQ(RawString(row.path, value), text);
        char buffer[300];
        EXPECT_TRUE(ParamGetString(row.keyName, value.c_str(), buffer, sizeof buffer, NULL));
        EXPECT_EQ(std::string(buffer), text);
        EXPECT_TRUE(ParamDelete(row.keyName, value.c_str()));
        EXPECT_EQ(RawString(row.path, value), "(none)");
    }
    for (auto it = created.rbegin(); it != created.rend(); ++it)
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, it->c_str());
}

}  // namespace
