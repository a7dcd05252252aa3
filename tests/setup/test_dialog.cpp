/*
 * The setup dialog in this process, driven by a test thread: its resource
 * as stored, the four states it shows, and the result of each way out.
 * Built twice: with the program's version resource, and without any
 * (SETUP_TEST_UNVERSIONED) for the case that neither file is versioned.
 */
#include "setuputil.h"

#include "host/host.h"
#include "setup/setup.h"
#include "testutil.h"

#include <functional>
#include <thread>

namespace {

// The buffer starts empty, so a window that cannot be read gives "". At most 1023 characters come
// back. When a test thread calls this, the thread that owns the window has to be handling
// messages, because the text is fetched with WM_GETTEXT.
std::string Text(HWND window)
{
    char text[1024] = "";
    GetWindowTextA(window, text, sizeof text);
    return text;
}

// Serves both for what RunDialog read and as the expected half of a table row. The rows leave
// caption and name empty, because the loop compares those two with literals.
struct Seen {
    std::string caption, name, text, button;
    bool buttonEnabled = false, removeEnabled = false;
};

/* What the dialog showed, and what it returned after the action. */
struct Outcome {
    Seen seen;
    int result = 0;
    // Stays false when the dialog did not appear in time. The fields of seen then hold their
    // defaults and no action was taken, so callers check this first.
    bool found = false;
};

/* Finds the dialog of this thread, reads it, then acts on it from a test thread. */
Outcome RunDialog(const std::function<void(HWND)> &act)
{
    Outcome out;
    // Taken before the thread starts: inside the lambda the same call would return the driver's
    // own id, and the enumeration would look at the wrong windows.
    DWORD dialogThread = GetCurrentThreadId();
    // The dialog has to be read and answered while SetupDialogRun below is still showing it, hence
    // a second thread.
    std::thread driver([&] {
        HWND dialog = NULL;
        out.found = WaitUntil([&] {
            // A lambda without captures can be passed as the callback, so the address of dialog
            // travels through the LPARAM.
            EnumThreadWindows(dialogThread, [](HWND w, LPARAM p) -> BOOL {
                char cls[32] = "";
                GetClassNameA(w, cls, sizeof cls);
                // "#32770" is the window class of system dialogs. Returning TRUE moves on to the
                // next window, FALSE ends the enumeration at the first match.
                if (lstrcmpA(cls, "#32770") != 0)
                    return TRUE;
                *(HWND *)p = w;
                return FALSE;
            }, (LPARAM)&dialog);
            /* Its texts are set when WM_INITDIALOG has run: wait for them. */
            return dialog && Text(dialog) == "Tessaly Setup" && !Text(GetDlgItem(dialog, SETUP_ID_TEXT)).empty();
        }, 10000);
        if (!out.found)
            return;
        // Everything is read before act runs, since the action usually closes the dialog and its
        // controls go with it.
        out.seen.caption = Text(dialog);
        out.seen.name = Text(GetDlgItem(dialog, SETUP_ID_NAME));
        out.seen.text = Text(GetDlgItem(dialog, SETUP_ID_TEXT));
        out.seen.button = Text(GetDlgItem(dialog, SETUP_ID_INSTALL));
        out.seen.buttonEnabled = IsWindowEnabled(GetDlgItem(dialog, SETUP_ID_INSTALL)) != FALSE;
        out.seen.removeEnabled = IsWindowEnabled(GetDlgItem(dialog, SETUP_ID_REMOVE)) != FALSE;
        act(dialog);
    });
    // Has to run on the calling thread, because the driver searches the windows of exactly that
    // thread.
    out.result = SetupDialogRun();
    // The driver writes into out by reference. Only after the join is it complete and may it be
    // returned.
    driver.join();
    return out;
}

// Posts the click instead of sending it, so the caller does not wait for the dialog to handle it.
// The button then notifies its dialog as if it had been pressed with the mouse.
void Click(HWND dialog, int id)
{
    PostMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0);
}

// Puts the dialog into a chosen state through the global HostState, without any real service.
// HostState outlives a test, so each row calls Installed before it runs the dialog.
class Dialog : public testing::Test {
protected:
    std::string plain;
    void SetUp() override
    {
        // A skip leaves SetUp at once, but TearDown still runs. The path in plain is empty then,
        // and the deletion finds nothing.
        if (GetEnvironmentVariableA("DISPLAY", NULL, 0) == 0)
            GTEST_SKIP() << "no display: the dialog tests need Xvfb (scripts/test.sh)";
        HostState.Instance = GetModuleHandleA(NULL);
        plain = Temp() + ScratchName("tslyplain") + ".exe";
        ASSERT_TRUE(WriteWholeFile(plain, "an installed file without a version resource"));
    }
    void TearDown() override
    {
        DeleteFileA(plain.c_str());
    }
    // Sets both values the rows vary: whether a service counts as installed, and which file it
    // runs from. The path has to fit into HostState.BinaryPath.
    void Installed(bool installed, const std::string &binary)
    {
        HostState.Installed = installed;
        lstrcpyA(HostState.BinaryPath, binary.c_str());
    }
};

