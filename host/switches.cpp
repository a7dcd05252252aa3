/* Command-line switches. */
#include "host.h"

// Sets a HostState flag for each recognised switch and ignores other arguments. Flags are only
// ever turned on, so HostGather, which zeroes the state, must run before this.
void HostParseSwitches(int argc, char **argv)
{
    static const struct { LPCSTR name; BOOL *flag; } table[] = {
        { "f", &HostState.Foreground },     { "foreground", &HostState.Foreground },
        { "r", &HostState.RemoveSwitch },   { "remove", &HostState.RemoveSwitch },
        { "i", &HostState.InstallSwitch },  { "install", &HostState.InstallSwitch },
        { "v", &HostState.VersionSwitch },  { "version", &HostState.VersionSwitch },
        { "info", &HostState.VersionSwitch },
        { "u", &HostState.UpgradeSwitch },  { "upgrade", &HostState.UpgradeSwitch },
        { "q", &HostState.Quiet },          { "quiet", &HostState.Quiet },
    };
    // Index 0 is the program name.
    for (int i = 1; i < argc; i++) {
        LPCSTR arg = argv[i];
        if (!arg || (arg[0] != '-' && arg[0] != '/'))
            continue;
        for (unsigned j = 0; j < sizeof table / sizeof table[0]; j++) {
            // Skips one prefix character and ignores case: "/F" and "-foreground" match,
            // "--foreground" does not.
            if (lstrcmpiA(arg + 1, table[j].name) == 0) {
                *table[j].flag = TRUE;
                break;
            }
        }
    }
}
