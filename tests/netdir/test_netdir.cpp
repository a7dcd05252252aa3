/* The stand-in netapi32.dll, called through the real import as the monitor
 * calls it, and the netdir-tool that edits its data. */
#include <gtest/gtest.h>

#include "monitor/netapi.h"
#include "netdir.h"
#include "testutil.h"

#include <algorithm>
#include <cstdio>

namespace {

// The calling convention has to match the export's, because the pointer comes from GetProcAddress
// and the compiler cannot check it.
typedef LONG(WINAPI *LiveBuffersFn)(void);

LONG LiveBuffers()
{
    LiveBuffersFn fn = (LiveBuffersFn)(void *)GetProcAddress(GetModuleHandleA("netapi32.dll"),
                                                            "NetDirLiveBuffers");
    return fn ? fn() : -1;
}

/* A machine of its own for each test, removed afterwards. */
class NetDir : public ::testing::Test {
protected:
    // When an ASSERT fails here, googletest skips the test body but still calls TearDown. The
    // machine name is set before the first assertion so that TearDown has a name to delete.
    void SetUp() override
    {
        machine = NetDirWide(ScratchName("NDT"));
        // Two forms of one name: the NetDir functions take it bare, the Net calls take it with two
        // leading backslashes.
        server = L"\\\\" + machine;
        ASSERT_EQ(NetDirCreateMachine(machine), ERROR_SUCCESS);
        // Buffers that were live before the test are part of the baseline and are not charged to
        // it.
        baseline = LiveBuffers();
    }
    void TearDown() override
    {
        NetDirDeleteMachine(machine);
        // A test that stops at an ASSERT before it frees its buffer fails here a second time; the
        // first failure is the one to look at.
        EXPECT_EQ(LiveBuffers(), baseline) << "a buffer was not released";
    }
    std::wstring machine, server;
    LONG baseline = 0;
};

TEST(NetDirLoad, TheStandInIsTheNetapi32Loaded)
{
    // LiveBuffers gives -1 for a DLL without the counting export, so zero or more proves which DLL
    // answered.
    ASSERT_GE(LiveBuffers(), 0) << "Wine's own netapi32 was loaded: check tests/prefix/netdir.reg";
}

// A group is looked up by name and kind together: Globals exists, yet asking for it as a local
// group gives NERR_GroupNotFound. Names match without regard to case, an unsupported level is
// refused even for a group that exists, and an unknown server has a code of its own.
TEST_F(NetDir, GroupInfoFindsEachKindOnlyAsThatKind)
{
    ASSERT_EQ(NetDirCreateGroup(machine, NETDIR_LOCAL, L"Locals"), ERROR_SUCCESS);
    ASSERT_EQ(NetDirCreateGroup(machine, NETDIR_GLOBAL, L"Globals"), ERROR_SUCCESS);
    std::wstring other = L"\\\\" + NetDirWide(ScratchName("NOSUCH"));
    struct Row {
        const wchar_t *server, *group;
        bool global;
        DWORD level, expected;
    } rows[] = {
        {server.c_str(), L"Locals", false, 0, NERR_Success},
        {server.c_str(), L"locals", false, 0, NERR_Success},
        {server.c_str(), L"Globals", true, 0, NERR_Success},
        {server.c_str(), L"Globals", false, 0, NERR_GroupNotFound},
        {server.c_str(), L"Locals", true, 0, NERR_GroupNotFound},
        {server.c_str(), L"Nobody", true, 0, NERR_GroupNotFound},
        {server.c_str(), L"Locals", false, 1, ERROR_INVALID_LEVEL},
        {other.c_str(), L"Locals", false, 0, ERROR_BAD_NETPATH},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(NetDirAnsi(r.group) + (r.global ? " global" : " local") + " level " +
                     std::to_string(r.level));
        // Starts as a non-null junk pointer, so a null after a failure proves that the call itself
        // cleared it.
        LPBYTE buffer = (LPBYTE)1;
        DWORD rc = r.global ? NetGroupGetInfo(r.server, r.group, r.level, &buffer)
                            : NetLocalGroupGetInfo(r.server, r.group, r.level, &buffer);
        EXPECT_EQ(rc, r.expected);
        // Branches on the code that came back, not on the expected one, so a buffer from an
        // unexpected success is still released.
        if (rc == NERR_Success) {
            ASSERT_NE(buffer, nullptr);
            // GROUP_INFO_0 serves for both kinds because each level 0 record is a single pointer
            // to a wide name. The comparison ignores case because one row asks for "locals" while
            // the group was created as "Locals".
            EXPECT_EQ(lstrcmpiW(((GROUP_INFO_0 *)buffer)->grpi0_name, r.group), 0);
            EXPECT_EQ(NetApiBufferFree(buffer), (DWORD)NERR_Success);
        } else {
            EXPECT_EQ(buffer, nullptr);
        }
    }
}

/* Reads every page; returns the names, the codes of the pages and the
 * largest page's entry count. */
struct Listing {
    std::vector<std::wstring> names;
    std::vector<DWORD> codes;
    DWORD largestPage = 0;
};

// Passes the same resume handle back until a call returns something other than ERROR_MORE_DATA.
// The last code is recorded before the loop ends, so codes.back() tells how the listing finished
// and codes.size() how many calls it took, a failed one included.
Listing ReadAll(const std::wstring &server, const wchar_t *group, bool global)
{
    Listing out;
    DWORD_PTR resume = 0;
    // The limit stops a resume handle that makes no progress from looping forever. The last code
    // is then ERROR_MORE_DATA, which the callers' checks reject.
    for (int guard = 0; guard < 1000; guard++) {
        // Reset for each call, so a call that sets no buffer cannot lead to a second free of the
        // previous page.
        LPBYTE page = NULL;
        DWORD read = 0, total = 0;
        // Global members are read at level 0 and local ones at level 1, so the two branches below
        // cast the page to different record types.
        DWORD rc = global ? NetGroupGetUsers(server.c_str(), group, 0, &page, 128000, &read,
                                             &total, &resume)
                          : NetLocalGroupGetMembers(server.c_str(), group, 1, &page, 128000,
                                                    &read, &total, &resume);
        out.codes.push_back(rc);
        // Entries are touched only when the code says the page is valid; after a failure neither
        // the count nor the pointer is used.
        for (DWORD i = 0; i < read && (rc == 0 || rc == ERROR_MORE_DATA); i++) {
            if (global) {
                out.names.push_back(((GROUP_USERS_INFO_0 *)page)[i].grui0_name);
            } else {
                LOCALGROUP_MEMBERS_INFO_1 *e = (LOCALGROUP_MEMBERS_INFO_1 *)page + i;
                EXPECT_TRUE(IsValidSid(e->lgrmi1_sid));
                // The name points into the page, so it is copied into a string before the page is
                // freed below.
                out.names.push_back(e->lgrmi1_name);
            }
        }
        out.largestPage = std::max(out.largestPage, read);
        if (page)
            NetApiBufferFree(page);
        if (rc != ERROR_MORE_DATA)
            break;
    }
    return out;
}

// Lists the same members once as a local and once as a global group of the same name, and expects
// the order in which they were set.
TEST_F(NetDir, MembersComeInPagesOfAbout128000BytesInServerOrder)
{
    std::vector<std::wstring> members;
    // 10007 is prime and larger than the count, so the numbers are all different but not
    // ascending: 0, 7919, 5831 and so on. A listing that sorted its members would fail the
    // comparison.
    for (int i = 0; i < 10001; i++)
        members.push_back(L"user" + std::to_wstring((i * 7919) % 10007));
    for (bool global : {false, true}) {
        SCOPED_TRACE(global ? "global" : "local");
        NetDirKind kind = global ? NETDIR_GLOBAL : NETDIR_LOCAL;
        ASSERT_EQ(NetDirSetMembers(machine, kind, L"Big", members), ERROR_SUCCESS);
        Listing l = ReadAll(server, L"Big", global);
        EXPECT_EQ(l.names, members);
        ASSERT_GE(l.codes.size(), 2u);
        // Written as i + 1 < size so that the last code is left out without subtracting from an
        // unsigned size.
        for (size_t i = 0; i + 1 < l.codes.size(); i++)
            EXPECT_EQ(l.codes[i], (DWORD)ERROR_MORE_DATA);
        EXPECT_EQ(l.codes.back(), (DWORD)NERR_Success);
        /* Each entry takes at least its record and a 14-byte name. */
        size_t entry = global ? sizeof(GROUP_USERS_INFO_0) : sizeof(LOCALGROUP_MEMBERS_INFO_1);
        EXPECT_LE(l.largestPage * (entry + 14), 128000u);
        // The lower bound allows 54 bytes per entry beyond its record. With 4-byte pointers the
        // local record takes 12, which makes 66, so the largest page needs at least 1516 entries
        // to exceed 100000.
        EXPECT_GT(l.largestPage * (entry + 2 * 13 + 28), 100000u) << "pages far below the limit";
    }
}

// The domain is kept in the stored member but left out of the level 1 name. Two members may then
// come back with equal names, and both must stay in the listing.
TEST_F(NetDir, LocalMembersFromDomainsComeAsAccountNames)
{
    ASSERT_EQ(NetDirSetMembers(machine, NETDIR_LOCAL, L"Mixed",
                               {L"DOM1\\carol", L"DOM2\\carol", L"dave"}),
              ERROR_SUCCESS);
    Listing l = ReadAll(server, L"Mixed", false);
    EXPECT_EQ(l.names, (std::vector<std::wstring>{L"carol", L"carol", L"dave"}));
}

TEST_F(NetDir, AnInjectedPageFailureEndsTheListingWithItsCode)
{
    std::vector<std::wstring> members;
    // There have to be enough members for more than one page, or the failure set on page 2 would
    // not be reached.
    for (int i = 0; i < 6000; i++)
        members.push_back(L"member" + std::to_wstring(i));
    ASSERT_EQ(NetDirSetMembers(machine, NETDIR_LOCAL, L"Flaky", members), ERROR_SUCCESS);
    // Pages count from 1, and pagesRead includes the failing call: failing page 1 leaves one code,
    // failing page 2 leaves a good page and then the error.
    struct Row { DWORD page, code; size_t pagesRead; } rows[] = {{1, 59, 1}, {2, 1722, 2}};
    for (const Row &r : rows) {
        SCOPED_TRACE("page " + std::to_string(r.page));
        // The second row relies on the new setting replacing the first. If page 1 still failed,
        // only one code would be read instead of two.
        ASSERT_EQ(NetDirFailPage(machine, NETDIR_LOCAL, L"Flaky", r.page, r.code), ERROR_SUCCESS);
        Listing l = ReadAll(server, L"Flaky", false);
        ASSERT_EQ(l.codes.size(), r.pagesRead);
        EXPECT_EQ(l.codes.back(), r.code);
        EXPECT_LT(l.names.size(), members.size());
    }
}

// A group name is not found as a user, and user names match without regard to case. An empty full
// name comes back as an empty string, not as a null pointer.
TEST_F(NetDir, UserInfoKnowsUsersOnly)
{
    ASSERT_EQ(NetDirSetUser(machine, L"erin", L"Erin Example"), ERROR_SUCCESS);
    ASSERT_EQ(NetDirSetUser(machine, L"blank", L""), ERROR_SUCCESS);
    ASSERT_EQ(NetDirCreateGroup(machine, NETDIR_GLOBAL, L"Staff"), ERROR_SUCCESS);
    // The full name also selects the branch below: null means that the call must fail and hand out
    // no buffer.
    struct Row { const wchar_t *name; DWORD level, expected; const wchar_t *full; } rows[] = {
        {L"erin", 10, NERR_Success, L"Erin Example"},
        {L"ERIN", 10, NERR_Success, L"Erin Example"},
        {L"blank", 10, NERR_Success, L""},
        {L"Staff", 10, NERR_UserNotFound, nullptr},
        {L"nobody", 10, NERR_UserNotFound, nullptr},
        {L"erin", 0, ERROR_INVALID_LEVEL, nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(NetDirAnsi(r.name));
        LPBYTE buffer = NULL;
        EXPECT_EQ(NetUserGetInfo(server.c_str(), r.name, r.level, &buffer), r.expected);
        if (r.full) {
            // Fatal, because the next line reads through the pointer.
            ASSERT_NE(buffer, nullptr);
            EXPECT_STREQ(((USER_INFO_10 *)buffer)->usri10_full_name, r.full);
            NetApiBufferFree(buffer);
        } else {
            EXPECT_EQ(buffer, nullptr);
        }
    }
}

TEST_F(NetDir, MessagesAreRecordedInOrder)
{
    // Messages are fetched and cleared by sender, so a scratch sender keeps this test apart from
    // messages sent by others.
    std::wstring sender = NetDirWide(ScratchName("SND"));
    // The two trailing spaces show that the text is recorded untrimmed.
    std::wstring one = L"first  ", two = L"second";
    // The length is in bytes and leaves out the terminator: the seven characters of the first text
    // are sent as 14.
    EXPECT_EQ(NetMessageBufferSend(NULL, L"alice", sender.c_str(), (LPBYTE)one.c_str(),
                                   (DWORD)one.size() * 2), (DWORD)NERR_Success);
    EXPECT_EQ(NetMessageBufferSend(NULL, L"bob", sender.c_str(), (LPBYTE)two.c_str(),
                                   (DWORD)two.size() * 2), (DWORD)NERR_Success);
    // An empty recipient is refused and must leave no record; the count of two below confirms it.
    EXPECT_EQ(NetMessageBufferSend(NULL, L"", sender.c_str(), (LPBYTE)two.c_str(), 2),
              (DWORD)ERROR_INVALID_PARAMETER);
    std::vector<NetDirMessage> got = NetDirMessages(sender);
    // Cleared before the assertions, so a failure below leaves no messages behind.
    NetDirClearMessages(sender);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].to, L"alice");
    EXPECT_EQ(got[0].text, one);
    EXPECT_EQ(got[0].from, sender);
    // The messages were sent with a null server, which is recorded as a name for the local
    // machine.
    EXPECT_TRUE(NetDirIsLocal(got[0].server));
    EXPECT_EQ(got[1].to, L"bob");
    EXPECT_EQ(got[1].text, two);
}

