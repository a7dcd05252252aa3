/* Capture of SetFileSecurityA for the cache tests: Wine keeps no DACL, so
 * the tests check the one the program hands to the platform. */
#ifndef TSLY_TEST_CACHE_DACL_H
#define TSLY_TEST_CACHE_DACL_H

#include <windows.h>
#include <string>
#include <vector>

struct CapturedAce {
    BYTE type, flags;
    DWORD mask;
    std::string sid;   /* S-1-... */
};

struct CapturedSecurity {
    std::string path;
    SECURITY_INFORMATION info;
    BOOL daclPresent, daclDefaulted;
    bool ownerSet, groupSet;
    std::vector<CapturedAce> aces;
};

void SecurityCaptureReset();
std::vector<CapturedSecurity> SecurityCaptureAll();

#endif
