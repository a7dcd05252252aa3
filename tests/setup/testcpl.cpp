/*
 * A configuration applet for the setup tests: control.exe loads it like
 * any applet, and opening it (CPL_DBLCLK) sets the DWORD "AppletOpened" under
 * HKLM\Software\TessalyTest\Setup. It shows no window.
 */
#include <windows.h>
#include <cpl.h>

extern "C" __declspec(dllexport) LONG APIENTRY CPlApplet(HWND window, UINT message, LPARAM lParam1, LPARAM lParam2)
{
    (void)window; (void)lParam1;
    switch (message) {
    case CPL_INIT:
        return TRUE;
    case CPL_GETCOUNT:
        return 1;
    case CPL_INQUIRE: {
        CPLINFO *info = (CPLINFO *)lParam2;
        info->idIcon = 0;
        info->idName = 0;
        info->idInfo = 0;
        info->lData = 0;
        return 0;
    }
    case CPL_DBLCLK: {
        HKEY key;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\TessalyTest\\Setup", 0, NULL, 0, KEY_SET_VALUE, NULL,
                            &key, NULL) == ERROR_SUCCESS) {
            DWORD one = 1;
            RegSetValueExA(key, "AppletOpened", 0, REG_DWORD, (const BYTE *)&one, sizeof one);
            RegCloseKey(key);
        }
        return 0;
    }
    default:
        return 0;
    }
}