TEST_F(NetDir, ForeignBuffersAreRefused)
{
    void *mine = NULL;
    ASSERT_EQ(NetApiBufferAllocate(64, &mine), (DWORD)NERR_Success);
    // Shows that the counter follows allocations, on which the leak check in TearDown depends.
    EXPECT_EQ(LiveBuffers(), baseline + 1);
    char foreign[64] = {0};
    // Points to the middle of the array, so there are 32 readable zero bytes in front of the
    // address if the library looks there for a header.
    EXPECT_EQ(NetApiBufferFree(foreign + 32), (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_EQ(NetApiBufferFree(mine), (DWORD)NERR_Success);
    // The address was valid a moment ago and must now be refused. TearDown then checks that
    // neither refused call changed the count.
    EXPECT_EQ(NetApiBufferFree(mine), (DWORD)ERROR_INVALID_PARAMETER) << "second free accepted";
}

TEST_F(NetDir, ALocalGroupChangeSignalsTheSamKey)
{
    HKEY sam = NULL;
    // KEY_NOTIFY is the right that RegNotifyChangeKeyValue needs, and creating the key lets the
    // watch start even where it did not exist yet.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, NETDIR_SAM_KEY, 0, NULL, 0, KEY_NOTIFY, NULL,
                              &sam, NULL), ERROR_SUCCESS);
    HANDLE changed = CreateEventA(NULL, FALSE, FALSE, NULL);
    // Has to be registered before the group is created, or the change would be missed. The last
    // TRUE makes the call return at once and report through the event.
    ASSERT_EQ(RegNotifyChangeKeyValue(sam, TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET,
                                      changed, TRUE), ERROR_SUCCESS);
    // Uses the local machine, not the fixture's own, so TearDown will not remove this group. The
    // scratch name keeps it from meeting an existing group, and the test deletes it itself.
    std::wstring local = NetDirMachine(NULL), group = NetDirWide(ScratchName("Watched"));
    ASSERT_EQ(NetDirCreateGroup(local, NETDIR_LOCAL, group), ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(changed, 5000), WAIT_OBJECT_0);
    NetDirDeleteGroup(local, NETDIR_LOCAL, group);
    // Closing a watched key signals its event as well, so this must come after the wait; otherwise
    // the wait could succeed without any change.
    RegCloseKey(sam);
    CloseHandle(changed);
}

