/*
 * The start-up of every process and the decision what it becomes: the
 * service, the foreground run, a setup action, a message or a fatal stop.
 */
#include "host.h"
#include "diag/diag.h"
#include "setup/setup.h"

// Turns the process into one role and ends it there. HostEntry fills HostState step by step, lets
// HostDecide pick a rule and passes control to a function that does not return. Setup work goes
// through HostSetupActions, which asks HostDecideSetup, and asks it again after a dialog. Both
// decisions read HostState, so the gathering, the switches and the probes must come first.
void HostExit(void)
{
    kssCleanup(0);
    ExitProcess(0);
}

static void HostInfoBox(LPCSTR text)
{
    MessageBoxA(NULL, text, HostState.Caption, MB_TOPMOST | MB_ICONINFORMATION);
}

static BOOL HostAsk(LPCSTR text)
{
    return MessageBoxA(NULL, text, HostState.Caption, MB_TOPMOST | MB_ICONQUESTION | MB_YESNO) == IDYES;
}

/* The end of an installation or upgrade: 0, or the reason the installed
 * service does not run. */
DECLSPEC_NORETURN static void HostInstallDone(BOOL upgrade)
{
    SetupInstallFlow(upgrade);
    kssCleanup(0);
    ExitProcess(SetupExitCode());
}

DECLSPEC_NORETURN static void HostVersionBox(void)
{
    char text[1024];
    // wsprintfA writes at most 1,024 bytes, terminator included, so this buffer holds whatever the
    // caption's length.
    wsprintfA(text, "%s\r\n%s\r\n\r\n%s", HostState.Caption, TSLY_NOTICE, TSLY_SUPPORT);
    HostInfoBox(text);
    HostExit();
}

DECLSPEC_NORETURN static void HostSetupActions(LPCSTR commandTail)
{
    /* Closes the instance mutex: a service that setup starts must not see
     * this process as another instance. */
    kssCleanup(0);
    int action = HostDecideSetup(&HostState);
    if (action == HOST_SETUP_DIALOG) {
        int result = SetupDialogRun();
        if (result != SETUP_ID_INSTALL && result != SETUP_ID_UPGRADE && result != SETUP_ID_REMOVE)
            HostExit();
        // Exactly one switch is set from here on, so the dialog rule no longer matches:
        // SETUP_ID_REMOVE, for example, now yields HOST_SETUP_REMOVE.
        HostState.InstallSwitch = result == SETUP_ID_INSTALL;
        HostState.UpgradeSwitch = result == SETUP_ID_UPGRADE;
        HostState.RemoveSwitch = result == SETUP_ID_REMOVE;
        action = HostDecideSetup(&HostState);
    }
    switch (action) {
    case HOST_SETUP_UPGRADE:
        if (!HostState.SetupMode) {
            HostInfoBox("Please use the SETUP program to upgrade the service.");
            HostExit();
        }
        /* The old entry is gone before the new one is created. */
        if (HostState.Installed)
            SetupRemove(TRUE);
        // An upgrade with nothing installed passes FALSE and runs as a plain installation.
        HostInstallDone(HostState.Installed);
    // Reached only through the dialog, because a remove switch given at the start is taken by
    // HOST_RULE_REMOVE in HostEntry.
    case HOST_SETUP_REMOVE:
        if (HostState.Installed)
            SetupRemoveFlow();
        if (!HostState.Quiet)
            HostInfoBox("The service is not installed; cannot remove it.");
        HostExit();
    case HOST_SETUP_INSTALL:
        if (HostState.Installed) {
            if (!HostState.Quiet)
                HostInfoBox("Service is already installed.");
            HostExit();
        }
        if (HostState.InstallSwitch || HostState.Quiet)
            HostInstallDone(FALSE);
        {
            char question[MAX_PATH];
            wsprintfA(question, "%s is not installed.  Would you like to install it now?", KSS_SERVICE_NAME);
            if (HostAsk(question))
                HostInstallDone(FALSE);
        }
        HostExit();
    default:
        if (commandTail && commandTail[0])
            FatalMessage(0, "\r\n\r\nUnknown command-line parameter - \"%s\" - please consult "
                         "the program's documentation at " TSLY_DOCS_URL, commandTail);
        // The digits are flags: started without parameters while the installed service runs, the
        // image shows 011.
        FatalMessage(ERROR_SERVICE_SPECIFIC_ERROR,
                     "\r\n\r\nPlease contact Tech Support\r\n\r\n%s\r\nStartup diagnostics = %d%d%d",
                     TSLY_SUPPORT, HostState.SetupMode ? 1 : 0, HostState.Installed ? 1 : 0,
                     HostState.AlreadyRunning ? 1 : 0);
    }
}

void HostEntry(HINSTANCE instance, LPCSTR commandTail, int argc, char **argv)
{
    HostGather(instance);
    // OsCode is a single bit or 0. OS_WIN98 (0x002) shares no bit with the mask 0x700, and an
    // unrecognised system (0) is refused too.
    if (!(HostState.OsCode & OS_SUPPORTED)) {
        char list[MAX_PATH];
        HostRefusalList(list);
        FatalMessage(0, "Sorry, this program requires %s", list);
    }
    HostParseSwitches(argc, argv);
    ProbeInstalled();
    ProbeRunning();
    HostSetSetupMode();
    // Runs ahead of the decision, so a failing hook stops even a removal or the version box.
    if (!kssAppHook(HOOK_INIT))
        FatalMessage(GetLastError(), "Service startup error.");

    // No case has a break: each ends in a call that does not return. A new case must do the same
    // or it falls into the next.
    switch (HostDecide(&HostState)) {
    case HOST_RULE_REMOVE:
        if (HostState.Installed) {
            if (HostState.Quiet || HostAsk("Are you sure you want to remove the service?"))
                SetupRemoveFlow();
        } else if (!HostState.Quiet) {
            HostInfoBox("The service isn't installed; cannot remove it.");
        }
        HostExit();
    case HOST_RULE_VERSION:
        HostVersionBox();
    case HOST_RULE_SERVICE:
        kssRunService();
    case HOST_RULE_REBOOT:
        HostInfoBox("The service was recently removed, but you have not rebooted since then.  "
                    "Please restart your machine, then try again.");
        HostExit();
    case HOST_RULE_FOREGROUND:
        HostForegroundRun();
    default:
        HostSetupActions(commandTail);
    }
    HostExit();
}
