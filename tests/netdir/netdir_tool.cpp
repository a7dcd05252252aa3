/*
 * netdir-tool: edits the stand-in account directory from the command line.
 * A machine of "." is this machine. Exit status 0 on success, 1 on a failed
 * change, 2 on a usage error.
 */
#include "netdir.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Command-line front end to the directory: it turns one command and its arguments into one store
// call and an exit status. main converts the ANSI arguments to wide strings, resolves the machine
// and the group kind, and passes a change's registry code through Result. A command runs only if
// its name, its exact argument count and, for group commands, the kind all match; whatever matches
// no branch ends at the usage text with status 2. Listings and messages are converted back to ANSI
// and go to standard output, errors to standard error.
static const char USAGE[] =
    "usage: netdir-tool COMMAND ARGS\n"
    "  create-group  MACHINE local|global GROUP\n"
    "  delete-group  MACHINE local|global GROUP\n"
    "  add-member    MACHINE local|global GROUP MEMBER   (MEMBER may be DOMAIN\\name)\n"
    "  remove-member MACHINE local|global GROUP MEMBER\n"
    "  fail-page     MACHINE local|global GROUP PAGE CODE (PAGE counts from 1; 0 clears)\n"
    "  set-fullname  MACHINE USER FULLNAME\n"
    "  delete-user   MACHINE USER\n"
    "  create-machine MACHINE | delete-machine MACHINE\n"
    "  list          MACHINE\n"
    "  messages      SENDER       (dump recorded pop-up messages)\n"
    "  clear-messages SENDER\n";

static std::wstring Machine(const char *arg)
{
    // The "." is translated to NULL, which NetDirMachine takes as this machine. Other names go
    // through the same function, so leading backslashes are dropped there.
    return strcmp(arg, ".") == 0 ? NetDirMachine(NULL) : NetDirMachine(NetDirWide(arg).c_str());
}

static bool Kind(const char *arg, NetDirKind &kind)
{
    // Case does not matter here, unlike in the command names, which main compares exactly. On
    // false, kind keeps its former value.
    if (_stricmp(arg, "local") == 0)
        kind = NETDIR_LOCAL;
    else if (_stricmp(arg, "global") == 0)
        kind = NETDIR_GLOBAL;
    else
        return false;
    return true;
}

// Turns a registry code into the exit status: 0 stays 0, and any other code becomes 1 with the
// code itself printed to standard error.
static int Result(LONG rc, const char *what)
{
    if (rc == ERROR_SUCCESS)
        return 0;
    fprintf(stderr, "netdir-tool: %s failed with code %ld\n", what, (long)rc);
    return 1;
}

static void Escaped(const std::wstring &text)
{
    // Keeps a message on one output line. Backslashes are doubled so the result stays unambiguous:
    // a real line break prints as \n, while a backslash followed by n in the text prints as \\n.
    for (char c : NetDirAnsi(text)) {
        if (c == '\r') fputs("\\r", stdout);
        else if (c == '\n') fputs("\\n", stdout);
        else if (c == '\\') fputs("\\\\", stdout);
        else putchar(c);
    }
}