const std::string NOT_INSTALLED = "Tessaly is not installed.  Click the Install button to install it now.";
// The version here and the one in the expected name text below have to change together with the
// program's version. The double spaces belong to the text.
const std::string UPGRADABLE = "Tessaly is already installed.  Click the Upgrade button to upgrade to version "
                               "1.2.b.19990915.  Click the Remove button if you want to remove the service.";
const std::string CURRENT = "Tessaly is already installed.  Click the Remove button if you want to remove the service.";

// Each row sets the state, lets RunDialog read the controls and cancels, so only the display
// differs between rows. Equal versions do not settle it alone: two files with the same version
// disable the Upgrade button, while two files without any version leave it enabled.
TEST_F(Dialog, ShowsWhatIsInstalledAndOffersWhatFits)
{
    const struct { const char *row; bool installed; std::string binary; Seen seen; } cases[] = {
        { "not installed", false, "", { "", "", NOT_INSTALLED, "&Install", true, false } },
#ifndef SETUP_TEST_UNVERSIONED
        { "an older build installed", true, HelperFile("setup_ver_low.exe"), { "", "", UPGRADABLE, "&Upgrade", true, true } },
        { "the same version installed", true, HelperFile("setup_ver_same.exe"), { "", "", CURRENT, "&Upgrade", false, true } },
        { "a newer build installed", true, HelperFile("setup_ver_high.exe"), { "", "", CURRENT, "&Upgrade", false, true } },
        { "an unversioned file installed", true, plain, { "", "", UPGRADABLE, "&Upgrade", true, true } },
#else
        { "neither file versioned", true, plain, { "", "", UPGRADABLE, "&Upgrade", true, true } },
        { "no installed file: version 0 too", true, plain + ".missing", { "", "", UPGRADABLE, "&Upgrade", true, true } },
        { "a versioned file installed", true, HelperFile("setup_ver_low.exe"), { "", "", CURRENT, "&Upgrade", false, true } },
#endif
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.row);
        Installed(c.installed, c.binary);
        Outcome out = RunDialog([](HWND d) { Click(d, IDCANCEL); });
        // Ends the test here, since the comparisons below would only report default values that
        // nobody read.
        ASSERT_TRUE(out.found) << "no dialog";
        EXPECT_EQ("Tessaly Setup", out.seen.caption);
        EXPECT_EQ("Tessaly\r\n1.2.b.19990915", out.seen.name);
        EXPECT_EQ(c.seen.text, out.seen.text);
        EXPECT_EQ(c.seen.button, out.seen.button);
        EXPECT_EQ(c.seen.buttonEnabled, out.seen.buttonEnabled);
        EXPECT_EQ(c.seen.removeEnabled, out.seen.removeEnabled);
        EXPECT_EQ(IDCANCEL, out.result);
    }
}

TEST_F(Dialog, EachWayOutHasItsResult)
{
    // Install and Upgrade press the same button. With installed false it yields SETUP_ID_INSTALL,
    // with true SETUP_ID_UPGRADE. Escape is posted as a key press so that it passes through the
    // dialog's message loop, which turns it into IDCANCEL.
    const struct { const char *row; bool installed; std::function<void(HWND)> act; int result; } cases[] = {
        { "Install", false, [](HWND d) { Click(d, SETUP_ID_INSTALL); }, SETUP_ID_INSTALL },
        { "Upgrade", true, [](HWND d) { Click(d, SETUP_ID_INSTALL); }, SETUP_ID_UPGRADE },
        { "Remove", true, [](HWND d) { Click(d, SETUP_ID_REMOVE); }, SETUP_ID_REMOVE },
        { "Cancel", true, [](HWND d) { Click(d, IDCANCEL); }, IDCANCEL },
        { "Escape", false, [](HWND d) { PostMessageA(d, WM_KEYDOWN, VK_ESCAPE, 0); }, IDCANCEL },
        { "close box", true, [](HWND d) { PostMessageA(d, WM_SYSCOMMAND, SC_CLOSE, 0); }, IDCANCEL },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.row);
        /* An installed file that the running program is newer than. */
#ifndef SETUP_TEST_UNVERSIONED
        Installed(c.installed, HelperFile("setup_ver_low.exe"));
#else
        // Without a version of its own, the program would see setup_ver_low.exe as newer and
        // disable the button, and the Upgrade row could not click it.
        Installed(c.installed, plain);
#endif
        Outcome out = RunDialog(c.act);
        ASSERT_TRUE(out.found);
        EXPECT_EQ(c.result, out.result);
    }
}

/* The stored template, read back from this image's resources. */
struct Reader {
    // The read position, moved on by each call. Fields have to be read in their stored order,
    // since one left out shifts all that follow.
    const BYTE *at;
    WORD Word() { WORD v = *(const WORD *)at; at += 2; return v; }
    DWORD Dword() { DWORD v = *(const DWORD *)at; at += 4; return v; }
    // Reads a field that is either a number or a text. The words 0xFFFF and 0x0080 give "#128"; a
    // single zero word gives "". Characters are cut to one byte, which suits the ASCII texts
    // compared here.
    std::string SzOrOrd()
    {
        if (*(const WORD *)at == 0xFFFF) {
            at += 2;
            return "#" + std::to_string(Word());
        }
        std::string out;
        for (WORD c; (c = Word()) != 0;)
            out += (char)c;
        return out;
    }
    // Rounds the offset from base up to a multiple of four: 26 becomes 28, and 28 stays 28. Items
    // of an extended template start on such a boundary.
    void Align(const BYTE *base) { at = base + ((at - base + 3) & ~3); }
};

