/*
 * Link-time substitute of RegisterServiceCtrlHandlerExA, so that
 * kssServiceMain can run in a test process without the service control
 * manager: it records the name and hands out a made-up status handle (or
 * fails with RegisterFail).
 */
#include "regcap.h"

std::string RegisteredName;
LPHANDLER_FUNCTION_EX RegisteredHandler;
DWORD RegisterFail;

extern "C" {

static SERVICE_STATUS_HANDLE WINAPI CapRegisterServiceCtrlHandlerExA(LPCSTR name, LPHANDLER_FUNCTION_EX handler,
                                                                    LPVOID context)
{
    (void)context;
    RegisteredName = name ? name : "";
    RegisteredHandler = handler;
    if (RegisterFail) {
        SetLastError(RegisterFail);
        return NULL;
    }
    return (SERVICE_STATUS_HANDLE)(ULONG_PTR)0x5eed;
}

void *__imp_RegisterServiceCtrlHandlerExA = (void *)CapRegisterServiceCtrlHandlerExA;

}
