/*
 * Where the images load: every shipped image is read from disk and each
 * function it imports (at load time or delay-loaded) must be in the list of
 * allowed functions (allowed.txt), with a first system no later than
 * Windows XP x64 / Server 2003 x64. A fixture image that imports a Vista
 * function shows that the check refuses what it must.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include "testutil.h"

#include <algorithm>
#include <cstdio>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace {

// Parses a PE image's import and delay-load directories from its bytes and compares each entry
// with a map from function to the first system that has it. Refused drives one check: Open reads
// the file and fixes the positions of the section table and data directories, Imports walks both
// directories through Thunks into a vector, and each entry is then looked up in the map that
// ReadAllowed built. Both sides must fold "dll!name" to lower case alike, or a listed function
// would be refused. Open has to succeed before Imports runs, since the later steps index the bytes
// by the positions it set.
struct Import {
    std::string dll, name;  /* name empty for an import by ordinal */
    WORD ordinal;
};

// The index of a name is its rank, so the order must stay oldest to newest.
const char *const SYSTEMS[] = { "NT3.51", "NT4", "2000", "XP", "2003", "Vista", "7", "8", "10" };
// An index into SYSTEMS that must move when an entry is inserted before it: rank 4 passes, and
// "Vista" at rank 5 is the first one refused.
const int LATEST_ALLOWED = 4;   /* "2003": Server 2003 x64 and XP x64 */

// The match is exact, so "xp" gives -1, which ReadAllowed reports as a bad line.
int SystemRank(const std::string &name)
{
    for (int i = 0; i < (int)(sizeof SYSTEMS / sizeof SYSTEMS[0]); i++)
        if (name == SYSTEMS[i])
            return i;
    return -1;
}

std::string Lower(std::string s)
{
    // The cast matters because tolower is undefined for a negative char other than EOF.
    for (char &c : s)
        c = (char)tolower((unsigned char)c);
    return s;
}

bool ReadWhole(const std::string &path, std::vector<BYTE> &data)
{
    // The separate existence test lets false mean a missing file, while an existing empty file
    // gives true and no bytes.
    if (!FileExists(path))
        return false;
    std::string bytes = ReadWholeFile(path);
    data.assign(bytes.begin(), bytes.end());
    return true;
}

/* A PE image on disk, read by hand: the loader is not asked, so an image
 * for another system reads the same. */
class PeFile {
public:
    std::vector<BYTE> data;
    std::string error;
    bool pe64 = false;
    ULONGLONG imageBase = 0;
    // sectionTable and dirOffset are file offsets, not RVAs, so they index data directly.
    DWORD sections = 0, sectionTable = 0, dirCount = 0, dirOffset = 0;