// Runs the tool through cmd, which supplies the redirection, and gives back the exit code with
// standard output and standard error in one string.
int RunTool(const std::string &args, std::string &output)
{
    std::string out = ScratchName("C:\\windows\\temp\\ndtool") + ".txt";
    // cmd strips the outermost pair of quotes and keeps the inner pair around the tool's path. The
    // 2>&1 must follow the file redirection, or error text would not reach the file.
    std::string cmd = "cmd /c \"\"" + HostPath(NETDIR_TOOL_PATH) + "\" " + args + " >" + out + " 2>&1\"";
    DWORD code = RunProcess(cmd, 30000);
    output = ReadWholeFile(out);
    DeleteFileA(out.c_str());
    return (int)code;
}

// The rows run in order on the same data and build on each other, so the same remove-member line
// succeeds once and then fails. Exit code 1 stands for an edit that failed, 2 for a command line
// that was refused.
TEST_F(NetDir, TheToolEditsTheData)
{
    std::string m = NetDirAnsi(machine), out;
    struct Row { std::string args; int code; const char *said; } rows[] = {
        {"create-group " + m + " local Ops", 0, ""},
        {"add-member " + m + " local Ops DOM\\frank", 0, ""},
        {"add-member " + m + " local Ops gina", 0, ""},
        {"remove-member " + m + " local Ops gina", 0, ""},
        {"remove-member " + m + " local Ops gina", 1, "failed with code 2"},
        {"add-member " + m + " local Nope x", 1, "failed with code 2"},
        {"set-fullname " + m + " frank \"Frank Fields\"", 0, ""},
        {"fail-page " + m + " local Ops two 5", 2, "decimal"},
        {"add-member " + m + " sideways Ops x", 2, "usage"},
        {"list " + m, 0, "DOM\\frank"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.args);
        EXPECT_EQ(RunTool(r.args, out), r.code) << out;
        if (*r.said) {
            EXPECT_NE(out.find(r.said), std::string::npos) << out;
        } else {
            EXPECT_EQ(out, "") << "an edit that works says nothing";
        }
    }
    // Reads the result through the library instead of the tool. Only frank may be left: gina was
    // removed, and the refused rows must not have added anyone.
    std::vector<std::wstring> members;
    DWORD page, code;
    ASSERT_TRUE(NetDirGroupMembers(machine, NETDIR_LOCAL, L"Ops", members, page, code));
    EXPECT_EQ(members, std::vector<std::wstring>{L"DOM\\frank"});
    std::wstring full, comment, usr;
    ASSERT_TRUE(NetDirUser(machine, L"frank", full, comment, usr));
    EXPECT_EQ(full, L"Frank Fields");
}

} // namespace

