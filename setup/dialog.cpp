/* The setup dialog: what is installed, and Install, Upgrade or Remove. */
#include "setup.h"
#include "diag/diag.h"

// Builds the setup dialog from the installed state and turns a click into its result.
// SetupDialogRun shows it modally; on WM_INITDIALOG SetupDialogInit fills the texts, enables the
// buttons and leaves in SetupState.DialogButton what the shared Install/Upgrade button means.
// SetupDialogProc reads that when a command closes the dialog.
#define SETUP_MODULE_PATH 512

static void SetupDialogInit(HWND dialog)
{
    char text[1024];
    wsprintfA(text, "%s Setup", TSLY_PRODUCT);
    SetWindowTextA(dialog, text);
    wsprintfA(text, "%s\r\n%s", TSLY_PRODUCT, TSLY_VERSION);
    SetDlgItemTextA(dialog, SETUP_ID_NAME, text);

    BOOL installed = HostState.Installed;
    EnableWindow(GetDlgItem(dialog, SETUP_ID_REMOVE), installed);
    SetDlgItemTextA(dialog, SETUP_ID_INSTALL, installed ? "&Upgrade" : "&Install");
    EnableWindow(GetDlgItem(dialog, SETUP_ID_INSTALL), TRUE);
    SetupState.DialogButton = installed ? SETUP_ID_UPGRADE : SETUP_ID_INSTALL;

    if (!installed) {
        wsprintfA(text, "%s is not installed.  Click the Install button to install it now.", TSLY_PRODUCT);
    } else {
        char running[SETUP_MODULE_PATH] = "";
        // One less than the buffer, so the zero fill ends even a path that was cut.
        GetModuleFileNameA(NULL, running, SETUP_MODULE_PATH - 1);
        ULONGLONG runningVersion = SetupFileVersion(running);
        ULONGLONG installedVersion = SetupFileVersion(HostState.BinaryPath);
        // With no version on either side, 2 against 1 makes the running file count as newer, so
        // Upgrade stays enabled; SetupReplaceFile applies the same rule when it copies.
        if (runningVersion == 0 && installedVersion == 0) {
            installedVersion = 1;
            runningVersion = 2;
        }
        wsprintfA(text, "%s is already installed.", TSLY_PRODUCT);
        if (SetupVersionNewer(runningVersion, installedVersion))
            wsprintfA(text + lstrlenA(text), "  Click the Upgrade button to upgrade to version %s.", TSLY_VERSION);
        else
            EnableWindow(GetDlgItem(dialog, SETUP_ID_INSTALL), FALSE);
        lstrcatA(text, "  Click the Remove button if you want to remove the service.");
    }
    SetDlgItemTextA(dialog, SETUP_ID_TEXT, text);
    SetForegroundWindow(dialog);
}

INT_PTR CALLBACK SetupDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    (void)lParam;
    switch (message) {
    case WM_INITDIALOG:
        SetupDialogInit(dialog);
        return TRUE;
    case WM_COMMAND: {
        int id = LOWORD(wParam);
        // Any command closes the dialog. The shared button always sends 1001, which becomes 1002
        // when the service is installed; Remove (1003) and IDCANCEL pass through unchanged.
        EndDialog(dialog, id == SETUP_ID_INSTALL ? SetupState.DialogButton : id);
        return TRUE;
    }
    }
    return FALSE;
}

int SetupDialogRun(void)
{
    INT_PTR result = DialogBoxParamA(HostState.Instance, MAKEINTRESOURCEA(SETUP_DIALOG), NULL,
                                     SetupDialogProc, 0);
    /* Not the user's Cancel: the dialog could not be shown at all. */
    if (result == -1)
        FatalMessage(GetLastError(), "Cannot show the setup dialog");
    return (int)result;
}
