/* tsly.cpl as the control panel uses it: its entry answered message by
 * message, its dialog driven from a second thread, and what OK, Apply and
 * Cancel leave in the registry, byte for byte; then through control.exe. */
#include <gtest/gtest.h>

#include "appletdrive.h"
#include "applet/resource.h"
#include "cfgutil.h"
#include "monitor/monitor.h"
#include "netdir.h"
#include "params/params.h"
#include "testutil.h"

#include <cpl.h>

namespace {

// Loads the applet's module, calls its one entry with the messages the control panel sends, and
// judges the results mainly by comparing whole registry dumps. SetUp builds the machine, its
// groups and the first settings, loads the module and sends CPL_INIT; TearDown undoes this in
// reverse, even after a failed setup. The dialog tests open the dialog on the test's thread
// through Open, while DriveDialog runs their steps on another. The shared event then tells whether
// the change was signalled.
typedef LONG(APIENTRY *CplEntry)(HWND, UINT, LPARAM, LPARAM);

/* A Data Source machine of the stand-in directory with two local groups
 * and a global one; Operators is watched already. */
class Applet : public ::testing::Test {
protected:
    HMODULE module = NULL;
    CplEntry entry = NULL;
    std::string machine, key;
    HANDLE event = NULL;
    // By the ticks and records of the OK test, the first byte is the watched mark, the third the
    // report of removals and the fifth pop-ups. Operators therefore starts watched, without
    // pop-ups.
    const char operatorsFlags[6] = {1, 1, 1, 1, 0, 1};

    void SetUp() override
    {
        // Values left by an earlier run would show up in the dumps, so the tree is removed before
        // anything is written.
        DeleteRegTree(CFG_PRODUCT_PATH);
        machine = ScratchName("CPLM");
        key = std::string(CFG_GROUPS_PATH) + "\\" + machine;
        std::wstring m = NetDirWide(machine);
        ASSERT_EQ(NetDirCreateMachine(m), ERROR_SUCCESS);
        ASSERT_EQ(NetDirCreateGroup(m, NETDIR_LOCAL, L"Auditors"), ERROR_SUCCESS);
        ASSERT_EQ(NetDirCreateGroup(m, NETDIR_LOCAL, L"Operators"), ERROR_SUCCESS);
        ASSERT_EQ(NetDirCreateGroup(m, NETDIR_GLOBAL, L"Domain Admins"), ERROR_SUCCESS);
        ASSERT_TRUE(ParamSetString(NULL, "Data Source", ("\\\\" + machine).c_str()));
        std::string operators = RecordBytes(operatorsFlags, "", "ops");
        ASSERT_TRUE(ParamSet(("\\Groups\\" + machine).c_str(), "Operators", operators.data(), REG_BINARY, 645));
        module = LoadLibraryA(HostPath(TSLY_CPL_PATH).c_str());
        ASSERT_NE(module, nullptr) << GetLastError();
        entry = (CplEntry)(void *)GetProcAddress(module, "CPlApplet");
        ASSERT_NE(entry, nullptr) << "CPlApplet is exported undecorated";
        // The entry must get CPL_INIT before any other message, and zero would mean that the
        // applet declines to load.
        ASSERT_NE(entry(NULL, CPL_INIT, 0, 0), 0);
        event = MonitorConfigEventCreate();
        ASSERT_NE(event, nullptr);
        // Reset after the setup's own writes, so that a signal seen later comes from the test's
        // steps.
        ResetEvent(event);
    }
    void TearDown() override
    {
        // Comes first because a test may have left Parameters read-only, which would stand in the
        // way of deleting the tree below.
        SetKeyReadOnly(CFG_PARAMS_PATH, false);
        // TearDown also runs when an assertion in SetUp has failed, so each member may still be
        // NULL here. The module is freed only after its last message.
        if (entry) {
            entry(NULL, CPL_STOP, 0, 0);
            entry(NULL, CPL_EXIT, 0, 0);
        }
        if (module)
            FreeLibrary(module);
        if (event)
            CloseHandle(event);
        NetDirDeleteMachine(NetDirWide(machine));
        DeleteRegTree(CFG_PRODUCT_PATH);
    }
    void Open() { entry(NULL, CPL_DBLCLK, 0, 0); }
    // A timeout of 0 looks without waiting, so the signal must have been given by the time the
    // dialog has closed.
    bool Signalled() { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }
};

} // namespace

