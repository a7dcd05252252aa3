/* Prints the version resource and the message table of a tsly.exe image. */
#include <windows.h>
#include <stdio.h>

// Prints the fixed file version and the version string of the image named by the first argument,
// or of tsly.exe, then formats three of its messages with a sample insert. Exit status 1 means the
// version block could not be read; a message that cannot be formatted shows as (missing) and
// leaves the status at 0.
int main(int argc, char **argv)
{
    const char *path = argc > 1 ? argv[1] : "tsly.exe";
    DWORD handle = 0, size = GetFileVersionInfoSizeA(path, &handle);
    void *block = size ? LocalAlloc(LPTR, size) : NULL;
    VS_FIXEDFILEINFO *info = NULL;
    UINT length = 0;
    if (!block || !GetFileVersionInfoA(path, 0, size, block) ||
        !VerQueryValueA(block, "\\", (void **)&info, &length)) {
        fprintf(stderr, "%s: no version resource (error %lu)\n", path, GetLastError());
        return 1;
    }
    char *text = NULL;
    VerQueryValueA(block, "\\StringFileInfo\\040904E4\\FileVersion", (void **)&text, &length);
    printf("%s\n", path);
    printf("  file version     %u.%u.%u.%u = 0x%08lX%08lX\n", HIWORD(info->dwFileVersionMS),
           LOWORD(info->dwFileVersionMS), HIWORD(info->dwFileVersionLS), LOWORD(info->dwFileVersionLS),
           info->dwFileVersionMS, info->dwFileVersionLS);
    printf("  version text     %s\n", text ? text : "(none)");
    // info and text point into block, so it may go only after the last print that uses them.
    LocalFree(block);

    HMODULE image = LoadLibraryExA(path, NULL, LOAD_LIBRARY_AS_DATAFILE);
    static const struct { DWORD id; const char *name; } ids[] = {
        { 0x000203E8, "MSG_INFO" }, { 0x800203E9, "MSG_WARNING" }, { 0xC00203EA, "MSG_ERROR" } };
    for (const auto &m : ids) {
        char out[128] = "";
        const char *args[] = { "<report text>" };
        DWORD n = image ? FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                                         image, m.id, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                         out, sizeof out, (va_list *)args) : 0;
        // The event number is the low 16 bits of the id: 0x800203E9 & 0xFFFF is 0x03E9, printed as
        // 1001.
        printf("  %-12s 0x%08lX event %lu: %s", m.name, m.id, m.id & 0xFFFF,
               n ? out : "(missing)\n");
    }
    if (image)
        FreeLibrary(image);
    return 0;
}
