/* A fixture image for the import check, read and never run: it imports one
 * listed function, one Vista function, one function not in the list and one
 * function by ordinal. Built without the C run time, so that these are all
 * its imports. */
#include <windows.h>

__declspec(dllimport) ULONGLONG WINAPI GetTickCount64(void);
__declspec(dllimport) BOOL WINAPI SetFileCompletionNotificationModes(HANDLE file, UCHAR flags);
__declspec(dllimport) int WINAPI FixtureByOrdinal(void);

void FixtureEntry(void)
{
    ULONGLONG now = GetTickCount64();
    SetFileCompletionNotificationModes(NULL, 0);
    FixtureByOrdinal();
    ExitProcess((UINT)now);
}