namespace {

struct DisplayRow {
    // Owned copies, since the strings in a returned page die with its buffer.
    std::wstring name, fullName;
    DWORD nextIndex;
};

/* Every page of the user display query, passing on each last entry's
 * next index; the per-call entry counts go into `pages`. */
NET_API_STATUS DisplayAll(const std::wstring &server, DWORD requested, DWORD preferred,
                          std::vector<DisplayRow> &rows, std::vector<DWORD> &pages)
{
    DWORD index = 0;
    NET_API_STATUS rc;
    // Stops after 1000 pages if the server keeps reporting more. Entries that the caller left in
    // the page list from an earlier call count towards that limit.
    do {
        PVOID buffer = NULL;
        DWORD returned = 0;
        rc = NetQueryDisplayInformation(server.c_str(), 1, index, requested, preferred, &returned,
                                        &buffer);
        // A failed page is not counted, and the rows of the pages before it stay with the caller.
        if (rc != NERR_Success && rc != ERROR_MORE_DATA)
            return rc;
        pages.push_back(returned);
        for (DWORD i = 0; i < returned; i++) {
            const NET_DISPLAY_USER &u = ((NET_DISPLAY_USER *)buffer)[i];
            rows.push_back({u.usri1_name, u.usri1_full_name, u.usri1_next_index});
        }
        // An empty page has no last entry, and returned - 1 would wrap round. The index has to be
        // taken before the buffer is freed.
        if (returned)
            index = ((NET_DISPLAY_USER *)buffer)[returned - 1].usri1_next_index;
        NetApiBufferFree(buffer);
    } while (rc == ERROR_MORE_DATA && pages.size() < 1000);
    return rc;
}

} // namespace

