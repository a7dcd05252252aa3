/* Writing and deleting configuration values. */
#include "params.h"

// The typed setters all go through ParamSet, which gets the key from ParamCreate, writes or
// deletes one value and hands the registry's return code on as the last error. Null data or a zero
// size means delete, and there even a failed deletion counts as success; ParamDelete forgives only
// a missing value.
BOOL ParamSet(LPCSTR keyName, LPCSTR valueName, const void *data, DWORD type, DWORD size)
{
    HKEY key;
    LONG rc = ParamCreate(keyName, &key);
    if (rc != ERROR_SUCCESS)
        return FALSE;
    if (!data || size == 0) {
        /* Deleting is the request; whether there was a value does not matter. */
        RegDeleteValueA(key, valueName);
        rc = ERROR_SUCCESS;
    } else {
        rc = RegSetValueExA(key, valueName, 0, type, (const BYTE *)data, size);
    }
    RegCloseKey(key);
    SetLastError((DWORD)rc);
    return rc == ERROR_SUCCESS;
}

BOOL ParamSetString(LPCSTR keyName, LPCSTR valueName, LPCSTR text)
{
    // The size counts the terminator: "abc" stores 4 bytes and "" stores 1, so only a null text
    // deletes.
    return ParamSet(keyName, valueName, text, REG_SZ, text ? lstrlenA(text) + 1 : 0);
}

BOOL ParamSetDword(LPCSTR keyName, LPCSTR valueName, DWORD value)
{
    // The address is never null, so a value of 0 is stored, not deleted.
    return ParamSet(keyName, valueName, &value, REG_DWORD, sizeof value);
}

BOOL ParamSetBool(LPCSTR keyName, LPCSTR valueName, BOOL flag)
{
    return flag ? ParamSet(keyName, valueName, "True", REG_SZ, 5)
                : ParamSet(keyName, valueName, "False", REG_SZ, 6);
}

BOOL ParamDelete(LPCSTR keyName, LPCSTR valueName)
{
    HKEY key;
    LONG rc = ParamCreate(keyName, &key);
    if (rc != ERROR_SUCCESS)
        return FALSE;
    rc = RegDeleteValueA(key, valueName);
    if (rc == ERROR_FILE_NOT_FOUND)
        rc = ERROR_SUCCESS;
    RegCloseKey(key);
    SetLastError((DWORD)rc);
    return rc == ERROR_SUCCESS;
}