TEST_F(Applet, TheEntryAnswersThePanelWithOneAppletAndTheProductsIconAndTexts)
{
    EXPECT_EQ(entry(NULL, CPL_GETCOUNT, 0, 0), 1);
    CPLINFO info;
    // The filler makes a field the applet leaves unset hold an unlikely resource number, not a
    // zero that might pass unnoticed.
    FillMemory(&info, sizeof info, 0xCC);
    EXPECT_EQ(entry(NULL, CPL_INQUIRE, 0, (LPARAM)&info), 0);
    char name[256] = "", line[256] = "";
    ASSERT_GT(LoadStringA(module, info.idName, name, sizeof name), 0);
    ASSERT_GT(LoadStringA(module, info.idInfo, line, sizeof line), 0);
    EXPECT_STREQ(name, "Tessaly");
    EXPECT_NE(std::string(line).find("groups"), std::string::npos) << line;
    EXPECT_NE(LoadIconA(module, MAKEINTRESOURCEA(info.idIcon)), nullptr);
    EXPECT_EQ(entry(NULL, CPL_STARTWPARMSA, 0, (LPARAM) ""), 0) << "parameters declined";

    /* The version resource is the program's own, as setup compares it. */
    char path[MAX_PATH];
    GetModuleFileNameA(module, path, MAX_PATH);
    DWORD handle = 0, size = GetFileVersionInfoSizeA(path, &handle);
    ASSERT_GT(size, 0u);
    std::string data(size, '\0');
    ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, &data[0]));
    VS_FIXEDFILEINFO *fixed = NULL;
    UINT length = 0;
    // The pointer returned leads into data, which must stay alive and unchanged while fixed is
    // read.
    ASSERT_TRUE(VerQueryValueA(&data[0], "\\", (void **)&fixed, &length));
    // Each DWORD packs two 16-bit parts, the higher one first, so the two checks together ask for
    // 1.2.1999.915.
    EXPECT_EQ(fixed->dwFileVersionMS, (1u << 16) | 2u);
    EXPECT_EQ(fixed->dwFileVersionLS, (1999u << 16) | 915u);
}

