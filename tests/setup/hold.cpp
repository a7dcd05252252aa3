/* setup_hold PATH EVENT: keeps PATH open for reading, writers shut out,
 * until the named event is signalled (or a minute has passed). */
#include <windows.h>
#include <stdio.h>

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    HANDLE file = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return 3;
    HANDLE done = CreateEventA(NULL, TRUE, FALSE, argv[2]);
    printf("held\n");
    fflush(stdout);
    WaitForSingleObject(done, 60000);
    CloseHandle(done);
    CloseHandle(file);
    return 0;
}
