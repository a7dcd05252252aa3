/* tsly.exe carries the version resource and the message table the event
 * viewer needs; read both back from the built image. */
#include <gtest/gtest.h>

#include "diag/diag.h"
#include "testutil.h"

// Examines the built tsly.exe without running it, each test opening the file anew by the path
// given here. The header test reads raw bytes, the import test walks a mapped image, the version
// test uses the version API, and the message test loads the file as data. That last test checks
// the table twice, first in its stored form and then through FormatMessageA, as an event viewer
// would see it.
static const std::string ExePath() { return HostPath(TSLY_EXE_PATH); }

TEST(Resources, ImageIsPe32PlusX64)
{
    std::string bytes = ReadWholeFile(ExePath());
    ASSERT_GT(bytes.size(), 0x200u);
    ASSERT_EQ(bytes.substr(0, 2), "MZ");
    DWORD peOffset = *(const DWORD *)(bytes.data() + 0x3c);
    // Keeps the reads below inside the file: the last one ends 26 bytes after peOffset.
    ASSERT_LT(peOffset + 0x20, bytes.size());
    // The length is given because the signature contains zero bytes, at which a plain literal
    // would end.
    EXPECT_EQ(bytes.substr(peOffset, 4), std::string("PE\0\0", 4));
    WORD machine = *(const WORD *)(bytes.data() + peOffset + 4);
    EXPECT_EQ(machine, IMAGE_FILE_MACHINE_AMD64);
    // The optional header starts after the 4-byte signature and the 20-byte file header, and the
    // magic is its first field.
    WORD magic = *(const WORD *)(bytes.data() + peOffset + 24);
    EXPECT_EQ(magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
}

TEST(Resources, NeedsNoMingwRuntimeDll)
{
    // Maps the image in its section layout, so that relative addresses can be added to the base,
    // but neither loads its imports nor runs its entry point.
    HMODULE image = LoadLibraryExA(ExePath().c_str(), NULL, DONT_RESOLVE_DLL_REFERENCES);
    ASSERT_TRUE(image != NULL) << GetLastError();
    // The low bits of a module handle can carry load flags; clearing them gives the base address.
    BYTE *base = (BYTE *)((ULONG_PTR)image & ~(ULONG_PTR)3);
    IMAGE_NT_HEADERS64 *nt = (IMAGE_NT_HEADERS64 *)(base + ((IMAGE_DOS_HEADER *)base)->e_lfanew);
    IMAGE_DATA_DIRECTORY dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    ASSERT_NE(dir.VirtualAddress, 0u);
    // The import table has no count; a descriptor whose fields are zero ends it.
    for (IMAGE_IMPORT_DESCRIPTOR *d = (IMAGE_IMPORT_DESCRIPTOR *)(base + dir.VirtualAddress); d->Name; d++) {
        std::string name = (const char *)(base + d->Name);
        for (char &c : name)
            c = (char)tolower((unsigned char)c);
        SCOPED_TRACE(name);
        // A substring is searched because the real names carry suffixes, as in libgcc_s_seh-1.dll.
        EXPECT_EQ(name.find("libgcc"), std::string::npos);
        EXPECT_EQ(name.find("libstdc++"), std::string::npos);
        EXPECT_EQ(name.find("libwinpthread"), std::string::npos);
    }
    FreeLibrary(image);
}

TEST(Resources, FileVersionIs1_2_1999_915)
{
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(ExePath().c_str(), &handle);
    ASSERT_GT(size, 0u) << GetLastError();
    // VerQueryValueA returns pointers into this block, so it has to outlive info and text.
    std::string block(size, '\0');
    ASSERT_TRUE(GetFileVersionInfoA(ExePath().c_str(), 0, size, &block[0]));
    VS_FIXEDFILEINFO *info = NULL;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(&block[0], "\\", (void **)&info, &length));
    ULONGLONG file = ((ULONGLONG)info->dwFileVersionMS << 32) | info->dwFileVersionLS;
    ULONGLONG product = ((ULONGLONG)info->dwProductVersionMS << 32) | info->dwProductVersionLS;
    // Four 16-bit parts: 0x0001 is 1, 0x0002 is 2, 0x07CF is 1999 and 0x0393 is 915.
    EXPECT_EQ(file, 0x0001000207CF0393ull);
    EXPECT_EQ(product, 0x0001000207CF0393ull);

    char *text = NULL;
    // The block name joins the language 0409, US English, and the code page 04E4, which is 1252.
    ASSERT_TRUE(VerQueryValueA(&block[0], "\\StringFileInfo\\040904E4\\FileVersion", (void **)&text, &length));
    EXPECT_STREQ(text, "1.2.b.19990915");
}

TEST(Resources, MessageTableGivesTheWholeReport)
{
    HMODULE image = LoadLibraryExA(ExePath().c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(image != NULL) << GetLastError();

    /* Exactly one message table, number 1, US English. */
    HRSRC table = FindResourceExA(image, (LPCSTR)RT_MESSAGETABLE, MAKEINTRESOURCEA(1),
                                  MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    ASSERT_TRUE(table != NULL);
    const MESSAGE_RESOURCE_DATA *data = (const MESSAGE_RESOURCE_DATA *)LockResource(LoadResource(image, table));
    ASSERT_TRUE(data != NULL);
    DWORD ids = 0;
    // Both ends of a block's range are included, so a block with equal LowId and HighId holds one
    // id.
    for (DWORD b = 0; b < data->NumberOfBlocks; b++)
        ids += data->Blocks[b].HighId - data->Blocks[b].LowId + 1;
    EXPECT_EQ(ids, 3u);

    static const struct { DWORD id; const char *name; } rows[] = {
        { MSG_INFO, "MSG_INFO" }, { MSG_WARNING, "MSG_WARNING" }, { MSG_ERROR, "MSG_ERROR" },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        /* The raw entry is 8-bit and reads "%1!s!\r\n". */
        const MESSAGE_RESOURCE_ENTRY *entry = NULL;
        for (DWORD b = 0; b < data->NumberOfBlocks; b++) {
            const MESSAGE_RESOURCE_BLOCK &blk = data->Blocks[b];
            if (row.id < blk.LowId || row.id > blk.HighId)
                continue;
            const BYTE *p = (const BYTE *)data + blk.OffsetToEntries;
            // Entries vary in size and have no index. Starting at LowId, each step skips one entry
            // by its own Length in bytes until row.id is reached.
            for (DWORD i = blk.LowId; i < row.id; i++)
                p += ((const MESSAGE_RESOURCE_ENTRY *)p)->Length;
            entry = (const MESSAGE_RESOURCE_ENTRY *)p;
        }
        ASSERT_TRUE(entry != NULL);
        EXPECT_EQ(entry->Flags, 0) << "not an 8-bit entry";
        EXPECT_STREQ((const char *)entry->Text, "%1!s!\r\n");

        /* And the event viewer's view of it: the report is the whole text. */
        char out[256] = "";
        const char *args[] = { "a report\r\nsecond line" };
        // With the argument-array flag the last parameter is an array of pointers, hence the cast;
        // %1 takes args[0], and the entry's own line break follows it.
        DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                                 image, row.id, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                 out, sizeof out, (va_list *)args);
        EXPECT_GT(n, 0u) << GetLastError();
        EXPECT_STREQ(out, "a report\r\nsecond line\r\n");
    }
    FreeLibrary(image);
}
