/* Helpers of the setup tests; see setuputil.h. */
#include "setuputil.h"

#include "testutil.h"

#include <tlhelp32.h>
#include <vector>

// Drives setup programs from the tests and puts the machine back afterwards. RunSetup passes its
// options to the child through environment variables, waits for it, and returns the exit code with
// the trace lines and events the child left in temporary files; InfoBox and QuestionBox build the
// lines to expect there. Other helpers read and change the registry, the pending file renames and
// the service "Tessaly". SetupFixture ties them together: Clean runs before and after each test,
// and its steps are ordered so that whatever holds a file open goes before the file is deleted.
const std::string CAPTION = "Tessaly 1.2.b.19990915";
const std::string FATAL_PREFIX =
    "The service has encountered an error situation which makes it impossible to continue: ";

// The text follows the caption after a bar: InfoBox("Done") gives "box 40040 Tessaly
// 1.2.b.19990915|Done".
std::string InfoBox(const std::string &text)
{
    return "box 40040 " + CAPTION + "|" + text;
}

std::string QuestionBox(const std::string &text)
{
    return "box 40024 " + CAPTION + "|" + text;
}

std::string DistFile(const std::string &name)
{
    return HostPath(std::string(TSLY_BUILD_DIR) + "/dist/" + name);
}

std::string HelperFile(const std::string &name)
{
    return HostPath(std::string(TSLY_SETUP_HELPERS) + "/" + name);
}

std::string SystemDir()
{
    char dir[MAX_PATH];
    GetSystemDirectoryA(dir, MAX_PATH);
    std::string out = dir;
    // tolower is undefined for negative values, hence the cast for characters above 127.
    // ServiceImage lowers its path the same way, so the two can be compared.
    for (char &c : out)
        c = (char)tolower((unsigned char)c);
    return out + "\\";
}

std::string Temp()
{
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    return temp;
}

// A failed copy is reported but does not stop the function, so the caller gets the folder path
// either way. Nothing here removes the folder; tests that want that call SetupFixture::Shipped.
std::string ShippedFolder(const std::string &setupSource, const std::string &cplSource)
{
    std::string dir = Temp() + ScratchName("tslyship") + "\\";
    CreateDirectoryA(dir.c_str(), NULL);
    EXPECT_TRUE(CopyFileA(setupSource.c_str(), (dir + "setup.exe").c_str(), FALSE)) << setupSource;
    std::string cpl = cplSource.empty() ? DistFile("tsly.cpl") : cplSource;
    EXPECT_TRUE(CopyFileA(cpl.c_str(), (dir + "tsly.cpl").c_str(), FALSE)) << cpl;
    EXPECT_TRUE(CopyFileA(DistFile("tslycfg.exe").c_str(), (dir + "tslycfg.exe").c_str(), FALSE));
    return dir;
}

std::string SetupFixture::Shipped(const std::string &setupSource, const std::string &cplSource)
{
    std::string dir = ShippedFolder(setupSource, cplSource);
    // Recorded so that TearDown removes the folder.
    scratchDirs.push_back(dir);
    return dir;
}

Lines Filter(const Lines &lines, const std::string &head)
{
    Lines out;
    // Compares only the first head.size() characters; a line shorter than head does not match.
    for (const std::string &l : lines)
        if (l.compare(0, head.size(), head) == 0)
            out.push_back(l);
    return out;
}