TEST_F(Applet, OkWritesEveryValueAndRecordInItsFormAndSignals)
{
    RegDump before = DumpProductKey();
    std::string problem = DriveDialog([&] { Open(); }, [&](HWND d) -> std::string {
        if (ControlText(d, IDC_SOURCE) != "\\\\" + machine)
            return "Data Source shown as " + ControlText(d, IDC_SOURCE);
        if (ControlText(d, IDC_FREQ_NOTE) != "")
            return "Check Frequency is used while a Data Source is watched";
        TypeInto(d, IDC_FREQUENCY, "45");
        TypeInto(d, IDC_SMTPHOST, "mail.example.com");
        TypeInto(d, IDC_SMTPPORT, "587");
        SendDlgItemMessageA(d, IDC_SECURITY, CB_SELECTSTRING, (WPARAM)-1, (LPARAM) "STARTTLS");
        TypeInto(d, IDC_SMTPUSER, "alerts");
        TypeInto(d, IDC_PASSWORD, "pw-Secret9");
        TypeInto(d, IDC_MAILFROM, "tessaly@example.com");
        TypeInto(d, IDC_MAILTO, "sec@example.com");
        SetTicked(d, IDC_BEEP, true);
        SetTicked(d, IDC_RASAWARE, true);
        // This group is only looked at. It has no entry in the expected dump, so a record written
        // merely for picking it fails the test.
        if (!PickGroup(d, "Domain Admins"))
            return "Domain Admins is not listed";
        if (!PickGroup(d, "Auditors"))
            return "Auditors is not listed";
        SetTicked(d, IDC_WATCHED, true);
        // The defaults are checked before the ticks below reverse two of them, removals and
        // pop-ups, so that the stored record differs from an untouched one.
        if (!Ticked(d, IDC_ADDED) || !Ticked(d, IDC_REMOVED) || !Ticked(d, IDC_EVENTLOG) || !Ticked(d, IDC_MAIL) ||
            Ticked(d, IDC_POPUP))
            return "a newly watched group does not start with every report but pop-ups";
        SetTicked(d, IDC_REMOVED, false);
        SetTicked(d, IDC_POPUP, true);
        TypeInto(d, IDC_GROUP_MAILTO, "audit@example.com");
        TypeInto(d, IDC_GROUP_POPUPTO, "admin");
        if (!PickGroup(d, "Operators"))
            return "Operators is not listed";
        if (ControlText(d, IDC_GROUP_POPUPTO) != "ops" || !Ticked(d, IDC_WATCHED))
            return "the record of Operators is not shown";
        // Unwatching must clear the first flag only: the expected record keeps the other five and
        // the recipient "ops".
        SetTicked(d, IDC_WATCHED, false);
        Press(d, IDOK);
        return "";
    });
    ASSERT_EQ(problem, "");
    EXPECT_TRUE(Signalled()) << "OK signals the service";

    RegDump after = DumpProductKey();
    const std::string P = "Parameters\\", G = "Groups\\" + machine + "\\";
    // Starting from the earlier dump, the comparison also fails on a value that was changed, added
    // or lost without being listed here, such as Data Source.
    RegDump expected = before;
    // A REG_DWORD is stored lowest byte first: 0x2D is 45, and the port's 4B 02 is 0x024B, or 587.
    // The explicit length keeps the zero bytes, at which a plain literal would end.
    expected[P + "Check Frequency"] = {REG_DWORD, std::string("\x2D\0\0\0", 4)};
    expected[P + "SMTPHost"] = {REG_SZ, Sz("mail.example.com")};
    expected[P + "SMTP Port"] = {REG_DWORD, std::string("\x4B\x02\0\0", 4)};
    expected[P + "SMTP Security"] = {REG_SZ, Sz("STARTTLS")};
    expected[P + "SMTP User"] = {REG_SZ, Sz("alerts")};
    expected[P + "Mail From"] = {REG_SZ, Sz("tessaly@example.com")};
    expected[P + "Mail To"] = {REG_SZ, Sz("sec@example.com")};
    expected[P + "Beep On Change"] = {REG_SZ, Sz("True")};
    expected[P + "RASAware"] = {REG_SZ, Sz("True")};
    // The flags follow the steps above: the zero in third place is the unticked removal report,
    // and the one in fifth place the ticked pop-ups.
    expected[G + "Auditors"] = {REG_BINARY, RecordBytes("\1\1\0\1\1\1", "audit@example.com", "admin")};
    const char stopped[6] = {0, 1, 1, 1, 0, 1};
    expected[G + "Operators"] = {REG_BINARY, RecordBytes(stopped, "", "ops")};
    // The stored form of the password is not compared byte for byte. It is checked for its type,
    // for not holding the plain text and for reading back right, then erased so that the rest can
    // be compared as a whole.
    ASSERT_EQ(after.count(P + "SMTP Password"), 1u);
    EXPECT_EQ(after[P + "SMTP Password"].type, (DWORD)REG_BINARY);
    EXPECT_EQ(after[P + "SMTP Password"].data.find("pw-Secret9"), std::string::npos);
    LPSTR password = ParamGetSecretAlloc(NULL, "SMTP Password");
    ASSERT_NE(password, nullptr);
    EXPECT_STREQ(password, "pw-Secret9");
    ParamFreeSecret(password);
    after.erase(P + "SMTP Password");
    EXPECT_EQ(after, expected) << "written:\n" << Describe(after) << "expected:\n" << Describe(expected);

    /* Opened again: the password is only said to be set, never shown. */
    problem = DriveDialog([&] { Open(); }, [&](HWND d) -> std::string {
        std::string shown = ControlText(d, IDC_PASSWORD), state = ControlText(d, IDC_PASSWORD_STATE);
        // Cancel is pressed before the texts are judged, so the dialog closes whichever way the
        // steps return.
        Press(d, IDCANCEL);
        if (!shown.empty())
            return "the password field holds text";
        if (state.find("A password is set") == std::string::npos)
            return "the password state says " + state;
        return "";
    });
    EXPECT_EQ(problem, "");
}

