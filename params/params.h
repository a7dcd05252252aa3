/*
 * Parameter store: the configuration under HKEY_LOCAL_MACHINE, edited by the
 * configuration applet and read by the service. Stateless: every call opens
 * its key and closes it again on every path.
 *
 * Key names: null or empty is the Parameters key; a name without a leading
 * backslash is a sub-key of it; one leading backslash is a key beside it
 * ("\Groups"); two leading backslashes a path from HKEY_LOCAL_MACHINE.
 * Memory handed out comes zero-filled from the local heap (LocalFree it).
 */
#ifndef TSLY_PARAMS_H
#define TSLY_PARAMS_H

#include <windows.h>

#define PARAM_PRODUCT_KEY   "Software\\Kestrane\\Tessaly"
#define PARAM_PATH_SIZE     264

/* Resolves a key name into path (PARAM_PATH_SIZE bytes). Returns path, or
 * NULL with ERROR_BUFFER_OVERFLOW when the name would not fit. */
LPSTR ParamKeyPath(LPCSTR keyName, LPSTR path);

/* Registry result (0 for success), also left in the last-error value. */
LONG ParamOpen(LPCSTR keyName, HKEY *key);     /* KEY_READ */
LONG ParamCreate(LPCSTR keyName, HKEY *key);   /* created if missing, KEY_SET_VALUE */

BOOL ParamSet(LPCSTR keyName, LPCSTR valueName, const void *data, DWORD type, DWORD size);
BOOL ParamSetString(LPCSTR keyName, LPCSTR valueName, LPCSTR text);
BOOL ParamSetDword(LPCSTR keyName, LPCSTR valueName, DWORD value);
BOOL ParamSetBool(LPCSTR keyName, LPCSTR valueName, BOOL flag);
BOOL ParamDelete(LPCSTR keyName, LPCSTR valueName);

/* The value at index: name and data each optional (NULL); the data buffer
 * must have one spare byte beyond dataSize, where a string's terminating
 * zero goes. FALSE, with both buffers zeroed, past the end and for a value
 * too large for the buffers (ERROR_NO_MORE_ITEMS or ERROR_MORE_DATA left in
 * the last-error value). */
BOOL ParamEnum(LPCSTR keyName, LPSTR name, DWORD nameChars, void *data, DWORD dataSize,
               DWORD *type, DWORD index);
/* The same on a key the caller opened (ParamOpen) and keeps open across a
 * walk: one open instead of one per value. */
BOOL ParamEnumKey(HKEY key, LPSTR name, DWORD nameChars, void *data, DWORD dataSize, DWORD *type,
                  DWORD index);

/* Getters never report: a missing key or value, a wrong type or no memory
 * gives the default. ParamGetString leaves the default (or zeros) in buffer
 * unless it returns TRUE with the value and a zero after it; a value needs
 * its own size + 1 bytes of buffer. ParamGetStringAlloc's allocation has two
 * zero bytes after the data. */
BOOL  ParamGetString(LPCSTR keyName, LPCSTR valueName, LPSTR buffer, DWORD size, LPCSTR defaultText);
LPSTR ParamGetStringAlloc(LPCSTR keyName, LPCSTR valueName, LPSTR defaultPointer);
DWORD ParamGetDword(LPCSTR keyName, LPCSTR valueName, DWORD defaultValue);
BOOL  ParamGetBool(LPCSTR keyName, LPCSTR valueName, BOOL defaultValue);

/* Secrets (the SMTP password) are stored only as a data-protection blob,
 * REG_BINARY, machine scope. ParamSetSecret with NULL or "" deletes the
 * value. ParamGetSecretAlloc returns the clear text, zero-terminated, from
 * the local heap, or NULL with the reason in the last-error value
 * (ERROR_FILE_NOT_FOUND when there is none); release it with
 * ParamFreeSecret, which wipes it first. */
BOOL  ParamSetSecret(LPCSTR keyName, LPCSTR valueName, LPCSTR text);
LPSTR ParamGetSecretAlloc(LPCSTR keyName, LPCSTR valueName);
void  ParamFreeSecret(LPSTR text);

#endif
