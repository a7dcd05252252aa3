/* The control-panel entry: one applet, the product's icon, name and line of
 * description; a double click opens the dialog. */
#include "applet.h"
#include <cpl.h>

APPLET_STATE AppletState;

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH)
        AppletState.Instance = instance;
    return TRUE;
}

int AppletMessage(HWND owner, LPCSTR text, UINT type)
{
    return MessageBoxA(owner, text, APPLET_CAPTION, type | MB_SETFOREGROUND);
}

extern "C" __declspec(dllexport) LONG APIENTRY CPlApplet(HWND window, UINT message, LPARAM lParam1,
                                                         LPARAM lParam2)
{
    (void)lParam1;
    switch (message) {
    case CPL_INIT:
        return TRUE;
    case CPL_GETCOUNT:
        return 1;
    case CPL_INQUIRE: {
        CPLINFO *info = (CPLINFO *)lParam2;
        info->idIcon = IDI_APPLET;
        info->idName = IDS_APPLET_NAME;
        info->idInfo = IDS_APPLET_INFO;
        info->lData = 0;
        return 0;
    }
    case CPL_STARTWPARMSA:
    case CPL_STARTWPARMSW:
        return FALSE;   /* no parameters taken: the panel sends a double click */
    case CPL_DBLCLK:
        /* A second double click while the dialog is up brings it forward. */
        if (AppletState.Dialog) {
            SetForegroundWindow(AppletState.Dialog);
            return 0;
        }
        DialogBoxParamA(AppletState.Instance, MAKEINTRESOURCEA(IDD_APPLET), window, AppletDialogProc, 0);
        return 0;
    case CPL_STOP:
    case CPL_EXIT:
    default:
        return 0;
    }
}