TEST_F(Applet, ApplyWritesAndKeepsTheDialogOpenCancelThenWritesNothingMore)
{
    RegDump before = DumpProductKey();
    RegDump applied;
    std::string problem = DriveDialog([&] { Open(); }, [&](HWND d) -> std::string {
        TypeInto(d, IDC_SMTPHOST, "relay.example.com");
        Press(d, IDC_APPLY);
        // Press only posts the click, so the value is polled for until Apply has been handled.
        if (!WaitUntil([&] { return ReadRaw(CFG_PARAMS_PATH, "SMTPHost").data == Sz("relay.example.com"); }, 5000))
            return "Apply did not write SMTPHost";
        if (!IsWindow(d))
            return "Apply closed the dialog";
        applied = DumpProductKey();
        // These edits come after the dump in applied, so any of them that reached the registry
        // would show in the last comparison.
        TypeInto(d, IDC_SMTPHOST, "other.example.com");
        TypeInto(d, IDC_MAILTO, "x@example.com");
        PickGroup(d, "Auditors");
        SetTicked(d, IDC_WATCHED, true);
        Press(d, IDCANCEL);
        return "";
    });
    ASSERT_EQ(problem, "");
    RegDump expected = before;
    expected["Parameters\\SMTPHost"] = {REG_SZ, Sz("relay.example.com")};
    EXPECT_EQ(applied, expected) << "Apply wrote only what changed:\n" << Describe(applied);
    EXPECT_EQ(DumpProductKey(), applied) << "Cancel wrote nothing";
}

TEST_F(Applet, CancelLeavesTheRegistryByteIdentical)
{
    RegDump before = DumpProductKey();
    std::string problem = DriveDialog([&] { Open(); }, [&](HWND d) -> std::string {
        // One change of each kind is tried: a number, the password, a tick, a group newly watched
        // and a group no longer watched.
        TypeInto(d, IDC_FREQUENCY, "99");
        TypeInto(d, IDC_PASSWORD, "never-stored");
        SetTicked(d, IDC_BEEP, true);
        PickGroup(d, "Auditors");
        SetTicked(d, IDC_WATCHED, true);
        PickGroup(d, "Operators");
        SetTicked(d, IDC_WATCHED, false);
        Press(d, IDCANCEL);
        return "";
    });
    ASSERT_EQ(problem, "");
    EXPECT_EQ(DumpProductKey(), before);
    EXPECT_FALSE(Signalled());
}

TEST_F(Applet, EachRefusedInputNamesItsFieldAndWritesNothing)
{
    // The message is only a part the box must contain. Several texts are one step past a limit:
    // 2881 after 2880, 254 characters after 253, 256 after 255, 383 after 382; the Auditors
    // address is 250 + 6 = 256 characters. Rows answered with IDNO get a question instead of a
    // refusal, and No must leave the dialog open just the same.
    struct Row {
        int control;
        std::string group, text, message;
        int answer;   /* the button that answers the box */
    } rows[] = {
        {IDC_FREQUENCY, "", "0", "Check Frequency: enter a whole number from 1 to 2880", IDOK},
        {IDC_FREQUENCY, "", "2881", "Check Frequency:", IDOK},
        {IDC_FREQUENCY, "", "ten", "Check Frequency:", IDOK},
        {IDC_SMTPPORT, "", "70000", "SMTP Port: enter a whole number from 1 to 65535", IDOK},
        {IDC_SOURCE, "", "two words", "Data Source:", IDOK},
        {IDC_MAILTO, "", "a@example.com\tRCPT TO:<x@example.net>", "Mail To: line breaks", IDOK},
        {IDC_MAILTO, "", std::string(254, 'm'), "Mail To: at most 253 characters", IDOK},
        {IDC_MAILFROM, "", "tessaly", "Mail From: \"tessaly\" has no \"@\"", IDNO},
        {IDC_PASSWORD, "", std::string(256, 'p'), "SMTP Password: at most 255 characters", IDOK},
        {IDC_GROUP_MAILTO, "Auditors", std::string(250, 'a') + "@x.org", "Mail recipients of Auditors: at most 255",
         IDOK},
        {IDC_GROUP_POPUPTO, "Auditors", std::string(383, 'p'), "Pop-up recipients of Auditors: at most 382", IDOK},
        {IDC_GROUP_MAILTO, "Operators", "auditors", "Mail recipients of Operators: \"auditors\" has no \"@\"", IDNO},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.message);
        RegDump before = DumpProductKey();
        // The event is cleared for each row, so a signal is charged to the row that caused it.
        ResetEvent(event);
        std::string seen;
        std::string problem = DriveDialog([&] { Open(); }, [&](HWND d) -> std::string {
            if (!r.group.empty()) {
                if (!PickGroup(d, r.group))
                    return r.group + " is not listed";
                // Auditors is not watched at first and gets ticked here; Operators is watched
                // already, so for it this call changes nothing.
                SetTicked(d, IDC_WATCHED, true);
            }
            TypeInto(d, r.control, r.text);
            Press(d, IDOK);
            // If no box comes, seen stays empty and the check of the message below fails. The call
            // returns after the box has gone, so the test of the dialog's window that follows is
            // made with the answer given.
            seen = AnswerMessageBox(r.answer, 5000);
            if (!IsWindow(d))
                return "the dialog closed after a refusal";
            Press(d, IDCANCEL);
            return "";
        });
        EXPECT_EQ(problem, "");
        EXPECT_NE(seen.find(r.message), std::string::npos) << "the box said: " << seen;
        EXPECT_EQ(DumpProductKey(), before);
        EXPECT_FALSE(Signalled());
    }

    /* A questioned address the user keeps is written. */
    std::string problem = DriveDialog([&] { Open(); }, [&](HWND d) -> std::string {
        TypeInto(d, IDC_MAILFROM, "tessaly");
        Press(d, IDOK);
        // No Cancel follows here: after Yes the dialog has to save and close by itself, and
        // DriveDialog reports it if it stays open.
        if (AnswerMessageBox(IDYES, 5000).empty())
            return "no question";
        return "";
    });
    EXPECT_EQ(problem, "");
    EXPECT_EQ(ReadRaw(CFG_PARAMS_PATH, "Mail From").data, Sz("tessaly"));
}