TEST(DialogResource, IsStoredAsDesigned)
{
    // The NULL module is the running test program, so the dialog resource has to be linked into
    // it.
    HRSRC found = FindResourceA(NULL, MAKEINTRESOURCEA(SETUP_DIALOG), (LPCSTR)RT_DIALOG);
    ASSERT_TRUE(found != NULL) << GetLastError();
    const BYTE *base = (const BYTE *)LockResource(LoadResource(NULL, found));
    Reader r{ base };
    EXPECT_EQ(1, r.Word());
    EXPECT_EQ(0xFFFF, r.Word()) << "an extended template";
    r.Dword();
    EXPECT_EQ(0u, r.Dword()) << "extended style";
    // The value contains DS_SETFONT (0x40), which is why font fields follow the title further
    // down.
    EXPECT_EQ(0x90C80AC4u, r.Dword()) << "style";
    WORD count = r.Word();
    short frame[4];
    for (short &f : frame)
        f = (short)r.Word();
    EXPECT_EQ(7, count);
    EXPECT_EQ((std::vector<short>{ 0, 0, 229, 149 }), std::vector<short>(frame, frame + 4));
    EXPECT_EQ("", r.SzOrOrd()) << "no menu";
    EXPECT_EQ("", r.SzOrOrd()) << "the standard dialog class";
    // The stored title differs from the "Tessaly Setup" seen at run time. RunDialog can therefore
    // take the changed title as a sign that initialisation has run.
    EXPECT_EQ("KSService Setup", r.SzOrOrd());
    EXPECT_EQ(8, r.Word()) << "points";
    r.Word();
    r.Word();   /* italic and character set */
    EXPECT_EQ("MS Sans Serif", r.SzOrOrd());

    const DWORD child = WS_CHILD | WS_VISIBLE;
    // Rows stand in the stored order, which is also the tab order. Class "#128" is a button and
    // "#130" a static control.
    const struct { DWORD id; const char *cls; std::string text; short x, y, cx, cy; DWORD style, exStyle; } items[] = {
        { 1001, "#128", "&Install", 21, 84, 90, 26, child | BS_PUSHBUTTON | WS_TABSTOP, WS_EX_STATICEDGE },
        { 1003, "#128", "&Remove", 118, 84, 90, 26, child | BS_PUSHBUTTON | WS_TABSTOP, WS_EX_STATICEDGE },
        { IDCANCEL, "#128", "&Cancel", 85, 121, 58, 22, child | BS_PUSHBUTTON | WS_TABSTOP, WS_EX_STATICEDGE },
        { 0xFFFF, "#130", TSLY_DOCS_LINE, 137, 4, 78, 18, child | SS_CENTER | WS_GROUP, 0 },
        { 0xFFFF, "#128", "Service Setup Options", 11, 30, 204, 86, child | BS_GROUPBOX, 0 },
        { 1005, "#130", "Choose an option below by clicking on the corresponding button.", 19, 42, 190, 35,
          child | SS_LEFT | WS_GROUP, 0 },
        { 1004, "#130", "name/version", 11, 5, 115, 17, child | SS_LEFT | WS_GROUP, 0 },
    };
    // A wrong count has only been reported above, so the loop is limited by both the table and the
    // template.
    for (int i = 0; i < 7 && i < count; i++) {
        const auto &e = items[i];
        SCOPED_TRACE(e.text);
        r.Align(base);
        r.Dword();
        EXPECT_EQ(e.exStyle, r.Dword()) << "extended style";
        DWORD style = r.Dword();
        EXPECT_EQ(e.style, style) << "style";
        short box[4];
        for (short &b : box)
            b = (short)r.Word();
        EXPECT_EQ((std::vector<short>{ e.x, e.y, e.cx, e.cy }), std::vector<short>(box, box + 4));
        // The id is stored in 32 bits. The mask makes 0xFFFFFFFF and 0x0000FFFF, two ways of
        // storing "no id", compare alike.
        EXPECT_EQ(e.id, r.Dword() & 0xFFFF);
        EXPECT_EQ(e.cls, r.SzOrOrd());
        EXPECT_EQ(e.text, r.SzOrOrd());
        // The byte count of creation data behind the item. It is stepped over so that the next
        // Align starts from the item's real end.
        WORD extra = r.Word();
        r.at += extra;
        // BS_PUSHBUTTON is 0, and so is SS_LEFT, so the style alone would also pick the static
        // texts. The class check keeps them out.
        if ((e.style & 0xF) == BS_PUSHBUTTON && e.cls == std::string("#128")) {
            EXPECT_NE((DWORD)BS_DEFPUSHBUTTON, style & 0xF) << "no default button";
        }
    }
}

} // namespace