    bool Open(const std::string &path)
    {
        if (!ReadWhole(path, data))
            return Fail("cannot read " + path);
        // The size is tested first, so data[0] is not touched when the file is empty.
        if (data.size() < sizeof(IMAGE_DOS_HEADER) || *(const WORD *)&data[0] != IMAGE_DOS_SIGNATURE)
            return Fail("no MZ header");
        DWORD nt = ((const IMAGE_DOS_HEADER *)&data[0])->e_lfanew;
        // e_lfanew comes from the file and may point anywhere, so the range is checked before the
        // signature is read.
        if (!Has(nt, sizeof(DWORD) + sizeof(IMAGE_FILE_HEADER)) || *(const DWORD *)&data[nt] != IMAGE_NT_SIGNATURE)
            return Fail("no PE header");
        const IMAGE_FILE_HEADER *file = (const IMAGE_FILE_HEADER *)&data[nt + 4];
        DWORD optional = nt + 4 + sizeof(IMAGE_FILE_HEADER);
        if (!Has(optional, file->SizeOfOptionalHeader))
            return Fail("short optional header");
        WORD magic = *(const WORD *)&data[optional];
        // The magic in the file picks the structure, not the build of this test: ImageBase has
        // another width in each form, and so DataDirectory starts at another offset.
        if (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
            pe64 = true;
            const IMAGE_OPTIONAL_HEADER64 *o = (const IMAGE_OPTIONAL_HEADER64 *)&data[optional];
            imageBase = o->ImageBase;
            dirCount = o->NumberOfRvaAndSizes;
            dirOffset = optional + offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory);
        } else if (magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
            const IMAGE_OPTIONAL_HEADER32 *o = (const IMAGE_OPTIONAL_HEADER32 *)&data[optional];
            imageBase = o->ImageBase;
            dirCount = o->NumberOfRvaAndSizes;
            dirOffset = optional + offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory);
        } else {
            return Fail("unknown optional header");
        }
        sections = file->NumberOfSections;
        // The table follows the optional header by the size the file states, which need not be the
        // sizeof of either structure.
        sectionTable = optional + file->SizeOfOptionalHeader;
        if (!Has(sectionTable, sections * sizeof(IMAGE_SECTION_HEADER)))
            return Fail("short section table");
        return true;
    }

    /* File offset of an RVA, or 0 when no section holds it. */
    DWORD Offset(ULONGLONG rva) const
    {
        const IMAGE_SECTION_HEADER *s = (const IMAGE_SECTION_HEADER *)&data[sectionTable];
        for (DWORD i = 0; i < sections; i++) {
            // Either size may be the larger, since raw data is padded to the file alignment and
            // virtual size may include a zero-filled tail. With a section at RVA 0x1000 and raw
            // data at 0x400, RVA 0x1010 gives offset 0x410.
            DWORD size = std::max(s[i].Misc.VirtualSize, s[i].SizeOfRawData);
            if (rva >= s[i].VirtualAddress && rva < (ULONGLONG)s[i].VirtualAddress + size)
                return (DWORD)(rva - s[i].VirtualAddress + s[i].PointerToRawData);
        }
        // Zero can mean "none" because offset 0 holds the MZ header; an RVA inside the headers,
        // below every section, also ends here.
        return 0;
    }

    IMAGE_DATA_DIRECTORY Directory(int index) const
    {
        IMAGE_DATA_DIRECTORY none = { 0, 0 };
        // The cast turns a negative index into a huge one, so it too gets the empty entry, which
        // Imports takes as an absent directory.
        if ((DWORD)index >= dirCount)
            return none;
        return ((const IMAGE_DATA_DIRECTORY *)&data[dirOffset])[index];
    }

    std::string Text(ULONGLONG rva) const
    {
        DWORD at = Offset(rva);
        std::string out;
        // Stops at the terminator or at the end of the file, and an RVA outside every section
        // yields an empty string.
        while (at && at < data.size() && data[at])
            out += (char)data[at++];
        return out;
    }

    /* Walks one thunk array (names or ordinals) into imports. */
    bool Thunks(const std::string &dll, ULONGLONG rva, std::vector<Import> &out)
    {
        DWORD at = Offset(rva);
        if (!at)
            return Fail("thunks of " + dll + " outside every section");
        for (;; at += pe64 ? 8 : 4) {
            if (!Has(at, pe64 ? 8 : 4))
                return Fail("thunks of " + dll + " run off the file");
            // A PE32 entry is widened with zeros, so the zero test for the end of the array serves
            // both widths.
            ULONGLONG v = pe64 ? *(const ULONGLONG *)&data[at] : *(const DWORD *)&data[at];
            if (!v)
                return true;
            bool byOrdinal = pe64 ? (v & IMAGE_ORDINAL_FLAG64) != 0 : (v & IMAGE_ORDINAL_FLAG32) != 0;
            Import i;
            i.dll = Lower(dll);
            i.ordinal = byOrdinal ? (WORD)(v & 0xFFFF) : 0;
            // The low 31 bits are the RVA of a two-byte hint followed by the name: an entry of
            // 0x2F00 has its name at 0x2F02.
            if (!byOrdinal)
                i.name = Text((v & 0x7FFFFFFF) + 2);   /* past the hint */
            // Appends without clearing, so the functions of several DLLs and of both directories
            // gather in one vector.
            out.push_back(i);
        }
    }

    bool Imports(std::vector<Import> &out)
    {
        IMAGE_DATA_DIRECTORY dir = Directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
        // An image without this directory is no error; it adds nothing, and the delay-load
        // directory is still read.
        if (dir.VirtualAddress) {
            DWORD at = Offset(dir.VirtualAddress);
            for (;; at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
                if (!at || !Has(at, sizeof(IMAGE_IMPORT_DESCRIPTOR)))
                    return Fail("import directory outside the file");
                const IMAGE_IMPORT_DESCRIPTOR *d = (const IMAGE_IMPORT_DESCRIPTOR *)&data[at];
                // The table carries no count; an entry with both fields zero ends it.
                if (!d->Name && !d->FirstThunk)
                    break;
                // The original array is preferred because FirstThunk may hold bound addresses
                // instead of names; some linkers leave the original at zero, and then FirstThunk
                // is the one to read.
                DWORD thunks = d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk;
                if (!Thunks(Text(d->Name), thunks, out))
                    return false;
            }
        }
        IMAGE_DATA_DIRECTORY delay = Directory(IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT);
        if (delay.VirtualAddress) {
            DWORD at = Offset(delay.VirtualAddress);
            for (;; at += sizeof(IMAGE_DELAYLOAD_DESCRIPTOR)) {
                if (!at || !Has(at, sizeof(IMAGE_DELAYLOAD_DESCRIPTOR)))
                    return Fail("delay-load directory outside the file");
                const IMAGE_DELAYLOAD_DESCRIPTOR *d = (const IMAGE_DELAYLOAD_DESCRIPTOR *)&data[at];
                if (!d->DllNameRVA)
                    break;
                /* Old-style descriptors hold addresses, not RVAs. */
                ULONGLONG bias = d->Attributes.RvaBased ? 0 : imageBase;
                // With an image base of 0x400000, a stored address of 0x405000 becomes RVA 0x5000;
                // for RVA-based descriptors the bias is 0.
                if (!Thunks(Text(d->DllNameRVA - bias), d->ImportNameTableRVA - bias, out))
                    return false;
            }
        }
        return true;
    }

