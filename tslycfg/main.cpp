/*
 * tslycfg: the console editor of Tessaly's configuration, for scripts,
 * servers without a desktop and configuring many machines alike. Every
 * change is checked whole before anything is written, and signals the
 * running service afterwards. See Usage below and the README.
 */
#include "tslycfg.h"
#include "params/params.h"

// Runs one command per call: main finds it in a table, CfgParse sorts the remaining words into a
// CfgArgs, and the command's function does the work and returns the exit code. Each function first
// lets CfgExpect refuse options that do not belong to it. Those that change a setting or group
// then check the input, test access with CfgAccess, write, and call CfgSignal, so that bad input
// ends the command before a write; import leaves these steps to CfgImport. Commands that take
// --source get their groups key and machine name from CfgResolveSource.
static const char Usage[] =
    "Usage: tslycfg COMMAND [ARGUMENTS] [OPTIONS]\r\n"
    "\r\n"
    "  show [--source MACHINE]       the settings and the watched groups\r\n"
    "  groups [--source MACHINE]     the machine's local and global groups, watched or not\r\n"
    "  set NAME VALUE [--force]      set a setting (NAME as show prints it)\r\n"
    "  clear NAME                    remove a setting: the service uses its default\r\n"
    "  password                      set the SMTP password, read from standard input\r\n"
    "                                (at the console: asked twice, not echoed)\r\n"
    "  watch GROUP [GROUP OPTIONS]   watch a group, or change how it is watched\r\n"
    "  unwatch GROUP [--source MACHINE]  stop watching a group\r\n"
    "  export FILE                   write the whole configuration to a text file\r\n"
    "  import FILE [--force]         make the configuration that of the file\r\n"
    "                                (the SMTP password is kept as it is)\r\n"
    "\r\n"
    "Group options:\r\n"
    "  --source MACHINE    the groups of that Data Source machine (\".\": this machine);\r\n"
    "                      without it, the machine the service watches\r\n"
    "  --added yes|no      alert when members are added (new groups: yes)\r\n"
    "  --removed yes|no    alert when members are removed (yes)\r\n"
    "  --eventlog yes|no   warn in the event log (yes)\r\n"
    "  --mail yes|no       send mail (yes)\r\n"
    "  --popup yes|no      send network pop-ups (yes when --popup-to is given)\r\n"
    "  --mail-to LIST      the group's mail recipients (\"\": the Mail To setting)\r\n"
    "  --popup-to LIST     the group's pop-up recipients\r\n"
    "  --force             keep a mail address without \"@\"; watch a group the\r\n"
    "                      machine does not list\r\n"
    "\r\n"
    "Exit code 0 on success, 1 for bad input (nothing was written), 2 when the\r\n"
    "system refused a read or a write.\r\n";

// The words of one command line. The pointers lead into argv and are not copies. NULL means an
// option was not given, which differs from "", an option given with an empty value.
typedef struct CfgArgs {
    LPCSTR Positional[3];
    int PositionalCount;
    LPCSTR Source;                     /* NULL: the watched machine */
    // Indexed like the flag bytes of GroupSettings; slot 0, monitored, has no option and stays
    // NULL.
    LPCSTR Flag[6];                    /* yes/no texts for the record's flags */
    LPCSTR MailTo, PopupTo;
    BOOL Force;
} CfgArgs;

/* Options that take a value, by the record flag they set (0 is not one). */
static const struct {
    LPCSTR Option;
    // Row f - 1 must hold flag f, because CfgWatch finds the option's name for its error that way.
    int Flag;
} CfgFlagOptions[] = {{"--added", 1}, {"--removed", 2}, {"--eventlog", 3}, {"--mail", 4}, {"--popup", 5}};