// A line counts only once its newline is seen: "a\nb" gives just "a". Carriage returns stay in the
// line.
static Lines ReadLines(const std::string &path)
{
    Lines out;
    std::string text = ReadWholeFile(path), line;
    for (char c : text) {
        if (c == '\n') {
            out.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    return out;
}

// The variables are set in the test process itself and inherited by the child, so two runs must
// not overlap within one process.
SetupRun RunSetup(const std::string &exe, const std::string &args, const std::string &answer,
                  const std::string &extraEnvName, const std::string &extraEnvValue, const std::string &desktop)
{
    std::string trace = Temp() + ScratchName("tslysetuptrace") + ".txt";
    std::string events = Temp() + ScratchName("tslysetupevents") + ".txt";
    SetEnvironmentVariableA("TSLY_SETUP_TRACE", trace.c_str());
    SetEnvironmentVariableA("TSLY_EVENT_FILE", events.c_str());
    SetEnvironmentVariableA("TSLY_SETUP_ANSWER", answer.c_str());
    if (!extraEnvName.empty())
        SetEnvironmentVariableA(extraEnvName.c_str(), extraEnvValue.c_str());
    std::string command = "\"" + exe + "\"" + (args.empty() ? "" : " " + args);
    SetupRun run;
    if (desktop.empty()) {
        run.exitCode = RunProcess(command, 90000);
    } else {
        Child child = StartChild(command, desktop);
        run.exitCode = FinishChild(child, 90000);
    }
    // Not fatal on purpose of the steps below: the variables still have to be cleared and the
    // files deleted after a failed run.
    EXPECT_NE(RUN_FAILED, run.exitCode) << command << " could not be run to its end";
    run.trace = ReadLines(trace);
    run.events = EventFileRead(events);
    // Cleared so that processes started later do not inherit this run's settings.
    for (const char *name : { "TSLY_SETUP_TRACE", "TSLY_EVENT_FILE", "TSLY_SETUP_ANSWER" })
        SetEnvironmentVariableA(name, NULL);
    if (!extraEnvName.empty())
        SetEnvironmentVariableA(extraEnvName.c_str(), NULL);
    DeleteFileA(trace.c_str());
    DeleteFileA(events.c_str());
    return run;
}

// Gives "" for a missing key, a missing value or data longer than 4095 bytes; type and size are
// then left untouched, so callers should initialise them.
std::string RegText(const std::string &key, const std::string &name, DWORD *type, DWORD *size)
{
    HKEY k;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
        return "";
    char data[4096] = "";
    DWORD t = 0, n = sizeof data - 1;
    LONG rc = RegQueryValueExA(k, name.c_str(), NULL, &t, (BYTE *)data, &n);
    RegCloseKey(k);
    if (rc != ERROR_SUCCESS)
        return "";
    if (type)
        *type = t;
    if (size)
        *size = n;
    // The size reported is the raw one, while the text loses one trailing zero: "abc" stored with
    // its terminator gives size 4 and a text of 3 characters. Testing n first keeps empty data
    // from indexing before the buffer.
    return std::string(data, n && data[n - 1] == '\0' ? n - 1 : n);
}

// Creates the key when it is missing. The stored size includes the terminating zero, as REG_SZ
// data should.
bool RegSetText(const std::string &key, const std::string &name, const std::string &text)
{
    HKEY k;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, NULL, 0, KEY_SET_VALUE, NULL, &k, NULL) != ERROR_SUCCESS)
        return false;
    LONG rc = RegSetValueExA(k, name.c_str(), 0, REG_SZ, (const BYTE *)text.c_str(), (DWORD)text.size() + 1);
    RegCloseKey(k);
    return rc == ERROR_SUCCESS;
}

// The value's type is not checked. Data longer than four bytes makes the query fail and gives the
// fallback.
DWORD RegDwordValue(const std::string &key, const std::string &name, DWORD fallback)
{
    HKEY k;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
        return fallback;
    DWORD value = 0, size = sizeof value;
    LONG rc = RegQueryValueExA(k, name.c_str(), NULL, NULL, (BYTE *)&value, &size);
    RegCloseKey(k);
    return rc == ERROR_SUCCESS ? value : fallback;
}

static const char *SESSION_MANAGER = "System\\CurrentControlSet\\Control\\Session Manager";

static std::vector<std::string> PendingStrings()
{
    std::vector<std::string> out;
    HKEY k;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, SESSION_MANAGER, 0, KEY_READ, &k) != ERROR_SUCCESS)
        return out;
    DWORD size = 0;
    // The first query passes no buffer and only learns the size; the second fetches the data.
    if (RegQueryValueExA(k, "PendingFileRenameOperations", NULL, NULL, NULL, &size) == ERROR_SUCCESS && size) {
        std::string data(size, '\0');
        RegQueryValueExA(k, "PendingFileRenameOperations", NULL, NULL, (BYTE *)&data[0], &size);
        size_t at = 0;
        // Empty strings are kept, because an empty target is half of a pair. The data
        // a,0,b,0,c,0,0,0 splits into "a", "b", "c", "" and "": five strings, of which the last is
        // the terminator and is dropped below, leaving two pairs.
        while (at < size) {
            size_t end = data.find('\0', at);
            if (end == std::string::npos)
                end = size;
            out.push_back(data.substr(at, end - at));
            at = end + 1;
        }
        /* A multi-string ends in an empty string (and the pairs hold empty
         * targets for deletions): keep pairs whole, drop the terminator. */
        if (out.size() % 2 == 1 && out.back().empty())
            out.pop_back();
    }
    RegCloseKey(k);
    return out;
}

std::vector<std::pair<std::string, std::string>> PendingRenames()
{
    std::vector<std::string> s = PendingStrings();
    std::vector<std::pair<std::string, std::string>> out;
    // Even entries are sources, odd ones their targets; a last string without a partner is
    // skipped.
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        out.push_back({ s[i], s[i + 1] });
    return out;
}

