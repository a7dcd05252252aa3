/*
 * Stand-in remote-access library for the dial-up tests, loaded by name as
 * "rasapi32.dll" (the test executables carry an override to native).
 *
 * Its connections are scripted by the environment variable
 * TSLY_RAS_CONNECTIONS of the calling process: one letter per connection,
 * c = connected, d = dialling, f = its status call fails. Each attach is
 * counted in TSLY_RAS_ATTACHES, and the error mode in force at the load is
 * left in TSLY_RAS_LOAD_MODE, so that the test can see both.
 *
 * Like the platform's library it accepts only the sizes of the record forms
 * it knows for the build's platform, taken from the platform's own header:
 * the first forms end where the later fields (phone-book path, phone
 * number) begin.
 */
#include <windows.h>
#include <ras.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>

#define STUB_ALIGN(n)    (((n) + 3) & ~(size_t)3)
#define STUB_CONN_SIZE   ((DWORD)STUB_ALIGN(offsetof(RASCONNA, szPhonebook)))
#define STUB_STATUS_SIZE ((DWORD)STUB_ALIGN(offsetof(RASCONNSTATUSA, szPhoneNumber)))
#define STUB_HANDLE_BASE 0x5100
#define STUB_CONNECTED   0x2000
#define STUB_DIALLING    0x0001   /* RASCS_PortOpened: still on the way */
#define STUB_BUFFER_TOO_SMALL 603
#define STUB_INVALID_SIZE     632

static void StubScript(char *script, DWORD capacity)
{
    DWORD n = GetEnvironmentVariableA("TSLY_RAS_CONNECTIONS", script, capacity);
    if (n == 0 || n >= capacity)
        script[0] = '\0';
}

static void StubSetNumber(const char *name, unsigned long value)
{
    char text[32];
    snprintf(text, sizeof text, "%lu", value);
    SetEnvironmentVariableA(name, text);
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        char text[32] = "";
        GetEnvironmentVariableA("TSLY_RAS_ATTACHES", text, sizeof text);
        StubSetNumber("TSLY_RAS_ATTACHES", strtoul(text, NULL, 10) + 1);
        UINT mode = SetErrorMode(0);
        SetErrorMode(mode);
        StubSetNumber("TSLY_RAS_LOAD_MODE", mode);
    }
    return TRUE;
}

extern "C" DWORD WINAPI RasEnumConnectionsA(LPRASCONNA first, LPDWORD size, LPDWORD count)
{
    BYTE *conns = (BYTE *)first;
    char script[1024];
    StubScript(script, sizeof script);
    DWORD wanted = (DWORD)strlen(script);
    if (!conns || !size || !count)
        return ERROR_INVALID_PARAMETER;
    if (*(DWORD *)conns != STUB_CONN_SIZE)
        return STUB_INVALID_SIZE;
    if (*size < wanted * STUB_CONN_SIZE) {
        *size = wanted * STUB_CONN_SIZE;
        *count = wanted;
        return STUB_BUFFER_TOO_SMALL;
    }
    for (DWORD i = 0; i < wanted; i++) {
        BYTE *record = conns + i * STUB_CONN_SIZE;
        *(DWORD *)record = STUB_CONN_SIZE;
        RASCONNA *conn = (RASCONNA *)record;
        conn->hrasconn = (HRASCONN)(ULONG_PTR)(STUB_HANDLE_BASE + i);
        snprintf(conn->szEntryName, sizeof conn->szEntryName, "Entry %lu", (unsigned long)i);
    }
    *size = wanted * STUB_CONN_SIZE;
    *count = wanted;
    return 0;
}

extern "C" DWORD WINAPI RasGetConnectStatusA(HRASCONN conn, LPRASCONNSTATUSA record)
{
    BYTE *status = (BYTE *)record;
    char script[1024];
    StubScript(script, sizeof script);
    ULONG_PTR index = (ULONG_PTR)conn - STUB_HANDLE_BASE;
    if (index >= strlen(script))
        return ERROR_INVALID_HANDLE;
    if (!status || *(DWORD *)status != STUB_STATUS_SIZE)
        return STUB_INVALID_SIZE;
    if (script[index] == 'f')
        return ERROR_INVALID_HANDLE;
    *(DWORD *)(status + 4) = script[index] == 'c' ? STUB_CONNECTED : STUB_DIALLING;
    *(DWORD *)(status + 8) = 0;
    return 0;
}
