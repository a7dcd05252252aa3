/*
 * Dial-up awareness: is any remote-access connection up? The remote-access
 * library is not linked; it is loaded by name at the first question, and a
 * machine without it simply answers no. The records are our own, in the
 * library's first connection and status forms: the connection record holds
 * a handle, so its size follows the platform (412 bytes on x86, 416 on
 * x64, packed to four bytes as the platform lays it out); the status
 * record is 160 bytes on both.
 *
 * One lock covers the question and the release, so that the stop path can
 * never unload the library while the worker's thread is inside it.
 */
#include "mailq.h"

#define DIALUP_MAX_CONNECTIONS 32
#ifdef _WIN64
#define DIALUP_CONN_SIZE       416
#else
#define DIALUP_CONN_SIZE       412
#endif
#define DIALUP_STATUS_SIZE     160
#define DIALUP_CONNECTED       0x2000   /* RASCS_Connected */
#define DIALUP_ERROR_MODE      (SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX)

#pragma pack(push, 4)
typedef struct DIALUP_CONN {
    DWORD Size;
    HANDLE Handle;
    char EntryName[257];
    char DeviceType[17];
    char DeviceName[129];
} DIALUP_CONN;

typedef struct DIALUP_STATUS {
    DWORD Size;
    DWORD State;
    DWORD Error;
    char DeviceType[17];
    char DeviceName[129];
} DIALUP_STATUS;
#pragma pack(pop)

static_assert(sizeof(DIALUP_CONN) == DIALUP_CONN_SIZE, "connection record form");
static_assert(sizeof(DIALUP_STATUS) == DIALUP_STATUS_SIZE, "status record form");

typedef DWORD (WINAPI *DialUpEnumProc)(DIALUP_CONN *conns, DWORD *size, DWORD *count);
typedef DWORD (WINAPI *DialUpStatusProc)(HANDLE conn, DIALUP_STATUS *status);

static BOOL DialUpTried;
static HMODULE DialUpLibrary;
static DialUpEnumProc DialUpEnum;
static DialUpStatusProc DialUpStatus;
static volatile LONG DialUpBusy;

/* A plain spin lock: it needs no initialisation, and the only contention
 * is the stop path meeting a question in progress. */
static void DialUpLock(void)
{
    while (InterlockedExchange(&DialUpBusy, 1) != 0)
        Sleep(1);
}

static void DialUpUnlock(void)
{
    InterlockedExchange(&DialUpBusy, 0);
}

/* Drops the library and both entry points; the caller holds the lock. */
static void DialUpForget(void)
{
    if (DialUpLibrary)
        FreeLibrary(DialUpLibrary);
    DialUpLibrary = NULL;
    DialUpEnum = NULL;
    DialUpStatus = NULL;
}

static void DialUpLoad(void)
{
    DialUpTried = TRUE;
    /* A missing library must not bring up a message box. */
    UINT mode = SetErrorMode(DIALUP_ERROR_MODE);
    DialUpLibrary = LoadLibraryA("rasapi32.dll");
    SetErrorMode(mode);
    if (!DialUpLibrary)
        return;
    DialUpEnum = (DialUpEnumProc)(void *)GetProcAddress(DialUpLibrary, "RasEnumConnectionsA");
    DialUpStatus = (DialUpStatusProc)(void *)GetProcAddress(DialUpLibrary, "RasGetConnectStatusA");
    if (!DialUpEnum || !DialUpStatus)
        DialUpForget();
}

/* Asks the loaded library; the caller holds the lock. */
static BOOL DialUpAsk(void)
{
    DIALUP_CONN conns[DIALUP_MAX_CONNECTIONS];
    DIALUP_STATUS status;
    DWORD size = sizeof conns;
    DWORD count = 0;

    ZeroMemory(conns, sizeof conns);
    conns[0].Size = DIALUP_CONN_SIZE;
    if (DialUpEnum(conns, &size, &count) != 0)
        return FALSE;
    if (count > DIALUP_MAX_CONNECTIONS)
        count = DIALUP_MAX_CONNECTIONS;
    for (DWORD i = 0; i < count; i++) {
        ZeroMemory(&status, sizeof status);
        status.Size = DIALUP_STATUS_SIZE;
        if (DialUpStatus(conns[i].Handle, &status) == 0 &&
            status.State == DIALUP_CONNECTED)
            return TRUE;
    }
    return FALSE;
}

BOOL DialUpConnected(void)
{
    BOOL connected = FALSE;
    DialUpLock();
    if (!DialUpTried)
        DialUpLoad();
    if (DialUpLibrary)
        connected = DialUpAsk();
    DialUpUnlock();
    return connected;
}

void DialUpUnload(void)
{
    DialUpLock();
    DialUpForget();
    DialUpTried = FALSE;
    DialUpUnlock();
}