// Rewrites the list without the matching pairs, leaving other programs' entries in their order.
// The match is case-sensitive and looks at the source only.
void DropPendingRenames(const std::string &piece)
{
    std::vector<std::pair<std::string, std::string>> pairs = PendingRenames(), kept;
    for (const auto &p : pairs)
        if (p.first.find(piece) == std::string::npos)
            kept.push_back(p);
    // Nothing matched, so the value is not written at all.
    if (kept.size() == pairs.size())
        return;
    HKEY k;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, SESSION_MANAGER, 0, KEY_SET_VALUE, &k) != ERROR_SUCCESS)
        return;
    if (kept.empty()) {
        RegDeleteValueA(k, "PendingFileRenameOperations");
    } else {
        std::string data;
        // The zeros are added as characters and the size is passed explicitly, since the data
        // contains zeros throughout. One deletion pair ("a", "") becomes a,0,0 plus the closing
        // zero, four bytes, which PendingStrings reads back as the same pair.
        for (const auto &p : kept)
            data += p.first + '\0' + p.second + '\0';
        data += '\0';
        RegSetValueExA(k, "PendingFileRenameOperations", 0, REG_MULTI_SZ, (const BYTE *)data.data(),
                       (DWORD)data.size());
    }
    RegCloseKey(k);
}

// Asks only for the rights to connect and query. False covers a missing service as well as any
// failure to open or query it.
static bool QueryService(SERVICE_STATUS_PROCESS *status)
{
    SC_HANDLE manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_CONNECT);
    if (!manager)
        return false;
    SC_HANDLE s = OpenServiceA(manager, "Tessaly", SERVICE_QUERY_STATUS);
    DWORD needed = 0;
    bool ok = s && QueryServiceStatusEx(s, SC_STATUS_PROCESS_INFO, (BYTE *)status, sizeof *status, &needed);
    if (s)
        CloseServiceHandle(s);
    CloseServiceHandle(manager);
    return ok;
}

// No real service state has the value 0, so it can stand for "no entry"; WaitServiceGone relies on
// this.
DWORD ServiceState()
{
    SERVICE_STATUS_PROCESS status = {};
    return QueryService(&status) ? status.dwCurrentState : 0;
}

bool WaitServiceState(DWORD state, DWORD timeoutMs)
{
    return WaitUntil([state] { return ServiceState() == state; }, timeoutMs);
}

bool WaitServiceGone(DWORD timeoutMs)
{
    return WaitServiceState(0, timeoutMs);
}

// Finds the program through the process id, as the first module in a process snapshot is its
// executable. A stopped service has process id 0 and gives "".
std::string ServiceImage()
{
    SERVICE_STATUS_PROCESS status = {};
    if (!QueryService(&status) || !status.dwProcessId)
        return "";
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, status.dwProcessId);
    if (snap == INVALID_HANDLE_VALUE)
        return "";
    MODULEENTRY32 module = {};
    // The snapshot functions fail unless the structure's size is filled in first.
    module.dwSize = sizeof module;
    std::string image = Module32First(snap, &module) ? module.szExePath : "";
    CloseHandle(snap);
    for (char &c : image)
        c = (char)tolower((unsigned char)c);
    return image;
}

void RemoveServiceEntry()
{
    SC_HANDLE manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS);
    if (!manager)
        return;
    SC_HANDLE s = OpenServiceA(manager, "Tessaly", SERVICE_ALL_ACCESS);
    if (s)
        StopAndDeleteService(s);
    CloseServiceHandle(manager);
    // A deleted service stays listed until it has stopped and its last handle is closed, so the
    // entry can outlast the delete call.
    WaitServiceGone(5000);
}

/* Setup ends by opening the installed applet (control tsly.cpl). The real
 * applet's dialog stays until someone closes it, and its control.exe holds
 * tsly.cpl in use until then: close every one a test left open, on every
 * desktop the tests use. */
static BOOL CALLBACK CloseAppletWindow(HWND window, LPARAM found)
{
    char title[64] = "", kind[16] = "";
    GetWindowTextA(window, title, sizeof title);
    GetClassNameA(window, kind, sizeof kind);
    if (lstrcmpA(title, "Tessaly Configuration") == 0 && lstrcmpA(kind, "#32770") == 0) {
        // Posted, not sent, so that a dialog that does not respond cannot block the enumeration.
        // The window is collected for CloseAppletDialogs to wait on.
        PostMessageA(window, WM_COMMAND, IDCANCEL, 0);
        ((std::vector<HWND> *)found)->push_back(window);
    }
    return TRUE;
}

static BOOL CALLBACK CloseAppletsOnDesktop(LPSTR name, LPARAM found)
{
    HDESK desktop = OpenDesktopA(name, 0, FALSE, DESKTOP_ENUMERATE | DESKTOP_READOBJECTS);
    if (desktop) {
        EnumDesktopWindows(desktop, CloseAppletWindow, found);
        CloseDesktop(desktop);
    }
    // Going on even when a desktop could not be opened lets the remaining ones be visited.
    return TRUE;
}

