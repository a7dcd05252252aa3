/*
 * tsly.cpl, the control-panel applet: one applet whose dialog edits the
 * settings, the watched groups and their options, and signals the service
 * on OK and Apply. The dialog's state is one process-wide record, alive
 * while the dialog is open.
 */
#ifndef TSLY_APPLET_H
#define TSLY_APPLET_H

#include <windows.h>
#include "config/config.h"
#include "resource.h"

#define APPLET_CAPTION   "Tessaly"
#define APPLET_EDIT_SIZE 1024   /* an edit's text, long enough to refuse */

/* One group of the list: from the machine's directory, its record, or both. */
typedef struct AppletGroup {
    char Name[GROUP_NAME_CHARS];
    char Kind;                  /* CONFIG_GROUP_LOCAL, CONFIG_GROUP_GLOBAL, or '?' (record only) */
    BOOL HasRecord;             /* the key holds a record */
    BOOL Dirty;                 /* edited since it was read */
    BYTE Flags[6];              /* the record's first six bytes, as edited */
    char MailTo[APPLET_EDIT_SIZE];
    char PopupTo[APPLET_EDIT_SIZE];
} AppletGroup;

typedef struct APPLET_STATE {
    HINSTANCE Instance;
    HWND Dialog;
    char GroupsKey[CONFIG_KEY_SIZE];       /* the key of the listed machine */
    char ListedSource[CONFIG_TEXT_SIZE];   /* its Data Source ("" this machine) */
    AppletGroup *Groups;                   /* local heap; GroupCount entries */
    DWORD GroupCount;
    int Current;                           /* index shown in the options, or -1 */
    BOOL Loading;                          /* controls are being filled */
    BOOL PasswordSet;
    BOOL SettingPresent[32];               /* as read: which values exist */
} APPLET_STATE;

extern APPLET_STATE AppletState;

/* The dialog procedure (applet/dialog.cpp). */
INT_PTR CALLBACK AppletDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

/* The settings' controls (applet/settings.cpp): filled from the registry;
 * checked (FALSE after telling the user, focus on the field); written. */
void AppletLoadSettings(HWND dialog);
BOOL AppletCheckSettings(HWND dialog);
BOOL AppletWriteSettings(HWND dialog);
/* The control of a setting, 0 for none. */
int  AppletSettingControl(const ConfigSetting *setting);

/* The group list and options (applet/groups.cpp). */
void AppletLoadGroups(HWND dialog, LPCSTR dataSource);
void AppletShowGroup(HWND dialog, int index);
void AppletKeepGroup(HWND dialog);     /* the shown options into the record */
void AppletFreeGroups(void);
BOOL AppletCheckGroups(HWND dialog);
BOOL AppletWriteGroups(void);

/* A message box of the applet, owned by the dialog; the MessageBox result. */
int AppletMessage(HWND owner, LPCSTR text, UINT type);

#endif
