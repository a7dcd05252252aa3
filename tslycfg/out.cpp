/* Console output and the growing text buffer. */
#include "tslycfg.h"
#include <stdarg.h>

// Formats each piece of text in a fixed stack buffer, then appends it to a heap block or writes it
// to a standard handle. Appends need no check of their own: the first failed allocation sets
// Failed, and later ones do nothing. CfgTextFree releases the block and clears Failed.
#define CFG_LINE_SIZE 1100   /* wvsprintfA writes at most 1,024 bytes */

void CfgTextAdd(CfgText *text, LPCSTR format, ...)
{
    char line[CFG_LINE_SIZE];
    va_list args;
    va_start(args, format);
    int length = wvsprintfA(line, format, args);
    va_end(args);
    if (text->Failed || length <= 0)
        return;
    // The 1 is for the terminator, which Used leaves out so that the next append overwrites it.
    // From an empty text, 20 characters give a capacity of 4116.
    if (text->Used + (DWORD)length + 1 > text->Capacity) {
        DWORD grown = text->Capacity * 2 + (DWORD)length + 4096;
        HLOCAL bigger = text->Data ? LocalReAlloc(text->Data, grown, LMEM_MOVEABLE | LMEM_ZEROINIT)
                                   : LocalAlloc(LPTR, grown);
        if (!bigger) {
            // When LocalReAlloc fails, the old block stays valid and is still freed through text.
            text->Failed = TRUE;
            return;
        }
        text->Data = (LPSTR)bigger;
        text->Capacity = grown;
    }
    CopyMemory(text->Data + text->Used, line, (DWORD)length + 1);
    text->Used += (DWORD)length;
}

void CfgTextFree(CfgText *text)
{
    if (text->Data)
        LocalFree(text->Data);
    ZeroMemory(text, sizeof *text);
}

static void CfgWriteHandle(DWORD which, LPCSTR data, DWORD length)
{
    HANDLE out = GetStdHandle(which);
    // WriteFile may take only part of the data, so the loop goes on with the rest.
    while (length && out && out != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        if (!WriteFile(out, data, length, &written, NULL) || written == 0)
            break;
        data += written;
        length -= written;
    }
}

void CfgWriteOut(LPCSTR data, DWORD length)
{
    CfgWriteHandle(STD_OUTPUT_HANDLE, data, length);
}

static void CfgPrint(DWORD which, LPCSTR prefix, LPCSTR format, va_list args)
{
    char line[CFG_LINE_SIZE + 16];
    int length = wsprintfA(line, "%s", prefix);
    length += wvsprintfA(line + length, format, args);
    // Overwrites the terminator; the length is passed on instead.
    line[length++] = '\r';
    line[length++] = '\n';
    CfgWriteHandle(which, line, (DWORD)length);
}

void CfgError(LPCSTR format, ...)
{
    va_list args;
    va_start(args, format);
    CfgPrint(STD_ERROR_HANDLE, "tslycfg: ", format, args);
    va_end(args);
}

void CfgSay(LPCSTR format, ...)
{
    va_list args;
    va_start(args, format);
    CfgPrint(STD_OUTPUT_HANDLE, "", format, args);
    va_end(args);
}
