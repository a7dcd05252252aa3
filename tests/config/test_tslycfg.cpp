/* tslycfg.exe, run as an administrator's script runs it: a table of
 * commands good and bad with their exit codes, output and effect on the
 * registry; the password kept only as a data-protection blob; and an
 * export imported into a fresh product key giving the same values. */
#include <gtest/gtest.h>

#include "cfgutil.h"
#include "monitor/monitor.h"
#include "netdir.h"
#include "params/params.h"
#include "testutil.h"

namespace {

// Builds command lines for tslycfg.exe, runs them as child processes and judges them by exit code,
// captured output, registry contents and the configuration event. The fixture gives each test an
// empty product key and its own Data Source machine, and holds the event a running service would
// wait on. No service is started here, so a signal stays to be seen and a stopped group's record
// stays in the registry. Tests of refused commands dump the product key before and after, to show
// that nothing was written.
std::string Tslycfg(const std::string &args)
{
    return "\"" + std::string(TSLYCFG_PATH) + "\" " + args;
}

/* A fresh product key, a Data Source machine of the stand-in directory with
 * a local and a global group, and the configuration event to see signals. */
class Tslycfg_ : public ::testing::Test {
protected:
    std::string machine;
    // NULL until SetUp has made it, so TearDown can tell whether there is a handle to close after
    // an early failure.
    HANDLE event = NULL;
    void SetUp() override
    {
        DeleteRegTree(CFG_PRODUCT_PATH);
        machine = ScratchName("CFGM");
        ASSERT_EQ(NetDirCreateMachine(NetDirWide(machine)), ERROR_SUCCESS);
        ASSERT_EQ(NetDirCreateGroup(NetDirWide(machine), NETDIR_LOCAL, L"Auditors"), ERROR_SUCCESS);
        ASSERT_EQ(NetDirCreateGroup(NetDirWide(machine), NETDIR_GLOBAL, L"Domain Admins"), ERROR_SUCCESS);
        event = MonitorConfigEventCreate();
        ASSERT_NE(event, nullptr);
        // Drops a signal that may be left from earlier use of the event, which would otherwise
        // count as one from the first command.
        ResetEvent(event);
    }
    void TearDown() override
    {
        // A failed assertion can end the locked-key test while a key is still read-only. Write
        // access is given back first so that the deletion of the product key below can succeed.
        SetKeyReadOnly(CFG_PARAMS_PATH, false);
        SetKeyReadOnly(Key(), false);
        if (event)
            CloseHandle(event);
        NetDirDeleteMachine(NetDirWide(machine));
        DeleteRegTree(CFG_PRODUCT_PATH);
    }
    // Asking uses the signal up, since the event resets itself when a wait succeeds: a second call
    // gives false until another command signals. The zero timeout means it never blocks, which is
    // enough because the command has already exited.
    bool Signalled() { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }
    // Where records for the fixture's machine lie: a subkey of the groups key named after the
    // machine, without leading backslashes.
    std::string Key() { return std::string(CFG_GROUPS_PATH) + "\\" + machine; }
};

// One command with its standard input and expected results. An empty key skips the registry check,
// so type and data then mean nothing.
struct Row {
    std::string args, input;
    DWORD code;
    std::string out, err;       /* texts the output must hold ("" : no check) */
    std::string key, value;     /* a value the command must leave as below */
    DWORD type;                 /* REG_NONE: the value must be missing */
    std::string data;
};

// The flags a plain watch command stores, in record order: monitored, report added, report
// removed, event log, mail, pop-up. Everything is on except the pop-up.
const char ON[6] = {1, 1, 1, 1, 1, 0};

} // namespace