// A failed snapshot counts as "not running", which ends the wait in CloseAppletDialogs.
static bool ControlPanelRuns()
{
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return false;
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    bool found = false;
    for (BOOL more = Process32First(snap, &entry); more && !found; more = Process32Next(snap, &entry))
        found = lstrcmpiA(entry.szExeFile, "control.exe") == 0;
    CloseHandle(snap);
    return found;
}

/* Until no control.exe is left (it may still be opening the dialog when
 * the test ends), at most 10 s: a control.exe left running would also hold
 * the test's output pipes open. */
static void CloseAppletDialogs()
{
    WaitUntil([] {
        std::vector<HWND> found;
        EnumDesktopsA(GetProcessWindowStation(), CloseAppletsOnDesktop, (LPARAM)&found);
        // Gives each dialog up to 2 s to disappear before looking for control.exe; otherwise the
        // next pass would often post to the same window again.
        for (HWND dialog : found)
            WaitUntil([dialog] { return !IsWindow(dialog); }, 2000);
        return !ControlPanelRuns();
    }, 10000);
}

// The order matters: open applets hold tsly.cpl and a running service holds its program file, so
// both must end before the deletions. Missing files and keys are no error, which lets this run on
// a machine that is already clean.
void SetupFixture::Clean()
{
    CloseAppletDialogs();
    RemoveServiceEntry();
    for (const char *name : { "tsly.exe", "tsly.cpl", "tslycfg.exe", "tsly.#xe", "tsly.#pl" })
        DeleteFileA((SystemDir() + name).c_str());
    /* A control.exe whose dialog just closed may hold the applet a moment. */
    std::string applet = SystemDir() + "tsly.cpl";
    // The loop above has usually deleted the applet already, so "file not found" counts as
    // success; any other error is retried for up to 5 s.
    WaitUntil([&applet] { return DeleteFileA(applet.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND; }, 5000);
    for (const std::string &name : extraSystemFiles)
        DeleteFileA((SystemDir() + name).c_str());
    // Renames left pending for the system directory would show up in the next test's
    // PendingRenames.
    DropPendingRenames(SystemDir());
    DeleteRegTree(PARAMS_KEY);
    DeleteRegTree(SETUP_TEST_KEY);
    DeleteRegTree("System\\CurrentControlSet\\Services\\EventLog\\System\\Tessaly");
}

void SetupFixture::SetUp()
{
    // Removes what an earlier run may have left if it ended before its TearDown.
    Clean();
    HKEY sam;
    // Opens the key if it exists and creates it otherwise. A failure is fatal, so the test body
    // does not run.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SAM\\SAM", 0, NULL, 0, KEY_READ, NULL, &sam, NULL));
    RegCloseKey(sam);
}

void SetupFixture::TearDown()
{
    Clean();
    for (const std::string &dir : scratchDirs) {
        // RemoveDirectoryA removes only empty folders, so a test that puts a file of another name
        // in here must delete it itself.
        for (const char *name : { "setup.exe", "tsly.cpl", "tslycfg.exe", "setup_step.exe" })
            DeleteFileA((dir + name).c_str());
        RemoveDirectoryA(dir.c_str());
    }
}

std::string WindowText(HWND window)
{
    // Starts empty, so a missing window gives ""; longer texts are cut to 2047 characters.
    char text[2048] = "";
    GetWindowTextA(window, text, sizeof text);
    return text;
}

// Passed by address through EnumWindows. The title is only pointed to, so the caller's string must
// outlive the enumeration.
struct DialogSearch {
    DWORD pid;
    const std::string *title;
    HWND found;
};

static BOOL CALLBACK FindDialogOf(HWND window, LPARAM parameter)
{
    DialogSearch *search = (DialogSearch *)parameter;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    char cls[32] = "";
    GetClassNameA(window, cls, sizeof cls);
    if (pid == search->pid && lstrcmpA(cls, "#32770") == 0 && WindowText(window) == *search->title) {
        search->found = window;
        // Ends the enumeration at the first match.
        return FALSE;
    }
    return TRUE;
}

HWND WaitDialogOf(DWORD pid, const std::string &title, int controlId, DWORD timeoutMs)
{
    DialogSearch search = { pid, &title, NULL };
    WaitUntil([&] {
        // Reset on each pass, so that a dialog closed since the last one is not returned.
        search.found = NULL;
        EnumWindows(FindDialogOf, (LPARAM)&search);
        // A dialog can be visible to the search before its controls are filled, so finding the
        // window alone is not enough.
        return search.found && !WindowText(GetDlgItem(search.found, controlId)).empty();
    }, timeoutMs);
    return search.found;
}
