/* The parameter store against the real registry: key-name resolution, the
 * setters, the getters with their defaults, and value enumeration. Each
 * test works in a scratch key of its own, reached with the two-backslash
 * key-name form. */
#include <gtest/gtest.h>

#include <cstring>

#include "params/params.h"
#include "testutil.h"

namespace {

// The cast matters where char is signed: a plain 0xCC would be 204 and would not compare equal to
// a char holding the same bits.
const char FILL = (char)0xCC;

class Params : public ::testing::Test {
protected:
    std::string root;   /* scratch key, relative to HKEY_LOCAL_MACHINE */
    std::string path;   /* the key a test works in: root or below it */
    std::string name;   /* its key name for the store */
    void SetUp() override
    {
        // Only names the key. Nothing creates it until a test writes or the store does, which the
        // tests of missing keys rely on. The root is kept apart from the path because a test may
        // extend the path, and TearDown must still delete from the top.
        root = path = "Software\\TessalyTest\\" + ScratchName("params");
        name = "\\\\" + path;
    }
    void TearDown() override { DeleteRegTree(root); }

    // Writes without going through the store, so a getter is tested against data that no setter
    // has shaped. The size is taken as given, which allows embedded zeros and strings without a
    // terminator.
    void PutRaw(const char *value, DWORD type, const void *data, DWORD size)
    {
        // An ASSERT in a helper ends the helper alone; the test goes on after a failed write, with
        // the failure recorded.
        ASSERT_EQ(WriteValue(path, value, type, std::string((const char *)data, size)), ERROR_SUCCESS);
    }
    // The extra byte stores the terminator along with the text.
    void PutString(const char *value, const char *text) { PutRaw(value, REG_SZ, text, strlen(text) + 1); }
    void PutDword(const char *value, DWORD number) { PutRaw(value, REG_DWORD, &number, 4); }

    /* Type and raw bytes of a stored value; false when there is none. */
    bool GetRaw(const char *value, DWORD *type, std::string *data)
    {
        // Type and data are copied even when the value is absent, so a caller must look at the
        // result before using them.
        StoredValue v = ReadValue(path, value);
        *type = v.type;
        *data = v.data;
        return v.present;
    }
    // Opens without creating, so asking does not change the answer. Any failure to open counts as
    // no key.
    bool KeyExists()
    {
        HKEY key;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        RegCloseKey(key);
        return true;
    }
};

// The number of leading backslashes selects the base: none is below Parameters, one is beside it,
// and two start at the root of the hive. Null and the empty string both mean Parameters itself.
TEST(ParamKeyPath, ResolvesEveryFormOfKeyName)
{
    static const struct { const char *name, *path; } rows[] = {
        { NULL, "Software\\Kestrane\\Tessaly\\Parameters" },
        { "", "Software\\Kestrane\\Tessaly\\Parameters" },
        { "Groups", "Software\\Kestrane\\Tessaly\\Parameters\\Groups" },
        { "\\Groups", "Software\\Kestrane\\Tessaly\\Groups" },
        { "\\Groups\\SERVER1", "Software\\Kestrane\\Tessaly\\Groups\\SERVER1" },
        { "\\\\System\\X", "System\\X" },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name ? row.name : "(null)");
        char path[PARAM_PATH_SIZE];
        // Filled with non-zero bytes, so a result without its terminator would not compare equal.
        memset(path, FILL, sizeof path);
        // Success is reported by returning the caller's own buffer.
        EXPECT_EQ(ParamKeyPath(row.name, path), path);
        EXPECT_STREQ(path, row.path);
    }
}

/* A path of 263 characters fits; one more is refused, never cut. */
TEST(ParamKeyPath, NameThatWouldNotFitIsRefusedInEveryForm)
{
    // This prefix counts its closing backslash, 37 characters in all, so a sub-key name may have
    // 226. The product prefix has 25 and no backslash, because in that form the name brings its
    // own: 25 + 1 + 237 is 263.
    const size_t params = strlen("Software\\Kestrane\\Tessaly\\Parameters\\");
    const size_t product = strlen("Software\\Kestrane\\Tessaly");
    const struct { const char *form; std::string fits, over; } rows[] = {
        { "sub-key of Parameters", std::string(263 - params, 'a'), std::string(264 - params, 'a') },
        { "beside Parameters", "\\" + std::string(262 - product, 'b'), "\\" + std::string(263 - product, 'b') },
        { "from the root", "\\\\" + std::string(263, 'c'), "\\\\" + std::string(264, 'c') },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.form);
        char path[PARAM_PATH_SIZE];
        ASSERT_EQ(ParamKeyPath(row.fits.c_str(), path), path);
        EXPECT_EQ(strlen(path), 263u);
        // Refilled after the good call, so the empty string expected below must come from the
        // refusal.
        memset(path, FILL, sizeof path);
        // A marker value, so that the error code checked next can only have been set by the call.
        SetLastError(0xdeadbeef);
        EXPECT_EQ(ParamKeyPath(row.over.c_str(), path), nullptr);
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_BUFFER_OVERFLOW);
        EXPECT_EQ(path[0], '\0');
    }
}

