/*
 * Configuration editing: what the control-panel applet and the console
 * editor share. The settings of the Parameters key and their forms, the
 * watched-groups records, the groups of the watched machine, the write
 * check and the signal to the service. Built on the parameter store and the
 * monitor's own GroupSettings record; nothing here keeps state.
 *
 * Results: non-zero for success, zero for failure with the Windows error
 * code in the thread's last-error value, unless a function says otherwise.
 * Checks that refuse input fill a caller's message buffer (CONFIG_MESSAGE_SIZE
 * bytes) with a sentence that names the field, and write nothing.
 */
#ifndef TSLY_CONFIG_H
#define TSLY_CONFIG_H

#include <windows.h>
#include "monitor/monitor.h"

#define CONFIG_MESSAGE_SIZE   512
#define CONFIG_TEXT_SIZE      264     /* the longest setting text + 1, and room */
#define CONFIG_KEY_SIZE       288     /* a watched-groups key name */
#define CONFIG_MAILTO_CHARS   (sizeof(((GroupSettings *)0)->mailTo) - 1)    /* 255 */
#define CONFIG_POPUPTO_CHARS  (sizeof(((GroupSettings *)0)->popupTo) - 1)   /* 382 */
#define CONFIG_GROUP_CHARS    (GROUP_NAME_CHARS - 1)                         /* 79 */

/* The settings' value names, as the service reads them. */
#define CONFIG_DATA_SOURCE    "Data Source"
#define CONFIG_PASSWORD       "SMTP Password"

enum ConfigKind {
    CONFIG_KIND_TEXT,      /* REG_SZ */
    CONFIG_KIND_NUMBER,    /* REG_DWORD within minValue..maxValue */
    CONFIG_KIND_FLAG,      /* REG_SZ "True" or "False" (read also as REG_DWORD) */
    CONFIG_KIND_CHOICE,    /* REG_SZ, one of choices, stored as spelt there */
    CONFIG_KIND_SECRET     /* data-protection blob, REG_BINARY; never shown */
};

typedef struct ConfigSetting {
    LPCSTR name;           /* the value name in the Parameters key */
    enum ConfigKind kind;
    DWORD maxChars;        /* text: the longest text every reader takes */
    DWORD minValue, maxValue, defaultValue;   /* number */
    BOOL mailAddresses;    /* text: mail addresses, each questioned without "@" */
    LPCSTR choices;        /* choice: zero-separated, double-zero-terminated */
    LPCSTR defaultText;    /* what the service uses when the value is missing */
} ConfigSetting;

/* ---- Settings (config/settings.cpp) ---- */
/* The table, in the order editors show it; ConfigSettingCount entries. */
extern const ConfigSetting ConfigSettings[];
extern const DWORD ConfigSettingCount;

/* The setting of that name (case-blind), or NULL. */
const ConfigSetting *ConfigFindSetting(LPCSTR name);

/* The stored value in its text form (numbers in decimal, flags "True" or
 * "False", a secret as "(set)") into text (CONFIG_TEXT_SIZE bytes). FALSE,
 * with text empty, when the value is missing or not in a form the service
 * reads. */
BOOL ConfigReadSetting(const ConfigSetting *setting, LPSTR text);

/* Checks a text for a setting and puts the form to store into normal
 * (CONFIG_TEXT_SIZE bytes): a Data Source gets its two leading
 * backslashes, a flag becomes "True" or "False", a choice its own
 * spelling. FALSE with the reason in message. Secrets are not taken here. */
BOOL ConfigCheckSetting(const ConfigSetting *setting, LPCSTR text, LPSTR normal, LPSTR message);

/* TRUE when the text deserves a question before it is stored (a mail
 * address without "@"); the question is in message. */
BOOL ConfigQuestionSetting(const ConfigSetting *setting, LPCSTR text, LPSTR message);

/* Yes/no texts as editors take them: True, Yes, On, 1 and False, No, Off,
 * 0, in any letter case. FALSE when the text is neither. */
BOOL ConfigParseYesNo(LPCSTR text, BOOL *yes);
/* TRUE when the text holds a control character (a line break in a mail
 * field would become a line of the SMTP dialogue). */
BOOL ConfigHasControl(LPCSTR text);
/* A decimal number of at most ten digits and nothing else; FALSE when the
 * text is not one. */
BOOL ConfigParseNumber(LPCSTR text, DWORD *value);

/* The question for a list of mail addresses (separated by commas,
 * semicolons or blanks) in which one has no "@", for the named field. */