// Sorts the words after the command into args; FALSE after saying why. Whether the command takes
// them is left to CfgExpect. An option given twice keeps its last value.
static BOOL CfgParse(int argc, char **argv, CfgArgs *args)
{
    ZeroMemory(args, sizeof *args);
    // argv[0] is the program and argv[1] the command.
    for (int i = 2; i < argc; i++) {
        LPCSTR a = argv[i];
        BOOL known = FALSE;
        if (lstrcmpA(a, "--force") == 0) {
            args->Force = known = TRUE;
            continue;
        }
        if (a[0] == '-' && a[1] == '-') {
            if (i + 1 >= argc) {
                CfgError("%s needs a value.", a);
                return FALSE;
            }
            // Every option but --force takes the next word whatever it looks like: "--mail-to
            // --force" makes "--force" the recipient list and does not set Force.
            LPCSTR v = argv[++i];
            if (lstrcmpA(a, "--source") == 0)
                args->Source = v, known = TRUE;
            else if (lstrcmpA(a, "--mail-to") == 0)
                args->MailTo = v, known = TRUE;
            else if (lstrcmpA(a, "--popup-to") == 0)
                args->PopupTo = v, known = TRUE;
            for (int f = 0; !known && f < 5; f++)
                if (lstrcmpA(a, CfgFlagOptions[f].Option) == 0)
                    args->Flag[CfgFlagOptions[f].Flag] = v, known = TRUE;
            if (!known) {
                CfgError("unknown option %s (tslycfg help lists them).", a);
                return FALSE;
            }
            continue;
        }
        // No command takes more than two positional words; the third slot lets CfgExpect report a
        // surplus one under the command's name.
        if (args->PositionalCount == 3) {
            CfgError("too many arguments (tslycfg help shows the commands).");
            return FALSE;
        }
        args->Positional[args->PositionalCount++] = a;
    }
    return TRUE;
}

/* Refuses options the command does not take, and a wrong argument count. */
static BOOL CfgExpect(const CfgArgs *args, int positionals, BOOL source, BOOL group, BOOL force,
                      LPCSTR command)
{
    // The pointers are tested, not the texts, so --mail-to "" counts as a group option too.
    BOOL groupGiven = args->MailTo || args->PopupTo;
    for (int f = 1; f < 6; f++)
        groupGiven = groupGiven || args->Flag[f];
    if (args->PositionalCount != positionals || (args->Source && !source) || (groupGiven && !group) ||
        (args->Force && !force)) {
        CfgError("wrong arguments for %s (tslycfg help shows the commands).", command);
        return FALSE;
    }
    return TRUE;
}

/* The watched-groups key and the machine of --source or of the Data Source
 * setting; machine is "" for this machine. FALSE after saying why. */
static BOOL CfgResolveSource(LPCSTR source, LPSTR key, LPSTR machine)
{
    char normal[CONFIG_TEXT_SIZE], message[CONFIG_MESSAGE_SIZE];
    // Three cases: no --source takes the stored Data Source, empty when unset; "." means this
    // machine; anything else must pass the same check as the Data Source setting.
    if (!source)
        ParamGetString(NULL, CONFIG_DATA_SOURCE, normal, 208, "");
    else if (lstrcmpA(source, ".") == 0)
        normal[0] = '\0';
    else if (!ConfigCheckSetting(ConfigFindSetting(CONFIG_DATA_SOURCE), source, normal, message)) {
        // The message begins with the setting's name and ": ", which is cut off so that the error
        // speaks of --source instead.
        CfgError("--source: %s", message + lstrlenA(CONFIG_DATA_SOURCE ": "));
        return FALSE;
    }
    ConfigGroupsKey(normal, key);
    // The key is built from the name with its backslashes, the machine without them: "\\\\SRV" in
    // C notation leaves "SRV".
    LPCSTR name = normal;
    while (*name == '\\')
        name++;
    lstrcpyA(machine, name);
    return TRUE;
}

