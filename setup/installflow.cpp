/* Installation and upgrade as one flow: install, restart or report, and
 * open the configuration applet. */
#include "setup.h"
#include "diag/diag.h"

DWORD SetupExitCode(void)
{
    return SetupState.StartError;
}

/* Tells that the installation stands but the service does not run, in the
 * event log always and in a box unless Quiet. */
static void SetupReportNotStarted(BOOL upgrade)
{
    char system[REPORT_FORMAT_LIMIT] = "";
    if (!ReportSystemText(SetupState.StartError, system, sizeof system))
        wsprintfA(system, "Error %lu.", (unsigned long)SetupState.StartError);
    /* The system's text ends in a line break, turned into blanks. */
    for (int n = lstrlenA(system); n > 0 && system[n - 1] == ' '; n--)
        system[n - 1] = '\0';
    char text[REPORT_FORMAT_LIMIT + 256];
    wsprintfA(text, "The service was %s, but it could not be started: %s  The System event log "
              "may hold the service's own report.", upgrade ? "upgraded" : "installed", system);
    PostEvent(MSG_ERROR, text);
    if (!HostState.Quiet)
        MessageBoxA(NULL, text, HostState.Caption, MB_TOPMOST | MB_ICONWARNING);
}

static void SetupOpenApplets(void)
{
    char list[] = SETUP_APPLET_LIST;
    for (char *entry = list; *entry;) {
        char *end = entry;
        while (*end && *end != ',' && *end != ';')
            end++;
        BOOL last = *end == '\0';
        *end = '\0';
        int length = lstrlenA(entry);
        char command[2 * MAX_PATH + 16];
        if (length > 4 && lstrcmpiA(entry + length - 4, ".cpl") == 0 &&
            lstrlenA(HostState.SystemDir) + length < MAX_PATH) {
            /* Quoted only when needed, so that the usual line stays as it was. */
            BOOL blank = FALSE;
            for (LPCSTR p = HostState.SystemDir; *p; p++)
                blank |= *p == ' ';
            wsprintfA(command, blank ? "\"%scontrol\" %s" : "%scontrol %s", HostState.SystemDir, entry);
            SetupRunProgram(command, SW_SHOW);
        }
        entry = last ? end : end + 1;
    }
}

void SetupInstallFlow(BOOL upgrade)
{
    /* This process must hold no instance mutex when the service starts. */
    kssCleanup(0);
    if (SetupInstall()) {
        char prompt[MAX_PATH];
        wsprintfA(prompt, "Setup needs to restart your machine in order to complete %s  Okay to reboot now?",
                  upgrade ? "the upgrade." : "installation.");
        SetupRestart(prompt);
    }
    if (SetupState.StartError) {
        SetupReportNotStarted(upgrade);
    } else if (!HostState.Quiet) {
        char text[MAX_PATH];
        wsprintfA(text, "The service was %s successfully and is now running.", upgrade ? "upgraded" : "installed");
        MessageBoxA(NULL, text, HostState.Caption, MB_TOPMOST | MB_ICONINFORMATION);
    }
    SetupOpenApplets();
}
