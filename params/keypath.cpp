/* Key names to registry paths, and the one open and create of every call. */
#include "params.h"

#define PARAM_PARAMETERS_KEY PARAM_PRODUCT_KEY "\\Parameters"

/* Appends text to path (holding used characters); FALSE when it would not
 * fit PARAM_PATH_SIZE, so that a long name is never cut into another key. */
static BOOL ParamAppend(LPSTR path, DWORD *used, LPCSTR text)
{
    DWORD length = lstrlenA(text);
    if (*used + length >= PARAM_PATH_SIZE)
        return FALSE;
    CopyMemory(path + *used, text, length + 1);
    *used += length;
    return TRUE;
}

LPSTR ParamKeyPath(LPCSTR keyName, LPSTR path)
{
    DWORD used = 0;
    BOOL fits;
    path[0] = '\0';
    if (keyName && keyName[0] == '\\' && keyName[1] == '\\') {
        fits = ParamAppend(path, &used, keyName + 2);
    } else if (keyName && keyName[0] == '\\') {
        fits = ParamAppend(path, &used, PARAM_PRODUCT_KEY) && ParamAppend(path, &used, keyName);
    } else {
        fits = ParamAppend(path, &used, PARAM_PARAMETERS_KEY);
        if (fits && keyName && keyName[0])
            fits = ParamAppend(path, &used, "\\") && ParamAppend(path, &used, keyName);
    }
    if (!fits) {
        path[0] = '\0';
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return NULL;
    }
    return path;
}

LONG ParamOpen(LPCSTR keyName, HKEY *key)
{
    char path[PARAM_PATH_SIZE];
    LONG rc = ERROR_BUFFER_OVERFLOW;
    *key = NULL;
    if (ParamKeyPath(keyName, path))
        rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, key);
    if (rc != ERROR_SUCCESS)
        *key = NULL;
    SetLastError((DWORD)rc);
    return rc;
}

LONG ParamCreate(LPCSTR keyName, HKEY *key)
{
    char path[PARAM_PATH_SIZE];
    LONG rc = ERROR_BUFFER_OVERFLOW;
    *key = NULL;
    if (ParamKeyPath(keyName, path))
        rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, NULL, REG_OPTION_NON_VOLATILE,
                             KEY_SET_VALUE, NULL, key, NULL);
    if (rc != ERROR_SUCCESS)
        *key = NULL;
    SetLastError((DWORD)rc);
    return rc;
}