BOOL ConfigQuestionAddresses(LPCSTR field, LPCSTR text, LPSTR message);

/* Checks a password (no control characters, at most CONFIG_SECRET_CHARS). */
#define CONFIG_SECRET_CHARS 255
BOOL ConfigCheckSecret(LPCSTR text, LPSTR message);

/* Stores a text that ConfigCheckSetting made normal, in the setting's form;
 * a secret through the data-protection store. */
BOOL ConfigWriteSetting(const ConfigSetting *setting, LPCSTR normal);
/* Deletes the value: the service then uses its default. */
BOOL ConfigClearSetting(const ConfigSetting *setting);

/* ---- Watched groups (config/groups.cpp) ---- */
/* The watched-groups key name for a Data Source ("" or NULL: this machine;
 * with or without its leading backslashes) into key (CONFIG_KEY_SIZE). */
LPSTR ConfigGroupsKey(LPCSTR dataSource, LPSTR key);

/* The key name of the machine the service watches now (its Data Source). */
LPSTR ConfigWatchedGroupsKey(LPSTR key);

/* The record of one group; FALSE (ERROR_FILE_NOT_FOUND) when there is none,
 * ERROR_INVALID_DATA when the value is not a 645-byte binary record. */
BOOL ConfigReadGroup(LPCSTR groupsKey, LPCSTR group, GroupSettings *settings);

/* The record at index of the key, as the service enumerates it; FALSE past
 * the end. name holds GROUP_NAME_CHARS bytes. */
BOOL ConfigEnumGroup(LPCSTR groupsKey, DWORD index, LPSTR name, GroupSettings *settings);

/* Checks a group's name and its recipient lists before a record is built:
 * the name fits (79 characters) and is a valid group name, the lists fit
 * their fields (255 and 382 characters) and hold no control characters. */
BOOL ConfigCheckGroup(LPCSTR group, LPCSTR mailTo, LPCSTR popupTo, LPSTR message);
/* TRUE with the question in message when a mail recipient has no "@". */
BOOL ConfigQuestionGroup(LPCSTR group, LPCSTR mailTo, LPSTR message);
/* Puts checked recipient lists into a record, zero-filling both fields. */
void ConfigSetRecipients(GroupSettings *settings, LPCSTR mailTo, LPCSTR popupTo);

/* Writes the whole record (REG_BINARY, 645 bytes, everything after the
 * recipients' terminators zero). */
BOOL ConfigWriteGroup(LPCSTR groupsKey, LPCSTR group, const GroupSettings *settings);

/* Stops watching: the record stays, with its first byte zero, so that the
 * service deletes it and the group's cache file itself. ERROR_FILE_NOT_FOUND
 * when the group has no record. */
BOOL ConfigUnwatchGroup(LPCSTR groupsKey, LPCSTR group);

/* The key names of every watched-groups key: this machine's and each Data
 * Source sub-key's, as a zero-separated, double-zero-terminated list from
 * the local heap (the caller frees it); NULL when none exists. */
LPSTR ConfigListGroupsKeys(void);

/* ---- The watched machine's groups (config/directory.cpp) ---- */
#define CONFIG_GROUP_LOCAL  'L'
#define CONFIG_GROUP_GLOBAL 'G'

/* The local and global groups of a machine ("" or NULL: this one) through
 * the network management API, page by page: a zero-separated,
 * double-zero-terminated list from the local heap, each entry the kind
 * letter (CONFIG_GROUP_LOCAL or CONFIG_GROUP_GLOBAL) followed by the name,
 * local groups first. NULL with the network error in the last-error value
 * when the local groups cannot be listed; a machine without global groups
 * (no domain) lists only its local ones. */
LPSTR ConfigListMachineGroups(LPCSTR dataSource);

/* ---- Writing and signalling (config/commit.cpp) ---- */
/* Whether this user may write the Parameters key and the watched-groups
 * key; FALSE with the reason in message (ERROR_ACCESS_DENIED: the user is
 * told who may change the settings). Opens the keys only. */
BOOL ConfigCheckAccess(LPCSTR groupsKey, LPSTR message);

/* Tells the running service that its configuration changed: opens the
 * event "tsly-cpl-event" (creating it with the service's own access list
 * when no service has it yet) and signals it. */
BOOL ConfigSignalService(void);

/* The system text of a Windows error code, without its line end, into
 * text (size bytes); "error N" when the system has none. */
LPSTR ConfigErrorText(DWORD code, LPSTR text, DWORD size);

#endif