/* Cut at 263 characters, the long name would be the name of this key. The
 * key is made and read with the wide functions: Wine's ANSI registry calls
 * take no path beyond 260 characters. */
TEST_F(Params, LongNameNeverReachesTheKeyItWouldBeCutInto)
{
    /* Components stay short: the registry limits each to 255 characters. */
    path += "\\" + std::string(120, 'y') + "\\";
    // Pads the last component so that the path is exactly at the limit, whatever length the
    // scratch name has.
    path += std::string(263 - path.size(), 'y');
    ASSERT_EQ(path.size(), 263u);
    name = "\\\\" + path;
    // Widening character by character is enough here because the path is plain ASCII.
    std::wstring wide(path.begin(), path.end());
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, wide.c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL,
                              &key, NULL), ERROR_SUCCESS);
    const DWORD five = 5;
    ASSERT_EQ(RegSetValueExW(key, L"Number", 0, REG_DWORD, (const BYTE *)&five, 4), ERROR_SUCCESS);
    // The size is in bytes: eight characters and the terminator, two bytes each.
    ASSERT_EQ(RegSetValueExW(key, L"Value", 0, REG_SZ, (const BYTE *)L"original", 18), ERROR_SUCCESS);
    // Four characters past the limit. Cut to 263, it would be exactly the path of the key made
    // above, so a store that truncated would act on that key's values.
    std::string longName = name + "yyyy";

    SetLastError(0xdeadbeef);
    // From here each entry point of the store gets the long name. The writing calls must report
    // failure, and the check at the end shows whether they touched the real key.
    EXPECT_FALSE(ParamSetString(longName.c_str(), "Value", "overwritten"));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_BUFFER_OVERFLOW);
    EXPECT_FALSE(ParamSetDword(longName.c_str(), "Number", 9));
    EXPECT_FALSE(ParamSetBool(longName.c_str(), "Flag", TRUE));
    EXPECT_FALSE(ParamDelete(longName.c_str(), "Number"));
    EXPECT_FALSE(ParamSet(longName.c_str(), "Value", NULL, REG_SZ, 0));
    // Non-null at first, so the null below shows that the failing open cleared the handle.
    HKEY opened = (HKEY)1;
    EXPECT_EQ(ParamOpen(longName.c_str(), &opened), ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(opened, nullptr);
    EXPECT_EQ(ParamCreate(longName.c_str(), &opened), ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(opened, nullptr);

    char buffer[32];
    EXPECT_FALSE(ParamGetString(longName.c_str(), "Value", buffer, sizeof buffer, "dflt"));
    EXPECT_STREQ(buffer, "dflt");
    // The default is recognised by its address, not its text: the function must hand back this
    // very pointer.
    char marker[] = "default";
    EXPECT_EQ(ParamGetStringAlloc(longName.c_str(), "Value", marker), marker);
    // The defaults differ from what the real key holds. A read that reached it would give 5 here,
    // and TRUE in the next line.
    EXPECT_EQ(ParamGetDword(longName.c_str(), "Number", 77), 77u);
    EXPECT_EQ(ParamGetBool(longName.c_str(), "Number", FALSE), FALSE);
    EXPECT_FALSE(ParamEnum(longName.c_str(), buffer, sizeof buffer, NULL, 0, NULL, 0));

    // Read through the handle opened before the calls, so this check does not depend on the
    // store's own handling of names.
    DWORD number = 0, size = 4, valueCount = 0;
    EXPECT_EQ(RegQueryValueExW(key, L"Number", NULL, NULL, (BYTE *)&number, &size), ERROR_SUCCESS);
    EXPECT_EQ(number, 5u);
    WCHAR text[16] = L"";
    // The size is both input and output and still holds the 4 of the previous query, so it has to
    // be set again.
    size = sizeof text;
    EXPECT_EQ(RegQueryValueExW(key, L"Value", NULL, NULL, (BYTE *)text, &size), ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(text), L"original");
    RegQueryInfoKeyW(key, NULL, NULL, NULL, NULL, NULL, NULL, &valueCount, NULL, NULL, NULL, NULL);
    // Two values mean that neither Number nor Value was deleted and that Flag was not added.
    EXPECT_EQ(valueCount, 2u);
    RegCloseKey(key);
}

// Checks the stored bytes, not what the getters make of them. A boolean is stored as the text True
// or False, with any non-zero input such as 42 becoming True.
TEST_F(Params, SettersStoreTheTypesAndSizesGiven)
{
    ASSERT_TRUE(ParamSetString(name.c_str(), "Empty", ""));
    ASSERT_TRUE(ParamSetString(name.c_str(), "Text", "mail.example.com"));
    ASSERT_TRUE(ParamSetDword(name.c_str(), "Zero", 0));
    ASSERT_TRUE(ParamSetDword(name.c_str(), "Minutes", 2880));
    ASSERT_TRUE(ParamSetBool(name.c_str(), "On", 42));
    ASSERT_TRUE(ParamSetBool(name.c_str(), "Off", FALSE));
    const DWORD zero = 0, minutes = 2880;
    // Text sizes include the terminator: 16 characters are stored as 17 bytes. The empty string is
    // stored as one byte and is a value, unlike null text, which deletes.
    const struct { const char *value; DWORD type; std::string data; } rows[] = {
        { "Empty", REG_SZ, std::string("", 1) },
        { "Text", REG_SZ, std::string("mail.example.com", 17) },
        { "Zero", REG_DWORD, std::string((const char *)&zero, 4) },
        { "Minutes", REG_DWORD, std::string((const char *)&minutes, 4) },
        { "On", REG_SZ, std::string("True", 5) },
        { "Off", REG_SZ, std::string("False", 6) },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.value);
        DWORD type = 0;
        std::string data;
        ASSERT_TRUE(GetRaw(row.value, &type, &data));
        EXPECT_EQ(type, row.type);
        EXPECT_EQ(data, row.data);
    }
}

