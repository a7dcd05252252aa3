/* Driving the applet's dialog from a second thread, as a user would: the
 * dialog is found by its caption, fields are typed into, boxes ticked,
 * groups picked and buttons pressed; message boxes are read and answered. */
#ifndef TSLY_TEST_APPLETDRIVE_H
#define TSLY_TEST_APPLETDRIVE_H

#include <windows.h>
#include <functional>
#include <string>
#include <vector>

#define APPLET_DIALOG_TITLE "Tessaly Configuration"

/* The dialog of that process (0: any), once its group list is filled;
 * NULL after timeoutMs. */
HWND FindAppletDialog(DWORD timeoutMs, DWORD processId = 0);
void TypeInto(HWND dialog, int control, const std::string &text);
void SetTicked(HWND dialog, int control, bool ticked);
bool Ticked(HWND dialog, int control);
/* Picks the group whose line begins with name; false when it is not listed. */
bool PickGroup(HWND dialog, const std::string &name);
void Press(HWND dialog, int button);
std::string ControlText(HWND dialog, int control);

/* The applet's message box (caption "Tessaly") in this process: its text,
 * answered with the button; "" when none came within timeoutMs. */
std::string AnswerMessageBox(int button, DWORD timeoutMs);

/* Runs steps on a thread while the calling thread opens the dialog through
 * open (which returns when the dialog ends); the driver presses Cancel if
 * its steps leave the dialog open. Returns what the steps reported wrong. */
std::string DriveDialog(const std::function<void()> &open, const std::function<std::string(HWND)> &steps);

#endif
