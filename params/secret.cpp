/* Secrets in the configuration (the SMTP password): kept only as a blob of
 * the platform's data protection, machine scope, so that the service
 * (LocalSystem) can read what an administrator's editor wrote. The clear
 * text never reaches the registry, and each copy of it is wiped before its
 * memory is released. */
#include "params.h"
#include <wincrypt.h>

#define PARAM_SECRET_FLAGS (CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN)

BOOL ParamSetSecret(LPCSTR keyName, LPCSTR valueName, LPCSTR text)
{
    if (!text || !*text)
        return ParamDelete(keyName, valueName);

    DATA_BLOB plain;
    DATA_BLOB sealed;
    plain.pbData = (BYTE *)text;
    plain.cbData = (DWORD)lstrlenA(text);
    sealed.pbData = NULL;
    sealed.cbData = 0;
    if (!CryptProtectData(&plain, L"Tessaly", NULL, NULL, NULL, PARAM_SECRET_FLAGS, &sealed))
        return FALSE;
    BOOL ok = ParamSet(keyName, valueName, sealed.pbData, REG_BINARY, sealed.cbData);
    DWORD error = GetLastError();
    LocalFree(sealed.pbData);
    SetLastError(error);
    return ok;
}

LPSTR ParamGetSecretAlloc(LPCSTR keyName, LPCSTR valueName)
{
    HKEY key;
    LONG rc = ParamOpen(keyName, &key);
    if (rc != ERROR_SUCCESS)
        return NULL;

    BYTE *blob = NULL;
    LPSTR text = NULL;
    DWORD type = REG_NONE;
    DWORD size = 0;
    rc = RegQueryValueExA(key, valueName, NULL, &type, NULL, &size);
    if (rc == ERROR_SUCCESS && (type != REG_BINARY || size == 0))
        rc = ERROR_INVALID_DATA;
    if (rc == ERROR_SUCCESS) {
        blob = (BYTE *)LocalAlloc(LPTR, size);
        if (!blob)
            rc = ERROR_NOT_ENOUGH_MEMORY;
    }
    if (rc == ERROR_SUCCESS)
        rc = RegQueryValueExA(key, valueName, NULL, &type, blob, &size);
    RegCloseKey(key);

    if (rc == ERROR_SUCCESS) {
        DATA_BLOB sealed;
        DATA_BLOB plain;
        sealed.pbData = blob;
        sealed.cbData = size;
        plain.pbData = NULL;
        plain.cbData = 0;
        if (!CryptUnprotectData(&sealed, NULL, NULL, NULL, NULL, CRYPTPROTECT_UI_FORBIDDEN, &plain)) {
            rc = (LONG)GetLastError();
        } else {
            text = (LPSTR)LocalAlloc(LPTR, plain.cbData + 1);
            if (text)
                CopyMemory(text, plain.pbData, plain.cbData);
            else
                rc = ERROR_NOT_ENOUGH_MEMORY;
            SecureZeroMemory(plain.pbData, plain.cbData);
            LocalFree(plain.pbData);
        }
    }
    if (blob)
        LocalFree(blob);
    SetLastError((DWORD)rc);
    return text;
}

void ParamFreeSecret(LPSTR text)
{
    if (!text)
        return;
    SecureZeroMemory(text, (SIZE_T)lstrlenA(text));
    LocalFree(text);
}