// Either a zero size or a null pointer is enough to delete, even if the other argument looks
// usable.
TEST_F(Params, SizeZeroNullDataAndNullTextDelete)
{
    static const struct { const char *what; const void *data; DWORD size; } rows[] = {
        { "size 0", "abc", 0 },
        { "null data", NULL, 4 },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        // Written anew in each round because the round before deleted it.
        PutString("V", "present");
        SetLastError(0xdeadbeef);
        EXPECT_TRUE(ParamSet(name.c_str(), "V", row.data, REG_SZ, row.size));
        // Success clears the last error, so callers may test it after a call that worked.
        EXPECT_EQ(GetLastError(), 0u);
        DWORD type;
        std::string data;
        EXPECT_FALSE(GetRaw("V", &type, &data));
    }
    PutString("V", "present");
    EXPECT_TRUE(ParamSetString(name.c_str(), "V", NULL));
    DWORD type;
    std::string data;
    EXPECT_FALSE(GetRaw("V", &type, &data));
    /* Deleting what is not there is still a success. */
    EXPECT_TRUE(ParamSet(name.c_str(), "V", NULL, REG_SZ, 0));
}

// Deleting goes through a key that is created when missing, so the call leaves an empty key behind
// instead of reporting that there was none.
TEST_F(Params, DeleteSucceedsForAMissingValueAndCreatesTheKey)
{
    ASSERT_FALSE(KeyExists());
    SetLastError(0xdeadbeef);
    EXPECT_TRUE(ParamDelete(name.c_str(), "Nothing"));
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_TRUE(KeyExists());

    // Two values, to show that deleting one leaves its neighbour in place.
    PutDword("Something", 3);
    PutDword("Other", 4);
    EXPECT_TRUE(ParamDelete(name.c_str(), "Something"));
    DWORD type;
    std::string data;
    EXPECT_FALSE(GetRaw("Something", &type, &data));
    EXPECT_TRUE(GetRaw("Other", &type, &data));
}

// ParamOpen returns the registry's code, leaves the same code as the last error and creates
// nothing. ParamCreate makes the key, after which opening works.
TEST_F(Params, OpenOfAMissingKeyLeavesTheRegistryCode)
{
    HKEY key = (HKEY)1;
    SetLastError(0xdeadbeef);
    EXPECT_EQ(ParamOpen(name.c_str(), &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, nullptr);
    EXPECT_FALSE(KeyExists());
    ASSERT_EQ(ParamCreate(name.c_str(), &key), ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), 0u);
    RegCloseKey(key);
    ASSERT_EQ(ParamOpen(name.c_str(), &key), ERROR_SUCCESS);
    RegCloseKey(key);
}

