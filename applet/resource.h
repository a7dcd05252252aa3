/* Resource and control ids of the applet, shared by applet.rc and the code. */
#ifndef TSLY_APPLET_RESOURCE_H
#define TSLY_APPLET_RESOURCE_H

/* Numbers the applet's resources and the dialog's controls; icon, string and dialog ids are
   separate by resource type, so the icon and the first string can both be 1. */
#define IDI_APPLET          1
#define IDS_APPLET_NAME     1
#define IDS_APPLET_INFO     2
#define IDD_APPLET          100

/* Control ids must differ within the dialog, since WM_COMMAND tells controls apart by them; IDOK
   and IDCANCEL, 1 and 2, come from Windows. */
#define IDC_SOURCE          1001
#define IDC_REFRESH         1002
#define IDC_FREQUENCY       1003
#define IDC_FREQ_NOTE       1004
#define IDC_SMTPHOST        1005
#define IDC_SMTPPORT        1006
#define IDC_SECURITY        1007
#define IDC_SMTPUSER        1008
#define IDC_PASSWORD        1009
#define IDC_PASSWORD_STATE  1010
#define IDC_PASSWORD_CLEAR  1011
#define IDC_MAILFROM        1012
#define IDC_MAILTO          1013
#define IDC_BEEP            1014
#define IDC_RASAWARE        1015
#define IDC_GROUPS_LABEL    1020
#define IDC_GROUPS          1021
#define IDC_GROUPS_NOTE     1022
#define IDC_WATCHED         1023
#define IDC_ADDED           1024
#define IDC_REMOVED         1025
#define IDC_EVENTLOG        1026
#define IDC_MAIL            1027
#define IDC_POPUP           1028
#define IDC_GROUP_MAILTO    1029
#define IDC_GROUP_POPUPTO   1030
#define IDC_APPLY           1031

#endif
