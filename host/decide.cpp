/* The run decision: what a process becomes, from the host state alone. */
#include "host.h"

// Two ordered chains of tests over the flags of a HOST_STATE, which they only read; the first
// match wins, so a caller may change the switches and ask again.
int HostDecide(const HOST_STATE *state)
{
    if (state->RemoveSwitch)
        return HOST_RULE_REMOVE;
    if (state->VersionSwitch)
        return HOST_RULE_VERSION;
    if (!state->SetupMode && state->Installed && !state->AlreadyRunning && !state->Foreground)
        return HOST_RULE_SERVICE;
    // Tried before the foreground rule, so with the entry gone and an instance still alive even -f
    // gets the reboot message.
    if (!state->Installed && state->AlreadyRunning)
        return HOST_RULE_REBOOT;
    if (state->Foreground)
        return HOST_RULE_FOREGROUND;
    return HOST_RULE_SETUP;
}

int HostDecideSetup(const HOST_STATE *state)
{
    if (state->SetupMode && !state->UpgradeSwitch && !state->InstallSwitch && !state->RemoveSwitch)
        return HOST_SETUP_DIALOG;
    if (state->UpgradeSwitch)
        return HOST_SETUP_UPGRADE;
    if (state->RemoveSwitch)
        return HOST_SETUP_REMOVE;
    if (state->InstallSwitch || !state->Installed)
        return HOST_SETUP_INSTALL;
    return HOST_SETUP_UNKNOWN;
}