// Stored numbers and stored text are both accepted. Text need not be the full word True: Tru, Y
// and 1 count as true, while empty text, no and 0 are false and do not fall back to the default.
// The number 0xFFFFFFFF, which is -1 when signed, reads as false.
TEST_F(Params, GetBoolReadsNumbersAndStrings)
{
    // The value name doubles as the row's label, so each row has a registry value of its own. The
    // number or the text is used according to isDword.
    static const struct { const char *value; bool isDword; DWORD number; const char *text; BOOL expected; } rows[] = {
        { "dword 0", true, 0, NULL, 0 },
        { "dword 7", true, 7, NULL, 1 },
        { "dword 0xFFFFFFFF", true, 0xFFFFFFFF, NULL, 0 },
        { "yes", false, 0, "yes", 1 },
        { "Tru", false, 0, "Tru", 1 },
        { "1", false, 0, "1", 1 },
        { "true", false, 0, "true", 1 },
        { "Y", false, 0, "Y", 1 },
        { "False", false, 0, "False", 0 },
        { "empty", false, 0, "", 0 },
        { "no", false, 0, "no", 0 },
        { "0", false, 0, "0", 0 },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.value);
        if (row.isDword)
            PutDword(row.value, row.number);
        else
            PutString(row.value, row.text);
        /* Both defaults, so that a default handed back shows. */
        EXPECT_EQ(ParamGetBool(name.c_str(), row.value, FALSE), row.expected);
        EXPECT_EQ(ParamGetBool(name.c_str(), row.value, TRUE), row.expected);
    }
    EXPECT_EQ(ParamGetBool(name.c_str(), "missing", TRUE), TRUE);
    EXPECT_EQ(ParamGetBool(name.c_str(), "missing", FALSE), FALSE);
    // A missing key gives the default just as a missing value does.
    EXPECT_EQ(ParamGetBool((name + "\\NoKey").c_str(), "x", TRUE), TRUE);
    /* What the store writes, it reads back. */
    ASSERT_TRUE(ParamSetBool(name.c_str(), "Round", TRUE));
    // The default is the opposite of what was written, so falling back to it would show.
    EXPECT_EQ(ParamGetBool(name.c_str(), "Round", FALSE), TRUE);
    ASSERT_TRUE(ParamSetBool(name.c_str(), "Round", FALSE));
    EXPECT_EQ(ParamGetBool(name.c_str(), "Round", TRUE), FALSE);
}

// Type and size must both be right; anything else gives the default instead of a converted number.
TEST_F(Params, GetDwordTakesOnlyAFourByteDword)
{
    PutDword("Number", 15);
    PutString("Text", "15");
    // The first four bytes are 15 in little-endian order. Binary4 thus holds the very bytes of a
    // valid number and is turned down for its type alone, while Short has the right type and half
    // the size.
    const BYTE eight[8] = { 15, 0, 0, 0, 0, 0, 0, 0 };
    PutRaw("Binary8", REG_BINARY, eight, 8);
    PutRaw("Binary4", REG_BINARY, eight, 4);
    PutRaw("Short", REG_DWORD, eight, 2);
    static const struct { const char *value; DWORD expected; } rows[] = {
        { "Number", 15 }, { "Text", 30 }, { "Binary8", 30 }, { "Binary4", 30 },
        { "Short", 30 }, { "missing", 30 },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.value);
        EXPECT_EQ(ParamGetDword(name.c_str(), row.value, 30), row.expected);
    }
    EXPECT_EQ(ParamGetDword((name + "\\NoKey").c_str(), "Number", 30), 30u);
}