// A page is limited by three things at once: the entries requested, a fixed 100, and the preferred
// size in bytes. Requesting 1000 therefore gives 100, 100 and 50, while requesting 60 gives four
// pages of 60 and one of 10.
TEST_F(NetDir, TheUserDisplayComesInPagesOfAtMost100InNameOrder)
{
    std::vector<std::wstring> names;
    for (int i = 0; i < 250; i++) {
        wchar_t name[16];
        // 37 and 250 share no factor, so each number from 0 to 249 comes up once. The second user
        // is u037 and the eighth is u009.
        swprintf(name, 16, L"u%03d", (i * 37) % 250);   /* created out of order */
        names.push_back(name);
        // Users at odd places in the creation order get an empty full name; the check below works
        // this out again from the names list.
        ASSERT_EQ(NetDirSetUser(machine, name, i % 2 ? L"" : std::wstring(L"Full ") + name), ERROR_SUCCESS);
    }
    struct Case {
        DWORD requested, preferred;
        std::vector<DWORD> pages;
    } cases[] = {
        {1000, NET_MAX_PREFERRED, {100, 100, 50}},
        {100, NET_MAX_PREFERRED, {100, 100, 50}},
        {60, NET_MAX_PREFERRED, {60, 60, 60, 60, 10}},
        /* 24 bytes of entry and about 30 of strings each: 1 byte still gives one */
        {100, 1, std::vector<DWORD>(250, 1)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.requested * 10000 + c.preferred);
        std::vector<DisplayRow> rows;
        std::vector<DWORD> pages;
        ASSERT_EQ(DisplayAll(server, c.requested, c.preferred, rows, pages), (DWORD)NERR_Success);
        EXPECT_EQ(pages, c.pages);
        ASSERT_EQ(rows.size(), 250u);
        for (size_t i = 0; i < rows.size(); i++) {
            wchar_t name[16];
            // Three padded digits make name order equal to number order, so row i must hold number
            // i.
            swprintf(name, 16, L"u%03d", (int)i);
            EXPECT_EQ(rows[i].name, name);
            // Finds when this user was created, because that decides the full name: u009 was
            // created at index 7, which is odd, so its full name is empty.
            int created = (int)(std::find(names.begin(), names.end(), name) - names.begin());
            EXPECT_EQ(rows[i].fullName, created % 2 ? L"" : std::wstring(L"Full ") + name);
        }
    }

    PVOID buffer = NULL;
    DWORD returned = 7;
    EXPECT_EQ(NetQueryDisplayInformation(server.c_str(), 3, 0, 100, NET_MAX_PREFERRED, &returned, &buffer),
              (DWORD)ERROR_INVALID_LEVEL);
    EXPECT_EQ(buffer, nullptr);
    std::wstring none = L"\\\\" + NetDirWide(ScratchName("NOSUCH"));
    EXPECT_EQ(NetQueryDisplayInformation(none.c_str(), 1, 0, 100, NET_MAX_PREFERRED, &returned, &buffer),
              (DWORD)ERROR_BAD_NETPATH);
}