static void List(const std::wstring &machine)
{
    printf("machine %s\n", NetDirAnsi(machine).c_str());
    // Local groups come first, then global ones, then the users, so the output has a fixed layout
    // that scripts can compare.
    for (int k = 0; k < 2; k++) {
        NetDirKind kind = k == 0 ? NETDIR_LOCAL : NETDIR_GLOBAL;
        for (const std::wstring &g : NetDirGroups(machine, kind)) {
            std::vector<std::wstring> members;
            DWORD page, code;
            NetDirGroupMembers(machine, kind, g, members, page, code);
            printf("%s group %s (%u members", k == 0 ? "local" : "global", NetDirAnsi(g).c_str(),
                   (unsigned)members.size());
            // Page 0 means that no failure is set, because pages count from 1.
            if (page)
                printf(", page %lu fails with %lu", (unsigned long)page, (unsigned long)code);
            printf(")\n");
            for (const std::wstring &m : members)
                printf("    %s\n", NetDirAnsi(m).c_str());
        }
    }
    for (const std::wstring &u : NetDirUsers(machine)) {
        std::wstring full, comment, usr;
        NetDirUser(machine, u, full, comment, usr);
        printf("user %s full name \"%s\"\n", NetDirAnsi(u).c_str(), NetDirAnsi(full).c_str());
    }
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fputs(USAGE, stderr);
        return 2;
    }
    const char *cmd = argv[1];
    NetDirKind kind = NETDIR_LOCAL;
    // Worked out once for all group commands. The count is tested first, so argv[3] is read only
    // when it exists. For set-fullname that argument is a user name, and its branch ignores this
    // result, so a user called "local" does no harm.
    bool groupCmd = argc >= 5 && Kind(argv[3], kind);

    if (strcmp(cmd, "create-group") == 0 && argc == 5 && groupCmd)
        return Result(NetDirCreateGroup(Machine(argv[2]), kind, NetDirWide(argv[4])), cmd);
    if (strcmp(cmd, "delete-group") == 0 && argc == 5 && groupCmd)
        return Result(NetDirDeleteGroup(Machine(argv[2]), kind, NetDirWide(argv[4])), cmd);
    if (strcmp(cmd, "add-member") == 0 && argc == 6 && groupCmd)
        return Result(NetDirAddMember(Machine(argv[2]), kind, NetDirWide(argv[4]),
                                      NetDirWide(argv[5])), cmd);
    if (strcmp(cmd, "remove-member") == 0 && argc == 6 && groupCmd)
        return Result(NetDirRemoveMember(Machine(argv[2]), kind, NetDirWide(argv[4]),
                                         NetDirWide(argv[5])), cmd);
    if (strcmp(cmd, "fail-page") == 0 && argc == 7 && groupCmd) {
        char *end1, *end2;
        unsigned long page = strtoul(argv[5], &end1, 10), code = strtoul(argv[6], &end2, 10);
        // The end pointers catch trailing characters: "12x" stops at the x. An empty argument
        // leaves the pointer at the terminating null and would pass as 0, hence the separate tests
        // for it.
        if (*end1 || *end2 || !*argv[5] || !*argv[6]) {
            fprintf(stderr, "netdir-tool: PAGE and CODE must be decimal numbers\n");
            return 2;
        }
        return Result(NetDirFailPage(Machine(argv[2]), kind, NetDirWide(argv[4]), page, code), cmd);
    }
    // Creates the user when it does not exist yet; there is no separate command for that.
    if (strcmp(cmd, "set-fullname") == 0 && argc == 5)
        return Result(NetDirSetUser(Machine(argv[2]), NetDirWide(argv[3]), NetDirWide(argv[4])), cmd);
    if (strcmp(cmd, "delete-user") == 0 && argc == 4)
        return Result(NetDirDeleteUser(Machine(argv[2]), NetDirWide(argv[3])), cmd);
    if (strcmp(cmd, "create-machine") == 0 && argc == 3)
        return Result(NetDirCreateMachine(Machine(argv[2])), cmd);
    if (strcmp(cmd, "delete-machine") == 0 && argc == 3)
        return Result(NetDirDeleteMachine(Machine(argv[2])), cmd);
    if (strcmp(cmd, "list") == 0 && argc == 3) {
        std::wstring machine = Machine(argv[2]);
        // Without this test an unknown machine would print as one with no groups or users. For
        // this machine it is always true.
        if (!NetDirMachineExists(machine)) {
            fprintf(stderr, "netdir-tool: no machine %s\n", argv[2]);
            return 1;
        }
        List(machine);
        return 0;
    }
    if (strcmp(cmd, "messages") == 0 && argc == 3) {
        // A sender with nothing recorded prints nothing and still exits with 0.
        for (const NetDirMessage &m : NetDirMessages(NetDirWide(argv[2]))) {
            printf("to %s from %s: ", NetDirAnsi(m.to).c_str(), NetDirAnsi(m.from).c_str());
            Escaped(m.text);
            putchar('\n');
        }
        return 0;
    }
    if (strcmp(cmd, "clear-messages") == 0 && argc == 3) {
        // Returns no result to report, so the status is 0 even when there was nothing to clear.
        NetDirClearMessages(NetDirWide(argv[2]));
        return 0;
    }
    fputs(USAGE, stderr);
    return 2;
}
