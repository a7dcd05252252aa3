/* Full names fetched for many members at once give the texts that single
 * lookups give, whatever the members are. */
#include "test_alerts_fixture.h"

namespace {

// The name is what the lookup is asked for, the account what the directory stores; the kind
// decides which text is expected.
struct Member {
    std::string name;
    enum Kind { USER, BLANK, UNKNOWN, GROUP } kind;
    std::string account;   /* as the directory holds it (case may differ) */
};

/* The decoration the directory's data calls for. */
std::string Expected(const Member &m)
{
    // Built from the account, not the name asked for: "ACCT1041" must give " (Full acct1041)". An
    // account with a blank full name still gets its brackets, while groups and unknown names get
    // nothing.
    return m.kind == Member::USER    ? " (Full " + m.account + ")"
           : m.kind == Member::BLANK ? " ()"
                                     : "";
}

} // namespace

TEST_F(Alerts, FullNamesInBulkAreTheTextsOfSingleLookups)
{
    std::wstring m = NetDirWide(machine);
    /* 230 accounts: three pages of the display query. */
    for (int i = 0; i < 230; i++) {
        std::string account = "acct" + std::to_string(1000 + i);
        // Every third account, from acct1000 on, has an empty full name.
        ASSERT_EQ(NetDirSetUser(m, NetDirWide(account), i % 3 ? NetDirWide("Full " + account) : L""), 0);
    }
    ASSERT_EQ(NetDirSetUser(m, L"J\u00d6RG", L"Full J\u00d6RG"), 0);
    ASSERT_EQ(NetDirCreateGroup(m, NETDIR_GLOBAL, L"Staff"), 0);
    ASSERT_EQ(NetDirCreateGroup(m, NETDIR_GLOBAL, L"Admins"), 0);
    auto account = [](int i) {
        std::string a = "acct" + std::to_string(1000 + i);
        return Member{a, i % 3 ? Member::USER : Member::BLANK, a};
    };
    // The end is not included: accounts(0, 6, 1) gives acct1000 to acct1005.
    auto accounts = [&](int from, int to, int step) {
        std::vector<Member> out;
        for (int i = from; i < to; i += step)
            out.push_back(account(i));
        return out;
    };
    // Takes the lists by value, so the ones passed in stay unchanged and can be used for several
    // rows.
    auto with = [](std::vector<Member> list, std::vector<Member> more) {
        list.insert(list.end(), more.begin(), more.end());
        return list;
    };
    std::vector<Member> strangers, groups;
    for (int i = 0; i < 6; i++)
        strangers.push_back({"stranger" + std::to_string(i), Member::UNKNOWN, ""});
    groups = {{"Staff", Member::GROUP, ""}, {"ADMINS", Member::GROUP, ""}};

    // failPage is the display page that is to fail, 0 for none. In the copies row 41 % 3 is 2, so
    // acct1041 has a full name, while 42 % 3 is 0, so acct1042 has a blank one.
    struct Row {
        const char *what;
        std::vector<Member> members;
        DWORD failPage;
    } rows[] = {
        {"accounts with and without full names", accounts(0, 230, 1), 0},
        {"every seventh account", accounts(0, 230, 7), 0},
        {"unknown accounts among them", with(accounts(3, 200, 5), strangers), 0},
        {"groups among the members", with(accounts(0, 60, 2), groups), 0},
        {"case and copies", with(accounts(40, 70, 1),
                                 {{"ACCT1041", Member::USER, "acct1041"},
                                  {"Acct1042", Member::BLANK, "acct1042"},
                                  {"acct1041", Member::USER, "acct1041"},
                                  {"j\xf6rg", Member::USER, "J\xd6RG"}}), 0},
        {"only strangers and groups", with(with(strangers, strangers), with(groups, groups)), 0},
        {"fewer than the bulk needs", with(accounts(0, 6, 1), {strangers[0], groups[0]}), 0},
        {"a display page fails", with(accounts(0, 230, 3), strangers), 2},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // Set for every row, so a failure does not carry over. With page 2 refused, the texts must
        // still come out the same.
        ASSERT_EQ(NetDirFailDisplayPage(m, r.failPage, r.failPage ? ERROR_ACCESS_DENIED : 0), 0);
        // These pointers lead into the row's own strings, which outlive the set.
        std::vector<LPCSTR> names;
        for (const Member &member : r.members)
            names.push_back(member.name.c_str());
        FULLNAME_SET set;
        ASSERT_TRUE(FullNamesFetch(names.data(), (DWORD)names.size(), &set));
        ASSERT_EQ(set.count, names.size());
        for (size_t i = 0; i < names.size(); i++) {
            SCOPED_TRACE(names[i]);
            std::string bulk = FullNamesText(&set, (DWORD)i);
            EXPECT_EQ(bulk, Expected(r.members[i]));
            // Compared with a single lookup made now, besides the fixed expectation, so the two
            // ways cannot drift apart.
            EXPECT_EQ(bulk, UserFullName(names[i]));
        }
        FullNamesFree(&set);
    }
}

TEST_F(Alerts, FullNamesInBulkAskSinglyOnlyForNamesTheDisplayLacks)
{
    std::wstring m = NetDirWide(machine);
    std::vector<std::string> names;
    for (int i = 0; i < 150; i++) {
        names.push_back("user" + std::to_string(100 + i));
        ASSERT_EQ(NetDirSetUser(m, NetDirWide(names.back()), L"Some One"), 0);
    }
    // The directory keeps all 150 accounts, but only user100 to user139 are asked for. The three
    // names added next take the indexes 40 to 42.
    names.resize(40);
    for (const char *other : {"Staff", "nobody", "OTHERDOM1"})
        names.push_back(other);
    ASSERT_EQ(NetDirCreateGroup(m, NETDIR_GLOBAL, L"Staff"), 0);
    /* Each single lookup is counted by the stand-in. */
    ASSERT_EQ(NetDirSetLookupDelay(m, 1), 0);

    std::vector<LPCSTR> list;
    for (const std::string &n : names)
        list.push_back(n.c_str());
    FULLNAME_SET set;
    ASSERT_TRUE(FullNamesFetch(list.data(), (DWORD)list.size(), &set));
    // The 40 accounts must be answered from the display query; one single lookup is left for each
    // of the other three names.
    EXPECT_EQ(NetDirLookupsDelayed(m), 3u) << "the group, the unknown name and the foreign account";
    EXPECT_EQ(std::string(FullNamesText(&set, 0)), " (Some One)");
    EXPECT_EQ(std::string(FullNamesText(&set, 40)), "");
    FullNamesFree(&set);

    FULLNAME_SET empty;
    // A null list is allowed with a count of 0 and gives a set that can be freed like any other.
    ASSERT_TRUE(FullNamesFetch(nullptr, 0, &empty));
    EXPECT_EQ(empty.count, 0u);
    FullNamesFree(&empty);
}
