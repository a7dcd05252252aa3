/* Helpers of the configuration editors' tests: the product's registry tree
 * as raw values, a child process with its standard streams captured, and
 * the watched-groups record built from its documented offsets. */
#ifndef TSLY_TEST_CFGUTIL_H
#define TSLY_TEST_CFGUTIL_H

#include <windows.h>
#include <map>
#include <string>

#define CFG_PRODUCT_PATH "Software\\Kestrane\\Tessaly"
#define CFG_PARAMS_PATH  CFG_PRODUCT_PATH "\\Parameters"
#define CFG_GROUPS_PATH  CFG_PRODUCT_PATH "\\Groups"

struct RegValue {
    DWORD type;
    std::string data;
    bool operator==(const RegValue &o) const { return type == o.type && data == o.data; }
};
/* Every value under the product key: "Sub\Key\Name" -> type and bytes. */
typedef std::map<std::string, RegValue> RegDump;
RegDump DumpProductKey();
std::string Describe(const RegDump &dump);

/* One value as stored; type REG_NONE when missing. */
RegValue ReadRaw(const std::string &keyPath, const std::string &name);

struct Captured {
    DWORD code;
    std::string out, err;
};
/* Runs a command line with input on its standard input and both outputs
 * captured; code RUN_FAILED when it could not run or overran 30 s. */
Captured RunCaptured(const std::string &commandLine, const std::string &input = "");

/* A 645-byte record from its documented offsets: six flag bytes, the mail
 * recipients at 6 (256 bytes), the pop-up recipients at 262 (383). */
std::string RecordBytes(const char flags[6], const std::string &mailTo, const std::string &popupTo);

/* Gives the key (created if missing) an access list that lets everyone
 * read it and nobody write it, as for a user who is no administrator; with
 * readOnly false, the default access list again. */
bool SetKeyReadOnly(const std::string &keyPath, bool readOnly);

/* "text" plus its terminating zero. */
std::string Sz(const std::string &text);

#endif