// The name to show to the user: the machine itself, or this computer's name when it is "". The
// latter lies in a static buffer that the next such call fills again.
static LPCSTR CfgMachineName(LPCSTR machine)
{
    static char computer[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = sizeof computer;
    if (*machine)
        return machine;
    if (!GetComputerNameA(computer, &size))
        lstrcpyA(computer, "this machine");
    return computer;
}

// Reports the thread's last error under the given heading. The result is always TSLYCFG_FAILED, so
// a caller can return the call itself.
static int CfgSystemFailure(LPCSTR what)
{
    char reason[256];
    CfgError("%s: %s", what, ConfigErrorText(GetLastError(), reason, sizeof reason));
    return TSLYCFG_FAILED;
}

/* Saying after a change that the service has been told (or will read it at
 * its start). */
static void CfgSignal(void)
{
    // Only a note: the change is already stored, so the command still succeeds.
    if (!ConfigSignalService())
        CfgError("note: the service could not be signalled; it reads the change when it starts.");
}

// Tests access before a write and says why it is refused. NULL is passed for the settings, a
// groups key for a change to a group.
static BOOL CfgAccess(LPCSTR groupsKey)
{
    char message[CONFIG_MESSAGE_SIZE];
    if (ConfigCheckAccess(groupsKey, message))
        return TRUE;
    CfgError("%s", message);
    return FALSE;
}

// Without --source the key stays unset and CfgDescribe gets NULL; CfgResolveSource runs only when
// the option is there.
static int CfgShow(const CfgArgs *args)
{
    char key[CONFIG_KEY_SIZE], machine[CONFIG_TEXT_SIZE];
    CfgText text = {NULL, 0, 0, FALSE};
    if (!CfgExpect(args, 0, TRUE, FALSE, FALSE, "show") ||
        (args->Source && !CfgResolveSource(args->Source, key, machine)))
        return TSLYCFG_REFUSED;
    BOOL ok = CfgDescribe(&text, args->Source ? key : NULL);
    if (ok)
        CfgWriteOut(text.Data, text.Used);
    CfgTextFree(&text);
    return ok ? TSLYCFG_OK : CfgSystemFailure("reading the configuration");
}

// Each entry is one character for the kind of group followed by the name, hence entry + 1; an
// empty entry ends the list. The comparison ignores case, and a NULL list holds nothing.
static BOOL CfgListed(LPCSTR list, LPCSTR group)
{
    for (LPCSTR entry = list; list && *entry; entry += lstrlenA(entry) + 1)
        if (lstrcmpiA(entry + 1, group) == 0)
            return TRUE;
    return FALSE;
}

static int CfgGroups(const CfgArgs *args)
{
    char key[CONFIG_KEY_SIZE], machine[CONFIG_TEXT_SIZE];
    if (!CfgExpect(args, 0, TRUE, FALSE, FALSE, "groups") || !CfgResolveSource(args->Source, key, machine))
        return TSLYCFG_REFUSED;
    LPSTR list = ConfigListMachineGroups(machine);
    if (!list)
        return CfgSystemFailure("listing the groups");
    CfgSay("Groups of %s:", CfgMachineName(machine));
    for (LPCSTR entry = list; *entry; entry += lstrlenA(entry) + 1) {
        GroupSettings record;
        // Three states result: no record is "not watched", a record with monitored set is
        // "watched", and one with monitored at 0 is "stopping", its removal being left to the
        // service.
        BOOL has = ConfigReadGroup(key, entry + 1, &record);
        CfgSay("  %-6s  %-30s  %s", entry[0] == CONFIG_GROUP_LOCAL ? "local" : "global", entry + 1,
               !has ? "not watched" : record.monitored ? "watched" : "stopping");
    }
    LocalFree(list);
    return TSLYCFG_OK;
}

// Checks one setting, writes it and prints it in its normalised form, which may differ from what
// was typed.
static int CfgSet(const CfgArgs *args)
{
    char normal[CONFIG_TEXT_SIZE], message[CONFIG_MESSAGE_SIZE];
    if (!CfgExpect(args, 2, FALSE, FALSE, TRUE, "set"))
        return TSLYCFG_REFUSED;
    const ConfigSetting *s = ConfigFindSetting(args->Positional[0]);
    if (!s) {
        CfgError("\"%s\" is no setting of Tessaly (tslycfg show lists them).", args->Positional[0]);
        return TSLYCFG_REFUSED;
    }
    // Refused before the value is looked at, and the error names only the setting, so a password
    // typed here is not printed back.
    if (s->kind == CONFIG_KIND_SECRET) {
        CfgError("%s is never taken from the command line: use tslycfg password, which reads it "
                 "from standard input. Nothing was changed.", s->name);
        return TSLYCFG_REFUSED;
    }
    if (!ConfigCheckSetting(s, args->Positional[1], normal, message)) {
        CfgError("%s Nothing was changed.", message);
        return TSLYCFG_REFUSED;
    }
    // --force skips this question only, not the check before it.
    if (!args->Force && ConfigQuestionSetting(s, normal, message)) {
        CfgError("%s Add --force to keep it. Nothing was changed.", message);
        return TSLYCFG_REFUSED;
    }
    if (!CfgAccess(NULL))
        return TSLYCFG_FAILED;
    if (!ConfigWriteSetting(s, normal))
        return CfgSystemFailure(s->name);
    CfgSignal();
    CfgSay("%s=%s", s->name, normal);
    return TSLYCFG_OK;
}

// Has no test for a secret kind, unlike CfgSet: clearing needs no value on the command line.
static int CfgClear(const CfgArgs *args)
{
    if (!CfgExpect(args, 1, FALSE, FALSE, FALSE, "clear"))
        return TSLYCFG_REFUSED;
    const ConfigSetting *s = ConfigFindSetting(args->Positional[0]);
    if (!s) {
        CfgError("\"%s\" is no setting of Tessaly (tslycfg show lists them).", args->Positional[0]);
        return TSLYCFG_REFUSED;
    }
    if (!CfgAccess(NULL))
        return TSLYCFG_FAILED;
    if (!ConfigClearSetting(s))
        return CfgSystemFailure(s->name);
    CfgSignal();
    CfgSay("%s cleared.", s->name);
    return TSLYCFG_OK;
}

// Owns the password from CfgReadPassword until ParamFreeSecret. Once it has been read there is no
// early return, so that a refused access or a failed write also reaches the release at the end.
static int CfgPassword(const CfgArgs *args)
{
    if (!CfgExpect(args, 0, FALSE, FALSE, FALSE, "password"))
        return TSLYCFG_REFUSED;
    LPSTR password = CfgReadPassword();
    if (!password)
        return TSLYCFG_REFUSED;
    int result = TSLYCFG_FAILED;
    if (CfgAccess(NULL)) {
        if (ParamSetSecret(NULL, CONFIG_PASSWORD, password)) {
            CfgSignal();
            CfgSay("%s set.", CONFIG_PASSWORD);
            result = TSLYCFG_OK;
        } else {
            CfgSystemFailure(CONFIG_PASSWORD);
        }
    }
    ParamFreeSecret(password);
    return result;
}

// Creates a group's record or changes an existing one. It starts from the stored record, so
// options not given keep their present values, and lays the given ones over it; the write comes
// after all checks.
static int CfgWatch(const CfgArgs *args)
{
    char key[CONFIG_KEY_SIZE], machine[CONFIG_TEXT_SIZE], message[CONFIG_MESSAGE_SIZE];
    if (!CfgExpect(args, 1, TRUE, TRUE, TRUE, "watch") || !CfgResolveSource(args->Source, key, machine))
        return TSLYCFG_REFUSED;
    LPCSTR group = args->Positional[0];
    if (!ConfigCheckGroup(group, args->MailTo, args->PopupTo, message)) {
        CfgError("%s Nothing was changed.", message);
        return TSLYCFG_REFUSED;
    }
    GroupSettings record;
    // Lets the option loop reach the flags by number: flags[1] is reportAdded and flags[5]
    // toPopup, which needs the six bytes to be adjacent in that order.
    BYTE *flags = &record.monitored;
    if (!ConfigReadGroup(key, group, &record)) {
        /* A new group: every report on, pop-ups only with recipients. */
        ZeroMemory(&record, sizeof record);
        record.reportAdded = record.reportRemoved = record.toEventLog = record.toMail = 1;
    }
    /* Naming pop-up recipients asks for pop-ups, unless --popup says no. */
    if (args->PopupTo)
        record.toPopup = *args->PopupTo != '\0';
    // Also takes up again a group that was stopping, whose record still exists with monitored at
    // 0.
    record.monitored = 1;
    // Runs after the pop-up default above so that an explicit option wins: "--popup-to PC1 --popup
    // no" sets toPopup to 1 and then back to 0.
    for (int f = 1; f < 6; f++) {
        if (!args->Flag[f])
            continue;
        BOOL yes = FALSE;
        if (!ConfigParseYesNo(args->Flag[f], &yes)) {
            CfgError("%s: enter yes or no. Nothing was changed.", CfgFlagOptions[f - 1].Option);
            return TSLYCFG_REFUSED;
        }
        flags[f] = yes ? 1 : 0;
    }
    // Lists not given come from the record itself, which ConfigSetRecipients is about to fill, so
    // both are copied out first.
    char mailTo[sizeof record.mailTo], popupTo[sizeof record.popupTo];
    lstrcpynA(mailTo, args->MailTo ? args->MailTo : record.mailTo, sizeof mailTo);
    lstrcpynA(popupTo, args->PopupTo ? args->PopupTo : record.popupTo, sizeof popupTo);
    ConfigSetRecipients(&record, mailTo, popupTo);
    // Asked about the merged record, so a doubtful address already stored is questioned again even
    // when --mail-to is not given.
    if (!args->Force && ConfigQuestionGroup(group, record.mailTo, message)) {
        CfgError("%s Add --force to keep it. Nothing was changed.", message);
        return TSLYCFG_REFUSED;
    }
    if (!args->Force) {
        LPSTR list = ConfigListMachineGroups(machine);
        // A list that cannot be read counts as listed: only a machine that answered and lacks the
        // group leads to a refusal.
        BOOL listed = !list || CfgListed(list, group);
        if (list)
            LocalFree(list);
        if (!listed) {
            CfgError("Group: %s has no group named \"%s\" (add --force to watch it anyway). "
                     "Nothing was changed.", CfgMachineName(machine), group);
            return TSLYCFG_REFUSED;
        }
    }
    if (!CfgAccess(key))
        return TSLYCFG_FAILED;
    if (!ConfigWriteGroup(key, group, &record))
        return CfgSystemFailure(group);
    CfgSignal();
    CfgSay("Watching %s\\%s: added %s, removed %s, event log %s, mail %s, pop-up %s.", CfgMachineName(machine),
           group, record.reportAdded ? "yes" : "no", record.reportRemoved ? "yes" : "no",
           record.toEventLog ? "yes" : "no", record.toMail ? "yes" : "no", record.toPopup ? "yes" : "no");
    return TSLYCFG_OK;
}

static int CfgUnwatch(const CfgArgs *args)
{
    char key[CONFIG_KEY_SIZE], machine[CONFIG_TEXT_SIZE];
    if (!CfgExpect(args, 1, TRUE, FALSE, FALSE, "unwatch") || !CfgResolveSource(args->Source, key, machine))
        return TSLYCFG_REFUSED;
    LPCSTR group = args->Positional[0];
    GroupSettings record;
    // Any record will do, also one that is already stopping; only a group without a record is
    // refused.
    if (!ConfigReadGroup(key, group, &record)) {
        CfgError("%s\\%s is not watched. Nothing was changed.", CfgMachineName(machine), group);
        return TSLYCFG_REFUSED;
    }
    if (!CfgAccess(key))
        return TSLYCFG_FAILED;
    if (!ConfigUnwatchGroup(key, group))
        return CfgSystemFailure(group);
    CfgSignal();
    CfgSay("Stopped watching %s\\%s: the service removes its record and snapshot.", CfgMachineName(machine),
           group);
    return TSLYCFG_OK;
}

// Builds the whole text before it opens the file: CREATE_ALWAYS empties an existing file, so a
// failed read of the configuration leaves an earlier export as it was.
static int CfgExport(const CfgArgs *args)
{
    CfgText text = {NULL, 0, 0, FALSE};
    if (!CfgExpect(args, 1, FALSE, FALSE, FALSE, "export"))
        return TSLYCFG_REFUSED;
    if (!CfgDescribe(&text, NULL)) {
        CfgTextFree(&text);
        return CfgSystemFailure("reading the configuration");
    }
    int result = TSLYCFG_OK;
    HANDLE file = CreateFileA(args->Positional[0], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    DWORD written = 0;
    // WriteFile can succeed with fewer bytes than asked, so the count is compared as well.
    if (file == INVALID_HANDLE_VALUE || !WriteFile(file, text.Data, text.Used, &written, NULL) ||
        written != text.Used)
        result = CfgSystemFailure(args->Positional[0]);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    CfgTextFree(&text);
    if (result == TSLYCFG_OK)
        CfgSay("Exported the configuration to %s.", args->Positional[0]);
    return result;
}

// 4u << 20 is 4194304 bytes; a file of exactly that size is already refused.
#define CFG_IMPORT_MAX (4u << 20)   /* far above any configuration */

// Reads the file whole and passes it to CfgImport, whose result becomes the exit code.
static int CfgImportFile(const CfgArgs *args)
{
    if (!CfgExpect(args, 1, FALSE, FALSE, TRUE, "import"))
        return TSLYCFG_REFUSED;
    HANDLE file = CreateFileA(args->Positional[0], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        CfgSystemFailure(args->Positional[0]);
        // A file that cannot be opened counts as bad input, so the exit code is that of a refusal
        // although the system's reason is printed.
        return TSLYCFG_REFUSED;
    }
    int result = TSLYCFG_REFUSED;
    DWORD size = GetFileSize(file, NULL), read = 0;
    // With the extra byte even an empty file asks for a block of nonzero size, so below the limit
    // a NULL here means that memory ran out.
    LPSTR data = size < CFG_IMPORT_MAX ? (LPSTR)LocalAlloc(LPTR, size + 1) : NULL;
    if (size >= CFG_IMPORT_MAX)
        CfgError("%s: too large for a configuration text.", args->Positional[0]);
    else if (!data || !ReadFile(file, data, size, &read, NULL) || read != size)
        result = CfgSystemFailure(args->Positional[0]);
    else
        result = CfgImport(data, size, args->Force);
    if (data)
        LocalFree(data);
    CloseHandle(file);
    return result;
}

// Command names are matched ignoring case, while CfgParse compares options exactly: "SHOW" works,
// "--FORCE" does not.
int main(int argc, char **argv)
{
    static const struct {
        LPCSTR Name;
        int (*Run)(const CfgArgs *);
    } commands[] = {{"show", CfgShow},       {"groups", CfgGroups},   {"set", CfgSet},
                    {"clear", CfgClear},     {"password", CfgPassword}, {"watch", CfgWatch},
                    {"unwatch", CfgUnwatch}, {"export", CfgExport},   {"import", CfgImportFile}};
    CfgArgs args;
    if (argc < 2) {
        CfgError("no command given.");
        HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
        DWORD written;
        // Without a command the help goes to standard error and the call counts as refused; asking
        // for help succeeds. The - 1 leaves out the terminating zero.
        WriteFile(err, Usage, sizeof Usage - 1, &written, NULL);
        return TSLYCFG_REFUSED;
    }
    if (lstrcmpiA(argv[1], "help") == 0 || lstrcmpA(argv[1], "--help") == 0 || lstrcmpA(argv[1], "/?") == 0) {
        CfgWriteOut(Usage, sizeof Usage - 1);
        return TSLYCFG_OK;
    }
    // The arguments are parsed only once the command is known, so an unknown command is reported
    // ahead of any fault in its options.
    for (DWORD i = 0; i < sizeof commands / sizeof commands[0]; i++)
        if (lstrcmpiA(argv[1], commands[i].Name) == 0)
            return CfgParse(argc, argv, &args) ? commands[i].Run(&args) : TSLYCFG_REFUSED;
    CfgError("unknown command \"%s\" (tslycfg help shows the commands).", argv[1]);
    return TSLYCFG_REFUSED;
}
