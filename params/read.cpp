/* Reading configuration values: getters fall back to the caller's default
 * and never report. */
#include "params.h"

// Reads configuration values either by index, to walk through a key, or by name, to fetch one
// setting. ParamEnum opens and closes the key around ParamEnumKey, which leaves a key held by its
// caller open. The named getters open the key through ParamOpen on each call and keep nothing
// between calls. ParamGetBool is built on two of them: it tries the value as a number first, then
// as text.
#define PARAM_NAME_CHARS 16384   /* longest value name the registry allows, + 1 */

BOOL ParamEnumKey(HKEY key, LPSTR name, DWORD nameChars, void *data, DWORD dataSize, DWORD *type,
                  DWORD index)
{
    BYTE *bytes = (BYTE *)data;
    if (name)
        ZeroMemory(name, nameChars);
    if (bytes)
        ZeroMemory(bytes, dataSize + 1);

    LONG rc = ERROR_SUCCESS;
    char *nameBuffer = name;
    DWORD nameLength = nameChars;
    DWORD dataLength = dataSize;
    DWORD valueType = REG_NONE;
    if (!name) {
        /* A name buffer is required by the registry; a null one means "any name". */
        nameBuffer = (char *)LocalAlloc(LMEM_FIXED, PARAM_NAME_CHARS);
        nameLength = PARAM_NAME_CHARS;
        if (!nameBuffer)
            rc = ERROR_NOT_ENOUGH_MEMORY;
    }
    if (rc == ERROR_SUCCESS)
        rc = RegEnumValueA(key, index, nameBuffer, &nameLength, NULL, &valueType, bytes,
                           bytes ? &dataLength : NULL);
    if (rc == ERROR_SUCCESS) {
        if (name)
            name[nameLength] = '\0';
        if (type)
            *type = valueType;
        // Registry strings may be stored without a terminator. As dataLength is at most dataSize,
        // the zero stays inside the buffer plus its spare byte: with dataSize 4 and "abcd" stored
        // bare, it goes to bytes[4].
        if (bytes && (valueType == REG_SZ || valueType == REG_EXPAND_SZ || valueType == REG_MULTI_SZ))
            bytes[dataLength] = 0;
    } else {
        /* A value too large for the buffers ends the list; leave no part of it. */
        if (name)
            ZeroMemory(name, nameChars);
        if (bytes)
            ZeroMemory(bytes, dataSize + 1);
    }
    if (!name && nameBuffer)
        LocalFree(nameBuffer);
    SetLastError((DWORD)rc);
    return rc == ERROR_SUCCESS;
}

BOOL ParamEnum(LPCSTR keyName, LPSTR name, DWORD nameChars, void *data, DWORD dataSize,
               DWORD *type, DWORD index)
{
    HKEY key;
    LONG rc = ParamOpen(keyName, &key);
    if (rc != ERROR_SUCCESS) {
        if (name)
            ZeroMemory(name, nameChars);
        if (data)
            ZeroMemory(data, dataSize + 1);
        SetLastError((DWORD)rc);
        return FALSE;
    }
    BOOL found = ParamEnumKey(key, name, nameChars, data, dataSize, type, index);
    // Kept across the close, because the caller tells the end of the list from an oversized value
    // by this code.
    DWORD error = GetLastError();
    RegCloseKey(key);
    SetLastError(error);
    return found;
}

static void ParamFillDefault(LPSTR buffer, DWORD size, LPCSTR defaultText)
{
    ZeroMemory(buffer, size);
    if (defaultText)
        lstrcpynA(buffer, defaultText, size);
}

BOOL ParamGetString(LPCSTR keyName, LPCSTR valueName, LPSTR buffer, DWORD size, LPCSTR defaultText)
{
    // A zero size has to stop here, since size - 1 below would wrap to a huge length.
    if (!buffer || size == 0)
        return FALSE;
    ParamFillDefault(buffer, size, defaultText);

    HKEY key;
    if (ParamOpen(keyName, &key) != ERROR_SUCCESS)
        return FALSE;
    // One byte is held back so that buffer[length] stays in range: a size of 8 accepts at most 7
    // bytes of data.
    DWORD length = size - 1;
    LONG rc = RegQueryValueExA(key, valueName, NULL, NULL, (BYTE *)buffer, &length);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) {
        /* A value too long may have left part of itself behind. */
        ParamFillDefault(buffer, size, defaultText);
        SetLastError((DWORD)rc);
        return FALSE;
    }
    // The second zero, written only if it fits, also ends a multi-string stored without its
    // terminators.
    buffer[length] = '\0';
    if (length + 1 < size)
        buffer[length + 1] = '\0';
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

LPSTR ParamGetStringAlloc(LPCSTR keyName, LPCSTR valueName, LPSTR defaultPointer)
{
    HKEY key;
    if (ParamOpen(keyName, &key) != ERROR_SUCCESS)
        return defaultPointer;
    LPSTR result = defaultPointer;
    LPSTR value = NULL;
    DWORD size = 0;
    // The first query only asks for the size. Should the value grow before the second, that one
    // fails and the default is returned.
    LONG rc = RegQueryValueExA(key, valueName, NULL, NULL, NULL, &size);
    if (rc == ERROR_SUCCESS) {
        /* Two spare zero bytes terminate a string and a multi-string alike. */
        value = (LPSTR)LocalAlloc(LPTR, size + 2);
        rc = value ? RegQueryValueExA(key, valueName, NULL, NULL, (BYTE *)value, &size)
                   : ERROR_NOT_ENOUGH_MEMORY;
    }
    // The default is handed back as the same pointer, not a copy, so a caller passing a non-null
    // one must not free it as an allocation.
    if (rc == ERROR_SUCCESS)
        result = value;
    else if (value)
        LocalFree(value);
    RegCloseKey(key);
    SetLastError((DWORD)rc);
    return result;
}

DWORD ParamGetDword(LPCSTR keyName, LPCSTR valueName, DWORD defaultValue)
{
    HKEY key;
    if (ParamOpen(keyName, &key) != ERROR_SUCCESS)
        return defaultValue;
    DWORD value = 0, type = REG_NONE, size = sizeof value;
    LONG rc = RegQueryValueExA(key, valueName, NULL, &type, (BYTE *)&value, &size);
    RegCloseKey(key);
    // The type and size checks reject a short string that happens to fit in four bytes.
    return rc == ERROR_SUCCESS && type == REG_DWORD && size == sizeof value ? value : defaultValue;
}

BOOL ParamGetBool(LPCSTR keyName, LPCSTR valueName, BOOL defaultValue)
{
    // 0xFFFFFFFF stands for "no number found" here.
    DWORD number = ParamGetDword(keyName, valueName, 0xFFFFFFFF);
    if (number != 0xFFFFFFFF)
        return number != 0;
    /* Not a number (or that very number): judge by the first character. */
    LPSTR text = ParamGetStringAlloc(keyName, valueName, NULL);
    if (!text)
        return defaultValue;
    char first = text[0];
    LocalFree(text);
    // "Yes" or "true" gives TRUE; other text, such as "no" or "0", gives FALSE rather than the
    // default.
    return first == 'T' || first == 't' || first == 'Y' || first == 'y' || first == '1';
}