// Changing, adding and deleting a user must each show in the next query from index 0, so no stale
// listing may be served.
TEST_F(NetDir, TheUserDisplayFollowsChangesAndInjectedFailures)
{
    ASSERT_EQ(NetDirSetUser(machine, L"amy", L"Amy A"), ERROR_SUCCESS);
    std::vector<DisplayRow> rows;
    std::vector<DWORD> pages;
    ASSERT_EQ(DisplayAll(server, 100, NET_MAX_PREFERRED, rows, pages), (DWORD)NERR_Success);
    ASSERT_EQ(rows.size(), 1u);

    /* A change after a query shows in the next one. */
    ASSERT_EQ(NetDirSetUser(machine, L"amy", L"Amy B"), ERROR_SUCCESS);
    ASSERT_EQ(NetDirSetUser(machine, L"bea", L"Bea"), ERROR_SUCCESS);
    rows.clear();
    ASSERT_EQ(DisplayAll(server, 100, NET_MAX_PREFERRED, rows, pages), (DWORD)NERR_Success);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].fullName, L"Amy B");
    ASSERT_EQ(NetDirDeleteUser(machine, L"amy"), ERROR_SUCCESS);
    rows.clear();
    ASSERT_EQ(DisplayAll(server, 100, NET_MAX_PREFERRED, rows, pages), (DWORD)NERR_Success);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, L"bea");

    // With bea this makes 151 users, so a second page is needed and the failure set on it is
    // reached.
    for (int i = 0; i < 150; i++)
        ASSERT_EQ(NetDirSetUser(machine, L"c" + std::to_wstring(1000 + i), L""), ERROR_SUCCESS);
    ASSERT_EQ(NetDirFailDisplayPage(machine, 2, ERROR_ACCESS_DENIED), ERROR_SUCCESS);
    rows.clear();
    pages.clear();
    EXPECT_EQ(DisplayAll(server, 100, NET_MAX_PREFERRED, rows, pages), (DWORD)ERROR_ACCESS_DENIED);
    // DisplayAll keeps what it had gathered before the failure.
    EXPECT_EQ(rows.size(), 100u) << "the first page came";
}

