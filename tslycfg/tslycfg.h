/*
 * tslycfg, the console editor of the configuration: its commands, the
 * configuration text that show and export write and import reads, and the
 * password prompt. Exit codes: TSLYCFG_OK, TSLYCFG_REFUSED (bad input or
 * usage: nothing was written), TSLYCFG_FAILED (the system refused a read
 * or a write).
 */
#ifndef TSLY_TSLYCFG_H
#define TSLY_TSLYCFG_H

#include <windows.h>
#include "config/config.h"

#define TSLYCFG_OK      0
#define TSLYCFG_REFUSED 1
#define TSLYCFG_FAILED  2

/* A growing text on the local heap; Failed is set when memory ran out. */
typedef struct CfgText {
    LPSTR Data;
    DWORD Used, Capacity;
    BOOL Failed;
} CfgText;

/* Appends a printf-style line part (at most 1,024 bytes per call). */
void CfgTextAdd(CfgText *text, LPCSTR format, ...);
void CfgTextFree(CfgText *text);

/* Messages: to standard error and standard output, printf-style. */
void CfgError(LPCSTR format, ...);
void CfgSay(LPCSTR format, ...);
/* Writes bytes to standard output whole. */
void CfgWriteOut(LPCSTR data, DWORD length);

/* The configuration as text (tslycfg/text.cpp): the settings and the
 * groups of every watched-groups key, or only of onlyKey when it is not
 * NULL. The password appears only as whether one is set. FALSE when a
 * key could not be read. */
BOOL CfgDescribe(CfgText *text, LPCSTR onlyKey);

/* Makes the configuration that of the text (tslycfg/import.cpp): checks
 * every line first, then writes the settings (clearing those the text
 * leaves out, but never the password) and the groups (stopping to watch
 * those it leaves out). force accepts the questioned mail addresses. A
 * TSLYCFG_ exit code; it has said why. */
int CfgImport(LPCSTR data, DWORD length, BOOL force);

/* Reads the password from standard input: one line from a pipe or file, or
 * at the console a prompt without echo, asked twice (tslycfg/password.cpp).
 * A heap copy that the caller wipes and frees (ParamFreeSecret), or NULL
 * after saying why. */
LPSTR CfgReadPassword(void);

/* The names the configuration text uses for a record's six flags, and
 * for its recipients. */
extern const char *const CfgFlagNames[6];
#define CFG_SECTION_SETTINGS "Settings"
#define CFG_SECTION_GROUP    "Group "
#define CFG_KEY_MACHINE      "Machine"
#define CFG_KEY_MAILTO       "Mail Recipients"
#define CFG_KEY_POPUPTO      "Pop-up Recipients"

#endif