private:
    // The 64-bit parameters keep the sum from wrapping: 0xFFFFFFF0 + 0x20 stays above any smaller
    // file size. A range ending exactly at the last byte passes.
    bool Has(ULONGLONG at, ULONGLONG size) const { return at + size <= data.size(); }
    // Returns false so that a caller can record the reason and leave in one statement; Refused
    // reads error afterwards.
    bool Fail(const std::string &why)
    {
        error = why;
        return false;
    }
};

struct Allowed {
    std::map<std::string, int> rank;   /* "dll!name" in lower case -> system rank */
    std::vector<std::string> problems;
};

Allowed ReadAllowed()
{
    Allowed a;
    std::vector<BYTE> data;
    if (!ReadWhole(HostPath(TSLY_ALLOWED_IMPORTS), data)) {
        a.problems.push_back("cannot read the list");
        return a;
    }
    std::string text(data.begin(), data.end());
    size_t pos = 0;
    int lineNo = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        // A last line without a line feed moves pos to the end, which stops the loop after that
        // line is handled.
        pos = end == std::string::npos ? text.size() : end + 1;
        lineNo++;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        // Each width in the format below is one less than its array, leaving room for the
        // terminator.
        char dll[64], name[128], system[16], extra[8];
        int n = sscanf(line.c_str(), "%63s %127s %15s %7s", dll, name, system, extra);
        // The fourth field exists to catch surplus words: a line with four gives n = 4 and is
        // reported, not cut to three.
        int rank = n == 3 ? SystemRank(system) : -1;
        std::string key = Lower(dll) + "!" + Lower(name);
        // A bad line is noted and reading goes on, so one run shows all of them. For a function
        // listed twice, emplace keeps the first rank.
        if (rank < 0)
            a.problems.push_back("line " + std::to_string(lineNo) + ": " + line);
        else if (!a.rank.emplace(key, rank).second)
            a.problems.push_back("line " + std::to_string(lineNo) + ": listed twice: " + line);
    }
    return a;
}