// The buffer is wholly determined by each call: value or default first, zeros up to the given
// size, nothing beyond. A value that does not fit is not cut but replaced by the default, whereas
// a default that is too long is cut to fit.
TEST_F(Params, GetStringFillsDefaultOrValue)
{
    PutString("Host", "mail.example.com");
    PutRaw("Raw", REG_SZ, "abc", 3);   /* stored without its terminator */
    // The literal adds a terminator of its own, which makes the fifth byte and the double zero
    // that ends a multi-string.
    PutRaw("Multi", REG_MULTI_SZ, "a\0b\0", 5);
    // Sixteen characters, stored as 17 bytes with the terminator. A buffer of 17 is still refused
    // and one of 18 accepted, since room for a second zero is required.
    PutString("Long", "0123456789abcdef");
    const struct { const char *what, *value; DWORD size; const char *dflt; BOOL ok; std::string bytes; } rows[] = {
        { "value read", "Host", 20, "dflt", TRUE, std::string("mail.example.com\0\0\0\0", 20) },
        { "zero after raw data", "Raw", 6, NULL, TRUE, std::string("abc\0\0\0", 6) },
        { "multi-string ends twice", "Multi", 8, NULL, TRUE, std::string("a\0b\0\0\0\0\0", 8) },
        { "missing keeps default", "missing", 8, "dflt", FALSE, std::string("dflt\0\0\0\0", 8) },
        { "missing, null default", "missing", 8, NULL, FALSE, std::string(8, '\0') },
        { "default cut to size", "missing", 4, "default", FALSE, std::string("def\0", 4) },
        { "too long keeps default", "Long", 8, "dflt", FALSE, std::string("dflt\0\0\0\0", 8) },
        { "fits with its two zeros", "Long", 18, NULL, TRUE, std::string("0123456789abcdef\0\0", 18) },
        { "one byte short", "Long", 17, "d", FALSE, std::string("d\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 17) },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        char buffer[32];
        memset(buffer, FILL, sizeof buffer);
        EXPECT_EQ(ParamGetString(name.c_str(), row.value, buffer, row.size, row.dflt), row.ok);
        // Compares the full size, not just the text, so leftover fill bytes after the value would
        // fail.
        EXPECT_EQ(std::string(buffer, row.size), row.bytes);
        EXPECT_EQ(buffer[row.size], FILL);   /* nothing beyond the size given */
    }
    char buffer[8];
    EXPECT_FALSE(ParamGetString((name + "\\NoKey").c_str(), "Host", buffer, sizeof buffer, "dflt"));
    EXPECT_STREQ(buffer, "dflt");
}

// The returned block has two zero bytes after the stored data: three raw bytes are checked as
// five, and the one byte of the empty string as three. That ends a multi-string properly even if
// it was stored without its terminators.
TEST_F(Params, GetStringAllocHandsOutATerminatedCopyOrTheDefault)
{
    PutRaw("Raw", REG_SZ, "abc", 3);
    PutRaw("Multi", REG_MULTI_SZ, "a\0b\0", 5);
    PutString("Empty", "");
    const struct { const char *value; std::string bytes; } rows[] = {
        { "Raw", std::string("abc\0\0", 5) },
        { "Multi", std::string("a\0b\0\0\0\0", 7) },
        { "Empty", std::string("\0\0\0", 3) },
    };
    char marker[] = "marker";
    for (const auto &row : rows) {
        SCOPED_TRACE(row.value);
        LPSTR value = ParamGetStringAlloc(name.c_str(), row.value, marker);
        // Has to be a fresh block, because it goes to LocalFree below and the marker is an array
        // on the stack.
        ASSERT_NE(value, marker);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(std::string(value, row.bytes.size()), row.bytes);
        LocalFree(value);
    }
    // The default comes back as the same pointer, not as a copy, so a caller must compare the two
    // before freeing the result.
    EXPECT_EQ(ParamGetStringAlloc(name.c_str(), "missing", marker), marker);
    EXPECT_EQ(ParamGetStringAlloc(name.c_str(), "missing", NULL), nullptr);
}

// Walks the indexes from 0 until the store reports the end. The order of the values is not
// assumed: each is recognised by its name, and the names are sorted before the comparison.
TEST_F(Params, EnumListsEachValueAndEndsWithZeroedBuffers)
{
    PutRaw("Admins", REG_SZ, "abc", 3);
    PutDword("Number", 9);
    std::vector<std::string> names;
    for (DWORD index = 0;; index++) {
        // One byte more than the size passed, because the enumeration writes a zero after the data
        // even when the data fills that size.
        char valueName[80], data[16 + 1];
        DWORD type = 0xdeadbeef;
        memset(valueName, FILL, sizeof valueName);
        memset(data, FILL, sizeof data);
        if (!ParamEnum(name.c_str(), valueName, sizeof valueName, data, 16, &type, index)) {
            /* Past the end: both buffers wholly zero. */
            EXPECT_EQ(index, 2u);
            EXPECT_EQ(std::string(valueName, sizeof valueName), std::string(sizeof valueName, '\0'));
            EXPECT_EQ(std::string(data, sizeof data), std::string(sizeof data, '\0'));
            EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_MORE_ITEMS);
            break;
        }
        names.push_back(valueName);
        if (names.back() == "Admins") {
            EXPECT_EQ(type, (DWORD)REG_SZ);
            EXPECT_EQ(std::string(data, 5), std::string("abc\0\0", 5));   /* zero right after the data */
        } else {
            EXPECT_EQ(type, (DWORD)REG_DWORD);
            EXPECT_EQ(*(DWORD *)data, 9u);
        }
        // Ends the test if a third value turns up, so a store that never reported the end could
        // not loop forever.
        ASSERT_LT(index, 2u);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{ "Admins", "Number" }));
}