// Runs the rows in order against one product key that is not reset between them, so a row may
// depend on what earlier ones left. A refused row names the value stored before it: after 45 is
// set, the attempt to set 0 must still find 45. Moving or removing a row can therefore break later
// ones.
TEST_F(Tslycfg_, CommandsGoodAndBadGiveTheirExitCodeOutputAndValues)
{
    const std::string P = CFG_PARAMS_PATH, M = "--source " + machine;
    // The flags after "--removed no" together with both recipient options: byte 2 goes to 0, and
    // naming pop-up recipients turns byte 5 on. Unwatching then changes byte 0 alone and keeps the
    // rest.
    const char changed[6] = {1, 1, 0, 1, 1, 1}, stopped[6] = {0, 1, 0, 1, 1, 1};
    // Both are too long for their fields. With "@x" added the mail text has 256 characters against
    // a limit of 253, and the pop-up text is one over its limit of 382.
    std::string longMail(254, 'm'), longPopup(383, 'p');
    // Numbers are compared as four little-endian bytes: 2880 is 0x0B40, stored as 40 0B 00 00, and
    // 587 is 0x024B, stored as 4B 02 00 00. The explicit length 4 is needed because a string built
    // from the bare literal would end at the first zero byte. Setting Data Source to "" leaves an
    // empty REG_SZ, whereas clear removes the value, which reads back as REG_NONE.
    const Row rows[] = {
        {"help", "", 0, "Usage: tslycfg", "", "", "", 0, ""},
        {"", "", 1, "", "no command given", "", "", 0, ""},
        {"frobnicate", "", 1, "", "unknown command \"frobnicate\"", "", "", 0, ""},
        {"set \"Check Frequency\" 45", "", 0, "Check Frequency=45", "", P, "Check Frequency", REG_DWORD,
         std::string("\x2D\0\0\0", 4)},
        {"set \"Check Frequency\" 0", "", 1, "", "Check Frequency: enter a whole number from 1 to 2880", P,
         "Check Frequency", REG_DWORD, std::string("\x2D\0\0\0", 4)},
        {"set \"Check Frequency\" 2881", "", 1, "", "Check Frequency:", "", "", 0, ""},
        {"set \"Check Frequency\" 12a", "", 1, "", "Check Frequency:", "", "", 0, ""},
        {"set \"check frequency\" 2880", "", 0, "", "", P, "Check Frequency", REG_DWORD,
         std::string("\x40\x0B\0\0", 4)},
        {"set \"Check Frequency\"", "", 1, "", "wrong arguments for set", "", "", 0, ""},
        {"set \"Beep On Change\" yes", "", 0, "", "", P, "Beep On Change", REG_SZ, Sz("True")},
        {"set RASAware off", "", 0, "", "", P, "RASAware", REG_SZ, Sz("False")},
        {"set RASAware maybe", "", 1, "", "RASAware: enter True or False", P, "RASAware", REG_SZ, Sz("False")},
        {"set \"Data Source\" SERVER1", "", 0, "", "", P, "Data Source", REG_SZ, Sz("\\\\SERVER1")},
        {"set \"Data Source\" \"two words\"", "", 1, "", "Data Source:", P, "Data Source", REG_SZ,
         Sz("\\\\SERVER1")},
        {"set \"Data Source\" \"\"", "", 0, "", "", P, "Data Source", REG_SZ, Sz("")},
        {"set \"Mail From\" tessaly@example.com", "", 0, "", "", P, "Mail From", REG_SZ, Sz("tessaly@example.com")},
        {"set \"Mail From\" tessaly", "", 1, "", "Mail From: \"tessaly\" has no \"@\"", P, "Mail From", REG_SZ,
         Sz("tessaly@example.com")},
        {"set \"Mail From\" tessaly --force", "", 0, "", "", P, "Mail From", REG_SZ, Sz("tessaly")},
        {"set \"Mail To\" \"a@example.com\r\nRCPT TO:<x@example.net>\"", "", 1, "",
         "Mail To: line breaks and other control characters are not allowed", P, "Mail To", REG_NONE, ""},
        {"set \"Mail To\" " + longMail + "@x", "", 1, "", "Mail To: at most 253 characters", P, "Mail To",
         REG_NONE, ""},
        {"set \"Mail To\" \"sec@example.com; ops@example.com\"", "", 0, "", "", P, "Mail To", REG_SZ,
         Sz("sec@example.com; ops@example.com")},
        {"set SMTPHost mail.example.com", "", 0, "", "", P, "SMTPHost", REG_SZ, Sz("mail.example.com")},
        {"set \"SMTP Port\" 587", "", 0, "", "", P, "SMTP Port", REG_DWORD, std::string("\x4B\x02\0\0", 4)},
        {"set \"SMTP Port\" 65536", "", 1, "", "SMTP Port: enter a whole number from 1 to 65535", "", "", 0, ""},
        {"set \"SMTP Security\" starttls", "", 0, "", "", P, "SMTP Security", REG_SZ, Sz("STARTTLS")},
        {"set \"SMTP Security\" SSL", "", 1, "", "SMTP Security: enter one of None, STARTTLS, TLS", P,
         "SMTP Security", REG_SZ, Sz("STARTTLS")},
        {"set \"SMTP User\" alerts", "", 0, "", "", P, "SMTP User", REG_SZ, Sz("alerts")},
        {"set \"SMTP Password\" hunter2", "", 1, "", "never taken from the command line", P, "SMTP Password",
         REG_NONE, ""},
        {"password", "", 1, "", "SMTP Password: no password was given", P, "SMTP Password", REG_NONE, ""},
        {"set Nothing 1", "", 1, "", "\"Nothing\" is no setting", "", "", 0, ""},
        {"clear \"Mail From\"", "", 0, "Mail From cleared", "", P, "Mail From", REG_NONE, ""},
        {"clear Nothing", "", 1, "", "\"Nothing\" is no setting", "", "", 0, ""},
        {"watch Auditors " + M, "", 0, "Watching " + machine + "\\Auditors", "", Key(), "Auditors", REG_BINARY,
         RecordBytes(ON, "", "")},
        {"watch Auditors " + M + " --popup-to admin --mail-to sec@example.com --removed no", "", 0, "", "",
         Key(), "Auditors", REG_BINARY, RecordBytes(changed, "sec@example.com", "admin")},
        {"watch Auditors " + M + " --mail-to bob", "", 1, "", "Mail recipients of Auditors: \"bob\" has no \"@\"",
         Key(), "Auditors", REG_BINARY, RecordBytes(changed, "sec@example.com", "admin")},
        {"watch Auditors " + M + " --popup-to " + longPopup, "", 1, "",
         "Pop-up recipients of Auditors: at most 382 characters", Key(), "Auditors", REG_BINARY,
         RecordBytes(changed, "sec@example.com", "admin")},
        {"watch Auditors " + M + " --eventlog perhaps", "", 1, "", "--eventlog: enter yes or no", "", "", 0, ""},
        {"watch Auditors " + M + " --bogus x", "", 1, "", "unknown option --bogus", "", "", 0, ""},
        {"watch Nobody " + M, "", 1, "", "has no group named \"Nobody\"", Key(), "Nobody", REG_NONE, ""},
        {"watch \"Bad[Name\" " + M + " --force", "", 1, "", "is not a valid group name", "", "", 0, ""},
        {"watch \"Domain Admins\" " + M + " --mail no", "", 0, "", "", Key(), "Domain Admins", REG_BINARY,
         RecordBytes("\1\1\1\1\0\0", "", "")},
        {"unwatch Auditors " + M, "", 0, "Stopped watching", "", Key(), "Auditors", REG_BINARY,
         RecordBytes(stopped, "sec@example.com", "admin")},
        {"unwatch Ghost " + M, "", 1, "", "is not watched", Key(), "Ghost", REG_NONE, ""},
        {"groups " + M, "", 0, "Domain Admins", "", "", "", 0, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE("tslycfg " + r.args);
        RegDump before = DumpProductKey();
        // Each row starts unsignalled, because a successful row that is no change, such as help,
        // does not use up the event.
        ResetEvent(event);
        Captured c = RunCaptured(Tslycfg(r.args), r.input);
        EXPECT_EQ(c.code, r.code) << c.out << c.err;
        if (!r.out.empty()) {
            EXPECT_NE(c.out.find(r.out), std::string::npos) << c.out;
        }
        if (!r.err.empty()) {
            EXPECT_NE(c.err.find(r.err), std::string::npos) << c.err;
        }
        // Standard error must be empty on success and must carry the program's prefix on failure,
        // so a script can rely on either the code or the stream.
        if (r.code == 0) {
            EXPECT_TRUE(c.err.empty()) << c.err;
        } else {
            EXPECT_NE(c.err.find("tslycfg: "), std::string::npos) << "a message on standard error";
            EXPECT_EQ(DumpProductKey(), before) << "a refused command wrote nothing";
            EXPECT_FALSE(Signalled()) << "a refused command signals nothing";
        }
        // rfind with position 0 matches only at the start, making this a prefix test. The trailing
        // space demands the whole command word. The password command is not in the list, as its
        // one row here is refused.
        bool change = r.args.rfind("set ", 0) == 0 || r.args.rfind("clear ", 0) == 0 ||
                      r.args.rfind("watch ", 0) == 0 || r.args.rfind("unwatch ", 0) == 0;
        if (r.code == 0 && change) {
            EXPECT_TRUE(Signalled()) << "every change signals the service";
        }
        if (!r.key.empty()) {
            RegValue v = ReadRaw(r.key, r.value);
            EXPECT_EQ(v.type, r.type) << r.value;
            // For a value that must be missing, the REG_NONE type checked above is the whole test
            // and there are no bytes to compare.
            if (r.type != REG_NONE) {
                EXPECT_EQ(v.data, r.data) << r.value;
            }
        }
    }
    /* The groups listing marks each group as the records say. */
    Captured g = RunCaptured(Tslycfg("groups " + M));
    EXPECT_NE(g.out.find("local   Auditors"), std::string::npos) << g.out;
    // Auditors was unwatched by the rows, so its record is still there with a zero first byte.
    // With no service to delete it, the listing shows it as stopping.
    EXPECT_NE(g.out.find("stopping"), std::string::npos) << g.out;
    EXPECT_NE(g.out.find("global  Domain Admins"), std::string::npos) << g.out;
}

// Feeds the password through standard input, the one way the command accepts it, and looks for it
// in the stored bytes and in the output of later commands. Reading it back through the params
// module shows that the blob still yields the exact text, with its space and capitals but without
// the line end.
TEST_F(Tslycfg_, ThePasswordIsKeptOnlyAsABlobAndNeverShown)
{
    const std::string secret = "s3cret-Pass word";
    Captured c = RunCaptured(Tslycfg("password"), secret + "\r\n");
    ASSERT_EQ(c.code, 0u) << c.err;
    EXPECT_TRUE(Signalled());
    RegValue stored = ReadRaw(CFG_PARAMS_PATH, "SMTP Password");
    EXPECT_EQ(stored.type, (DWORD)REG_BINARY);
    // Searching for the first six characters alone also catches a password stored only in part.
    EXPECT_EQ(stored.data.find("s3cret"), std::string::npos) << "no clear text";
    std::string wide;
    // Puts a zero byte after each character, which is how UTF-16LE stores ASCII text: "s3" becomes
    // 73 00 33 00.
    for (char ch : std::string("s3cret"))
        wide += std::string(1, ch) + '\0';
    EXPECT_EQ(stored.data.find(wide), std::string::npos) << "no clear text in UTF-16 either";
    LPSTR back = ParamGetSecretAlloc(NULL, "SMTP Password");
    ASSERT_NE(back, nullptr) << GetLastError();
    EXPECT_EQ(std::string(back), secret) << "the line end is not part of it";
    ParamFreeSecret(back);

    // CON is the console device, so this export writes no file on disk that would need deleting.
    for (const char *args : {"show", "export CON"}) {
        Captured shown = RunCaptured(Tslycfg(args));
        EXPECT_EQ(shown.out.find("s3cret"), std::string::npos) << args;
        EXPECT_EQ(shown.err.find("s3cret"), std::string::npos) << args;
        if (std::string(args) == "show") {
            EXPECT_NE(shown.out.find("; SMTP Password: set"), std::string::npos) << shown.out;
        }
    }
    Captured cleared = RunCaptured(Tslycfg("clear \"SMTP Password\""));
    EXPECT_EQ(cleared.code, 0u);
    EXPECT_EQ(ReadRaw(CFG_PARAMS_PATH, "SMTP Password").type, (DWORD)REG_NONE);
    // 300 characters exceed the limit of 255. The value was cleared just before, so finding it
    // still missing shows that no shortened password was stored.
    Captured tooLong = RunCaptured(Tslycfg("password"), std::string(300, 'x') + "\n");
    EXPECT_EQ(tooLong.code, 1u);
    EXPECT_NE(tooLong.err.find("at most 255"), std::string::npos) << tooLong.err;
    EXPECT_EQ(ReadRaw(CFG_PARAMS_PATH, "SMTP Password").type, (DWORD)REG_NONE);
}

// Compares whole dumps of the product key from before the export and after an import into an empty
// key. A second import, over a key that has gained other values, then shows that importing
// replaces the configuration instead of merging into it, with the password as the exception.
TEST_F(Tslycfg_, AnExportImportedIntoAFreshKeyGivesIdenticalValues)
{
    const std::string M = "--source " + machine;
    const char *setup[] = {
        "set \"Check Frequency\" 90", "set \"Beep On Change\" true", "set RASAware no",
        "set SMTPHost mail.example.com", "set \"SMTP Port\" 465", "set \"SMTP Security\" TLS",
        "set \"SMTP User\" alerts", "set \"Mail From\" tessaly@example.com",
        "set \"Mail To\" \"sec@example.com, ops@example.com\"",
    };
    for (const char *args : setup)
        ASSERT_EQ(RunCaptured(Tslycfg(args)).code, 0u) << args;
    ASSERT_EQ(RunCaptured(Tslycfg("password"), "pw-123\n").code, 0u);
    // No Data Source is set and no --source given, so this record goes directly under the groups
    // key, while those below go under the machine's subkey. The export has to keep the two places
    // apart.
    ASSERT_EQ(RunCaptured(Tslycfg("watch Administrators --force --popup-to \"admin ops\"")).code, 0u);
    ASSERT_EQ(RunCaptured(Tslycfg("watch Auditors " + M + " --mail-to audit@example.com --added no")).code, 0u);
    ASSERT_EQ(RunCaptured(Tslycfg("watch \"Domain Admins\" " + M)).code, 0u);
    // Leaves a record whose first byte is zero, so the comparison also covers a group that is
    // being stopped.
    ASSERT_EQ(RunCaptured(Tslycfg("unwatch \"Domain Admins\" " + M)).code, 0u);

    std::string file = HostPath(ScratchName("/tmp/tslycfg-export") + ".txt");
    Captured exported = RunCaptured(Tslycfg("export \"" + file + "\""));
    ASSERT_EQ(exported.code, 0u) << exported.err;
    std::string text = ReadWholeFile(file);
    EXPECT_EQ(text.find("pw-123"), std::string::npos) << "the password never leaves the machine";
    RegDump original = DumpProductKey();
    // The export leaves the password out, so the imported key cannot have it and the expected dump
    // must not either.
    original.erase("Parameters\\SMTP Password");

    DeleteRegTree(CFG_PRODUCT_PATH);
    // The setup commands have signalled already; without the reset, the check after the import
    // would pass on one of their signals.
    ResetEvent(event);
    Captured imported = RunCaptured(Tslycfg("import \"" + file + "\""));
    ASSERT_EQ(imported.code, 0u) << imported.err;
    EXPECT_TRUE(Signalled());
    EXPECT_EQ(DumpProductKey(), original) << "after:\n" << Describe(DumpProductKey()) << "before:\n"
                                          << Describe(original);

    /* What the file leaves out goes: a setting is cleared, a watched group
     * is stopped (first byte zero), the password stays. */
    ASSERT_EQ(RunCaptured(Tslycfg("set \"Data Source\" ELSEWHERE")).code, 0u);
    // Data Source now names ELSEWHERE, so "--source ." is needed to place the record under the
    // groups key itself, where Groups\Extra is looked up below.
    ASSERT_EQ(RunCaptured(Tslycfg("watch Extra --force --source .")).code, 0u);
    ASSERT_EQ(RunCaptured(Tslycfg("password"), "kept\n").code, 0u);
    ASSERT_EQ(RunCaptured(Tslycfg("import \"" + file + "\"")).code, 0u);
    RegDump again = DumpProductKey();
    EXPECT_EQ(again.count("Parameters\\Data Source"), 0u);
    // Must be an ASSERT: indexing a missing name would insert an empty entry, and the first byte
    // of its empty data would read as zero and pass the next check.
    ASSERT_EQ(again.count("Groups\\Extra"), 1u);
    EXPECT_EQ(again["Groups\\Extra"].data[0], '\0');
    EXPECT_EQ(again.count("Parameters\\SMTP Password"), 1u);
    DeleteFileA(file.c_str());
}

// Imports files with one fault each and expects the whole file to be refused. Several have good
// lines before the bad one, as with the SMTPHost line ahead of a Check Frequency of 0, so an
// import that wrote while it read would show up in the dump.
TEST_F(Tslycfg_, AnImportWithABadLineWritesNothingAndNamesTheLine)
{
    ASSERT_EQ(RunCaptured(Tslycfg("set \"Check Frequency\" 30")).code, 0u);
    // The err text is searched for within standard error, so it may be just a part of the message.
    // Line numbers count from 1 and include section headers. Files with CRLF and with bare LF both
    // occur. The last text is given an explicit length because it holds a zero byte, where a plain
    // literal would be cut off.
    struct Bad {
        std::string text, err;
    } files[] = {
        {"[Settings]\r\nSMTPHost=a.example.com\r\nCheck Frequency=0\r\n", "line 3: Check Frequency:"},
        {"[Settings]\r\nSMTP Password=plain\r\n", "line 2: SMTP Password is never taken from a file"},
        {"[Settings]\r\nColour=blue\r\n", "line 2: \"Colour\" is no setting"},
        {"SMTPHost=a.example.com\r\n", "line 1: \"SMTPHost\" comes before any [section]"},
        {"[Settings]\n[Group Auditors]\nMail Recipients=auditors\n", "Mail recipients of Auditors: \"auditors\""},
        {"[Group A]\nPop-up Recipients=" + std::string(383, 'p') + "\n", "line 2: Pop-up recipients of A"},
        {"[Group A]\nWatched=sometimes\n", "line 2: Watched of A: enter Yes or No"},
        {"[Group A]\n[Group a]\n", "the group a is given twice"},
        {"[Group A|B]\n", "line 1: Group: \"A|B\" is not a valid group name"},
        {"[Elsewhere]\n", "line 1: \"[Elsewhere]\" is no section"},
        {"[Settings]\nMail To=a@b.example\nnonsense\n", "line 3: expected NAME=VALUE"},
        {std::string("[Settings]\nMail To=a@b\0c\n", 26), "zero byte"},
    };
    for (const Bad &b : files) {
        SCOPED_TRACE(b.err);
        std::string file = ScratchName("C:\\windows\\temp\\tslycfg-bad") + ".txt";
        ASSERT_TRUE(WriteWholeFile(file, b.text));
        // Holds at least the Check Frequency of 30 set above, so the comparison would also notice
        // an import that cleared old settings before finding the bad line.
        RegDump before = DumpProductKey();
        ResetEvent(event);
        Captured c = RunCaptured(Tslycfg("import " + file));
        EXPECT_EQ(c.code, 1u) << c.out;
        EXPECT_NE(c.err.find(b.err), std::string::npos) << c.err;
        EXPECT_EQ(DumpProductKey(), before);
        EXPECT_FALSE(Signalled());
        DeleteFileA(file.c_str());
    }
    Captured missing = RunCaptured(Tslycfg("import C:\\windows\\temp\\no-such-file.txt"));
    EXPECT_EQ(missing.code, 1u);
    EXPECT_NE(missing.err.find("no-such-file.txt"), std::string::npos) << missing.err;
}

// Locks a key, runs a command that would write to it, and expects exit code 2, which sets missing
// rights apart from the 1 given for bad input. The message must name the locked key in full. The
// groups key is locked through the machine's subkey, so watch is refused separately from the
// settings.
TEST_F(Tslycfg_, AUserWhoMayNotWriteTheKeysIsToldSoAndNothingIsWritten)
{
    // Stores a value first, so the refused set has something to overwrite and the dump would show
    // it.
    ASSERT_EQ(RunCaptured(Tslycfg("set SMTPHost mail.example.com")).code, 0u);
    struct {
        std::string locked, args;
    } rows[] = {
        {CFG_PARAMS_PATH, "set SMTPHost relay.example.com"},
        {CFG_PARAMS_PATH, "password"},
        {Key(), "watch Auditors --source " + machine},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.args);
        ASSERT_TRUE(SetKeyReadOnly(r.locked, true));
        RegDump before = DumpProductKey();
        ResetEvent(event);
        // The same input goes to each command, but it is there for the password row, which without
        // it would be refused with code 1 for an empty password.
        Captured c = RunCaptured(Tslycfg(r.args), "pw\n");
        EXPECT_EQ(c.code, 2u);
        EXPECT_NE(c.err.find("You may not change the settings of Tessaly"), std::string::npos) << c.err;
        EXPECT_NE(c.err.find("HKEY_LOCAL_MACHINE\\" + r.locked), std::string::npos) << c.err;
        EXPECT_EQ(DumpProductKey(), before);
        EXPECT_FALSE(Signalled());
        // Unlocked before the next row, so that each refusal comes from the key named in its own
        // row.
        ASSERT_TRUE(SetKeyReadOnly(r.locked, false));
    }
}