/* What is wrong with an image's imports: one text per refused import. */
std::vector<std::string> Refused(const std::string &image, const Allowed &allowed, size_t *count)
{
    std::vector<std::string> refused;
    PeFile pe;
    std::vector<Import> imports;
    // On failure count is left untouched, so callers set it to 0 beforehand.
    if (!pe.Open(HostPath(image)) || !pe.Imports(imports)) {
        refused.push_back(image + ": " + pe.error);
        return refused;
    }
    *count = imports.size();
    for (const Import &i : imports) {
        // The list is keyed by name, so an ordinal has nothing to look up and is refused outright.
        if (i.name.empty()) {
            refused.push_back(i.dll + " ordinal " + std::to_string(i.ordinal) + ": imported by ordinal");
            continue;
        }
        // The DLL name was lowered in Thunks; the function name is lowered only for the lookup, so
        // that messages keep its spelling.
        auto at = allowed.rank.find(i.dll + "!" + Lower(i.name));
        if (at == allowed.rank.end())
            refused.push_back(i.dll + "!" + i.name + ": not in the list");
        else if (at->second > LATEST_ALLOWED)
            refused.push_back(i.dll + "!" + i.name + ": needs " + SYSTEMS[at->second]);
    }
    return refused;
}

std::vector<std::string> Split(const std::string &list)
{
    std::vector<std::string> out;
    size_t pos = 0;
    // Empty items are dropped: "a||b|" gives "a" and "b". The <= admits pos at the very end, where
    // the item is empty and the loop breaks.
    while (pos <= list.size()) {
        size_t end = list.find('|', pos);
        std::string item = list.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (!item.empty())
            out.push_back(item);
        if (end == std::string::npos)
            break;
        pos = end + 1;
    }
    return out;
}

TEST(Imports, TheListIsWellFormed)
{
    Allowed allowed = ReadAllowed();
    EXPECT_TRUE(allowed.problems.empty()) << ::testing::PrintToString(allowed.problems);
    EXPECT_FALSE(allowed.rank.empty());
}

TEST(Imports, EveryShippedImageImportsOnlyWhatXpX64And2003x64Have)
{
    Allowed allowed = ReadAllowed();
    std::vector<std::string> images = Split(TSLY_SHIPPED_IMAGES);
    // With no images the loop would check nothing and the test would pass.
    ASSERT_FALSE(images.empty());
    for (const std::string &image : images) {
        SCOPED_TRACE(image);
        size_t count = 0;
        std::vector<std::string> refused = Refused(image, allowed, &count);
        EXPECT_TRUE(refused.empty()) << ::testing::PrintToString(refused);
        EXPECT_GT(count, 0u) << "no import found: the walk is broken";
    }
}

/* The fixture imports one Vista function, one unlisted one and one by
 * ordinal, beside a listed one: exactly those three are refused. */
TEST(Imports, TheCheckRefusesALaterSystemAnUnlistedFunctionAndAnOrdinal)
{
    Allowed allowed = ReadAllowed();
    size_t count = 0;
    std::vector<std::string> refused = Refused(TSLY_IMPORTS_FIXTURE, allowed, &count);
    // Refusals come in the order of the import tables, which the linker decides, so the expected
    // texts below must be kept sorted.
    std::sort(refused.begin(), refused.end());
    std::vector<std::string> expected = {
        "kernel32.dll!GetTickCount64: needs Vista",
        "kernel32.dll!SetFileCompletionNotificationModes: not in the list",
        "wsock32.dll ordinal 23: imported by ordinal",
    };
    EXPECT_EQ(expected, refused);
}

} // namespace