// A value too large for either buffer gives FALSE and zeroed buffers, just as running past the
// last index does, so the result and the buffers alone do not tell the two apart.
TEST_F(Params, EnumOfAValueTooLargeFailsLikeTheEnd)
{
    PutString("A-rather-long-group-name", "0123456789");
    // The name has 24 characters and the data 11 bytes with the terminator. An exact fit of 11 is
    // accepted here, unlike in ParamGetString, since the closing zero goes into the spare byte.
    const struct { const char *what; DWORD nameChars, dataSize; BOOL ok; } rows[] = {
        { "both fit", 80, 16, TRUE },
        { "data fills its size exactly", 80, 11, TRUE },
        { "name too long", 8, 16, FALSE },
        { "data too long", 80, 4, FALSE },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        // Each has one byte beyond the largest size in the rows: for the data the spare byte the
        // store writes, for the name a guard byte it must leave alone.
        char valueName[81], data[17];
        memset(valueName, FILL, sizeof valueName);
        memset(data, FILL, sizeof data);
        EXPECT_EQ(ParamEnum(name.c_str(), valueName, row.nameChars, data, row.dataSize, NULL, 0), row.ok);
        if (row.ok) {
            EXPECT_STREQ(valueName, "A-rather-long-group-name");
            EXPECT_STREQ(data, "0123456789");
            EXPECT_EQ(data[row.dataSize], '\0');   /* the spare byte */
        } else {
            EXPECT_EQ(std::string(valueName, row.nameChars), std::string(row.nameChars, '\0'));
            // The spare byte is zeroed on failure too.
            EXPECT_EQ(std::string(data, row.dataSize + 1), std::string(row.dataSize + 1, '\0'));
        }
        // For the name the size is the whole buffer; unlike the data, it has no spare byte that
        // may be written.
        EXPECT_EQ(valueName[row.nameChars], FILL);
        /* A failed enumeration loses nothing: the value stays as stored. */
        DWORD type = 0;
        std::string stored;
        ASSERT_TRUE(GetRaw("A-rather-long-group-name", &type, &stored));
        EXPECT_EQ(type, (DWORD)REG_SZ);
        EXPECT_EQ(stored, std::string("0123456789", 11));
    }
    /* Null buffers: only whether a value is there. */
    EXPECT_TRUE(ParamEnum(name.c_str(), NULL, 0, NULL, 0, NULL, 0));
    // There is one value, so index 1 is already past the end.
    EXPECT_FALSE(ParamEnum(name.c_str(), NULL, 0, NULL, 0, NULL, 1));
    EXPECT_FALSE(ParamEnum((name + "\\NoKey").c_str(), NULL, 0, NULL, 0, NULL, 0));
}

/* A group record: 645 bytes of binary data round-trip through the store. */
TEST_F(Params, GroupRecordRoundTripsThroughSetAndEnum)
{
    BYTE record[645];
    // The pattern wraps at 256 and includes zero bytes, the first at index 0, so handling the
    // record as text would lose data.
    for (size_t i = 0; i < sizeof record; i++)
        record[i] = (BYTE)(i * 7);
    ASSERT_TRUE(ParamSet(name.c_str(), "Domain Admins", record, REG_BINARY, sizeof record));
    char valueName[80];
    // Holds the record and the spare zero byte; the size passed below leaves that byte out.
    BYTE data[sizeof record + 1];
    DWORD type = 0;
    ASSERT_TRUE(ParamEnum(name.c_str(), valueName, sizeof valueName, data, sizeof record, &type, 0));
    EXPECT_STREQ(valueName, "Domain Admins");
    EXPECT_EQ(type, (DWORD)REG_BINARY);
    EXPECT_EQ(memcmp(data, record, sizeof record), 0);
}

}  // namespace
