/* Driving the applet's dialog from a second thread. */
#include "appletdrive.h"
#include "applet/resource.h"
#include "testutil.h"

#include <thread>

// Drives a dialog that runs its own message loop on one thread from code running on another.
// DriveDialog starts the second thread, which finds the dialog, runs the caller's steps and waits
// for the window to go, while the calling thread sits inside open. Texts and ticks are sent, so
// they have been handled when the helper returns; button presses are posted, so a press that
// brings up a message box leaves the driver free to answer it.
HWND FindAppletDialog(DWORD timeoutMs, DWORD processId)
{
    HWND found = NULL;
    WaitUntil([&] {
        HWND w = NULL;
        while ((w = FindWindowExA(NULL, w, "#32770", APPLET_DIALOG_TITLE)) != NULL) {
            DWORD pid = 0;
            GetWindowThreadProcessId(w, &pid);
            /* The dialog may be found before its controls exist. */
            if ((!processId || pid == processId) && GetDlgItem(w, IDC_GROUPS) && IsWindowVisible(w)) {
                found = w;
                return true;
            }
        }
        return false;
    }, timeoutMs);
    return found;
}

void TypeInto(HWND dialog, int control, const std::string &text)
{
    SendMessageA(GetDlgItem(dialog, control), WM_SETTEXT, 0, (LPARAM)text.c_str());
}

bool Ticked(HWND dialog, int control)
{
    return SendMessageA(GetDlgItem(dialog, control), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void SetTicked(HWND dialog, int control, bool ticked)
{
    HWND button = GetDlgItem(dialog, control);
    if (Ticked(dialog, control) == ticked)
        return;
    SendMessageA(button, BM_SETCHECK, ticked ? BST_CHECKED : BST_UNCHECKED, 0);
    // BM_SETCHECK changes the tick without telling the parent, so the click's notification is sent
    // by hand. An equal state has returned above and sends nothing.
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(control, BN_CLICKED), (LPARAM)button);
}

bool PickGroup(HWND dialog, const std::string &name)
{
    HWND list = GetDlgItem(dialog, IDC_GROUPS);
    // The search matches the start of a line, so the added " (" ends the name: "Admins" finds
    // "Admins (...)" but not "Admins2 (...)".
    LRESULT index = SendMessageA(list, LB_FINDSTRING, (WPARAM)-1, (LPARAM)(name + " (").c_str());
    if (index == LB_ERR)
        return false;
    SendMessageA(list, LB_SETCURSEL, (WPARAM)index, 0);
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDC_GROUPS, LBN_SELCHANGE), (LPARAM)list);
    return true;
}

void Press(HWND dialog, int button)
{
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), (LPARAM)GetDlgItem(dialog, button));
}

std::string ControlText(HWND dialog, int control)
{
    char text[2048] = "";
    GetDlgItemTextA(dialog, control, text, sizeof text);
    return text;
}

std::string AnswerMessageBox(int button, DWORD timeoutMs)
{
    HWND box = NULL;
    /* Only this process's box: setup's tests may leave boxes of the same
     * caption in other processes. */
    if (!WaitUntil([&] {
            box = NULL;
            HWND w = NULL;
            while (!box && (w = FindWindowExA(NULL, w, "#32770", "Tessaly")) != NULL) {
                DWORD pid = 0;
                GetWindowThreadProcessId(w, &pid);
                if (pid == GetCurrentProcessId() && GetDlgItem(w, 0xFFFF))
                    box = w;
            }
            return box != NULL;
        }, timeoutMs))
        return "";
    char text[1024] = "";
    GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), (LPARAM)GetDlgItem(box, button));
    // Waiting for the box to go keeps the next call from finding the same box again.
    WaitUntil([&] { return !IsWindow(box); }, 5000);
    return text;
}

std::string DriveDialog(const std::function<void()> &open, const std::function<std::string(HWND)> &steps)
{
    std::string problem;
    std::thread driver([&] {
        HWND dialog = FindAppletDialog(10000, GetCurrentProcessId());
        if (!dialog) {
            problem = "the dialog did not appear";
            return;
        }
        problem = steps(dialog);
        if (WaitUntil([&] { return !IsWindow(dialog); }, 5000))
            return;
        /* A dialog that will not close fails the test, but must not hang
         * it: boxes answered, Cancel pressed, at last its loop ended. */
        problem += " (the dialog stayed open)";
        // Up to three rounds, each giving the dialog a second to go, because a press of Cancel may
        // itself raise another box to answer.
        for (int attempt = 0; attempt < 3 && IsWindow(dialog); attempt++) {
            HWND box = FindWindowA("#32770", "Tessaly");
            if (box)
                PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDNO, BN_CLICKED), 0);
            if (box)
                PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            Press(dialog, IDCANCEL);
            WaitUntil([&] { return !IsWindow(dialog); }, 1000);
        }
        if (IsWindow(dialog))
            PostThreadMessageA(GetWindowThreadProcessId(dialog, NULL), WM_QUIT, 0, 0);
    });
    open();
    // The join comes before problem is read, so the two threads do not touch the string at once,
    // and the lambda's references stay valid.
    driver.join();
    return problem;
}
