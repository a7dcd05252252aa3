/*
 * setup_windows MODE TAG: one top-level window titled "TessalyTest <TAG>",
 * for the end of a session before a restart. MODE "answer" agrees to end,
 * "decline" refuses; "hung" creates the window on a thread that never
 * reads its messages. Each WM_ENDSESSION is recorded as the DWORD
 * "<TAG> EndSession" (its wParam plus one) under HKLM\Software\TessalyTest\Restart.
 */
#include <windows.h>
#include <string.h>

static BOOL decline;
static char tag[64];

static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_QUERYENDSESSION)
        return decline ? FALSE : TRUE;
    if (message == WM_ENDSESSION) {
        HKEY key;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\TessalyTest\\Restart", 0, NULL, 0, KEY_SET_VALUE, NULL,
                            &key, NULL) == ERROR_SUCCESS) {
            char name[96];
            wsprintfA(name, "%s EndSession", tag);
            DWORD value = (DWORD)wParam + 1;
            RegSetValueExA(key, name, 0, REG_DWORD, (const BYTE *)&value, sizeof value);
            RegCloseKey(key);
        }
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

static HWND Create(void)
{
    char title[96];
    wsprintfA(title, "TessalyTest %s", tag);
    return CreateWindowA("TessalyTestWindow", title, WS_OVERLAPPED, 0, 0, 100, 100, NULL, NULL,
                         GetModuleHandleA(NULL), NULL);
}

static DWORD WINAPI HungThread(LPVOID unused)
{
    (void)unused;
    Create();
    Sleep(INFINITE);   /* never reads a message */
    return 0;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show)
{
    (void)previous; (void)show; (void)commandLine;
    if (__argc < 3)
        return 2;
    lstrcpynA(tag, __argv[2], sizeof tag);
    decline = strcmp(__argv[1], "decline") == 0;
    WNDCLASSA wc = {};
    wc.lpfnWndProc = Proc;
    wc.hInstance = instance;
    wc.lpszClassName = "TessalyTestWindow";
    RegisterClassA(&wc);
    if (strcmp(__argv[1], "hung") == 0) {
        CloseHandle(CreateThread(NULL, 0, HungThread, NULL, 0, NULL));
        Sleep(120000);
        return 1;
    }
    Create();
    MSG msg;
    DWORD begun = GetTickCount();
    while (GetTickCount() - begun < 120000) {
        while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
        MsgWaitForMultipleObjects(0, NULL, FALSE, 100, QS_ALLINPUT);
    }
    return 0;
}