TEST_F(Applet, AUserWhoMayNotWriteTheSettingsIsToldSoAndNothingIsWritten)
{
    // Only Parameters is made read-only, while the steps also change a group, whose record lies
    // under Groups. The unchanged dump thus shows that the refusal leaves no half of the settings
    // written.
    ASSERT_TRUE(SetKeyReadOnly(CFG_PARAMS_PATH, true));
    RegDump before = DumpProductKey();
    std::string seen;
    std::string problem = DriveDialog([&] { Open(); }, [&](HWND d) -> std::string {
        TypeInto(d, IDC_SMTPHOST, "relay.example.com");
        PickGroup(d, "Auditors");
        SetTicked(d, IDC_WATCHED, true);
        Press(d, IDOK);
        seen = AnswerMessageBox(IDOK, 5000);
        if (!IsWindow(d))
            return "the dialog closed";
        Press(d, IDCANCEL);
        return "";
    });
    EXPECT_EQ(problem, "");
    EXPECT_NE(seen.find("You may not change the settings of Tessaly"), std::string::npos) << seen;
    EXPECT_EQ(DumpProductKey(), before);
    EXPECT_FALSE(Signalled());
}

TEST_F(Applet, ControlExeLoadsTheAppletAndOpensItsDialog)
{
    RegDump before = DumpProductKey();
    std::string line = "C:\\windows\\system32\\control.exe \"" + HostPath(TSLY_CPL_PATH) + "\"";
    STARTUPINFOA si;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    ASSERT_TRUE(CreateProcessA(NULL, &line[0], NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) << GetLastError();
    // The dialog belongs to another process, so it is looked for by that process's id, and
    // DriveDialog, which searches its own process, is not used.
    HWND dialog = FindAppletDialog(15000, pi.dwProcessId);
    EXPECT_NE(dialog, nullptr) << "control.exe showed the applet's dialog";
    if (dialog) {
        // The label must name the machine set up by the fixture, which shows that the applet read
        // the same settings inside control.exe.
        EXPECT_NE(ControlText(dialog, IDC_GROUPS_LABEL).find(machine), std::string::npos);
        Press(dialog, IDCANCEL);
    }
    DWORD code = 1;
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 15000), (DWORD)WAIT_OBJECT_0) << "control.exe ended";
    GetExitCodeProcess(pi.hProcess, &code);
    // Still running after the wait means that it hangs; it is ended so that it does not outlive
    // the test. A process that ended by itself keeps its own exit code and is left alone.
    if (code == STILL_ACTIVE)
        TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    EXPECT_EQ(DumpProductKey(), before);
}
