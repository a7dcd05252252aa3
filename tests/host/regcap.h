/* Substitute of RegisterServiceCtrlHandlerExA for in-process tests. */
#ifndef TSLY_TEST_HOST_REGCAP_H
#define TSLY_TEST_HOST_REGCAP_H

#include <windows.h>
#include <string>

extern std::string RegisteredName;
extern LPHANDLER_FUNCTION_EX RegisteredHandler;
extern DWORD RegisterFail;   /* non-zero: the next registrations fail with it */

#endif