/* The group enumerations page like the real calls: what fits the preferred
 * size (at least one entry), ERROR_MORE_DATA with a resume handle until the
 * last page, which returns 0 and sets the handle back to 0. */
TEST_F(NetDir, GroupEnumerationsPageThroughEveryGroupOfTheirKind)
{
    std::vector<std::wstring> locals, globals;
    for (int i = 0; i < 40; i++) {
        locals.push_back(L"LocalGroup" + std::to_wstring(i));
        ASSERT_EQ(NetDirCreateGroup(machine, NETDIR_LOCAL, locals.back()), ERROR_SUCCESS);
    }
    globals.push_back(L"Domain Auditors");
    ASSERT_EQ(NetDirCreateGroup(machine, NETDIR_GLOBAL, globals.back()), ERROR_SUCCESS);
    for (bool global : {false, true}) {
        // One byte forces single-entry pages, 200 is a small size in between, and the maximum must
        // bring everything in one call.
        for (DWORD preferred : {(DWORD)1, (DWORD)200, NET_MAX_PREFERRED}) {
            SCOPED_TRACE(std::string(global ? "global" : "local") + " preferred " + std::to_string(preferred));
            std::vector<std::wstring> seen;
            std::vector<DWORD> codes;
            DWORD_PTR resume = 0;
            for (int guard = 0; guard < 100; guard++) {
                LPBYTE page = NULL;
                DWORD read = 0, total = 0;
                DWORD rc = global ? NetGroupEnum(server.c_str(), 0, &page, preferred, &read, &total, &resume)
                                  : NetLocalGroupEnum(server.c_str(), 0, &page, preferred, &read, &total,
                                                      &resume);
                codes.push_back(rc);
                EXPECT_GE(read, 1u) << "every page holds at least one group";
                // The total counts what is left from this page on, not the whole list: with one
                // group per page it runs 40, 39, 38. The check must therefore come before the
                // page's names are added.
                EXPECT_EQ(total, (global ? globals : locals).size() - seen.size());
                // The local record type also reads the global page, since both level 0 records
                // hold just a name pointer.
                for (DWORD i = 0; i < read; i++)
                    seen.push_back(((LOCALGROUP_INFO_0 *)page)[i].lgrpi0_name);
                NetApiBufferFree(page);
                if (rc != ERROR_MORE_DATA)
                    break;
                EXPECT_NE(resume, 0u);
            }
            EXPECT_EQ(codes.back(), (DWORD)NERR_Success);
            EXPECT_EQ(resume, 0u);
            // The order of the groups is not part of what is tested, so both lists are sorted
            // before the comparison.
            std::sort(seen.begin(), seen.end());
            std::vector<std::wstring> expected = global ? globals : locals;
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(seen, expected);
            if (preferred == 1) {
                EXPECT_EQ(codes.size(), expected.size()) << "one group per page";
            }
            if (preferred == NET_MAX_PREFERRED) {
                EXPECT_EQ(codes.size(), 1u);
            }
        }
    }
    LPBYTE page = (LPBYTE)1;
    DWORD read = 0, total = 0;
    // Neither failing call gets a resume handle; the level and the server must be refused all the
    // same.
    EXPECT_EQ(NetLocalGroupEnum(server.c_str(), 2, &page, NET_MAX_PREFERRED, &read, &total, NULL),
              (DWORD)ERROR_INVALID_LEVEL);
    std::wstring other = L"\\\\" + NetDirWide(ScratchName("NOSUCH"));
    EXPECT_EQ(NetGroupEnum(other.c_str(), 0, &page, NET_MAX_PREFERRED, &read, &total, NULL),
              (DWORD)ERROR_BAD_NETPATH);
}
