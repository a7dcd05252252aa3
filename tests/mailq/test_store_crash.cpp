/*
 * The index survives a writer killed at any moment. A child process (this
 * executable, run with TSLY_CRASH_CHILD set) adds letters, marks them
 * Warned and removes them, as producer and worker do, on a scratch queue
 * in a scratch temporary directory, and keeps a journal: "A name" once an
 * add has returned, "R name" before a removal starts. The test ends it with
 * TerminateProcess at random moments, many times, and then checks that
 * every added letter is queued whole or was removed by its own removal,
 * and that after the start-up sweep no body is left without an entry.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>

#include "storeutil.h"
#include "testutil.h"

namespace {

const char *const KEYS[] = { "ExpireTime", "Host", "From", "To", "Subject", "Warned" };

std::string Env(const char *name)
{
    char value[MAX_PATH] = "";
    DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    return n && n < sizeof value ? value : "";
}

void Journal(HANDLE journal, char kind, const std::string &name)
{
    std::string line = std::string(1, kind) + " " + name + "\n";
    DWORD written = 0;
    WriteFile(journal, line.data(), (DWORD)line.size(), &written, NULL);
}

std::vector<std::string> KsmFiles(const std::string &dir)
{
    std::vector<std::string> files;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((dir + "\\ksm*.tmp").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return files;
    do
        files.push_back(dir + "\\" + found.cFileName);
    while (FindNextFileA(search, &found));
    FindClose(search);
    return files;
}

}  // namespace

/* The child's work: runs until it is killed. */
TEST(CrashChild, WritesUntilKilled)
{
    if (Env("TSLY_CRASH_CHILD").empty())
        GTEST_SKIP() << "runs only as the crash test's child";
    MailSetIdentity("Tessaly", "1.2.b.19990915", Env("TSLY_CRASH_QUEUE").c_str());
    HANDLE journal = CreateFileA(Env("TSLY_CRASH_JOURNAL").c_str(), FILE_APPEND_DATA,
                                 FILE_SHARE_READ, NULL, OPEN_ALWAYS, 0, NULL);
    ASSERT_NE(journal, INVALID_HANDLE_VALUE);
    srand(GetTickCount() ^ GetCurrentProcessId());
    for (unsigned round = 0;; round++) {
        char body[MAX_PATH];
        ASSERT_STRNE(MailQueueTempName(body), "");
        WriteWholeFile(body, "Members changed\r\n");
        if (MailQueueAdd(body, "mail.example.test", "tsly@example.test", "admin@example.test",
                         "Group change"))
            Journal(journal, 'A', body);
        if (round % 4 != 3)
            continue;
        /* A pass: Warned marks and removals, written together. */
        std::vector<std::string> names = ListNames(MailQueueList(NULL));
        MailQueueHold();
        /* A few letters per pass, so the index grows long. */
        size_t from = names.empty() ? 0 : rand() % names.size();
        for (size_t i = from; i < names.size() && i < from + 6; i++) {
            const std::string &name = names[i];
            switch (rand() % 12) {
            case 0:
            case 1:
            case 2:
                MailQueueSetValue(name.c_str(), "Warned", "True");
                break;
            case 3:
                Journal(journal, 'R', name);
                MailQueueRemove(name.c_str());
                break;
            case 4:
                Journal(journal, 'R', name);
                MailQueueDelivered(name.c_str());
                break;
            default:
                break;
            }
        }
        MailQueueRelease();
    }
}

TEST(StoreCrash, AKilledWriterLosesNoLetterAndLeavesNoOrphanAfterTheSweep)
{
    std::string queue = ScratchName("tslycrash");
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    std::string dir = std::string(temp) + ScratchName("tslycrashdir");
    ASSERT_TRUE(CreateDirectoryA(dir.c_str(), NULL));
    std::string journalPath = dir + "\\journal.txt";
    MailSetIdentity("Tessaly", "1.2.b.19990915", queue.c_str());
    std::string index = MailQueueIndexPath();
    DeleteFileA(index.c_str());

    char self[MAX_PATH];
    GetModuleFileNameA(NULL, self, sizeof self);
    SetEnvironmentVariableA("TSLY_CRASH_CHILD", "1");
    SetEnvironmentVariableA("TSLY_CRASH_QUEUE", queue.c_str());
    SetEnvironmentVariableA("TSLY_CRASH_JOURNAL", journalPath.c_str());
    SetEnvironmentVariableA("TMP", dir.c_str());
    SetEnvironmentVariableA("TEMP", dir.c_str());
    std::string command = std::string("\"") + self + "\" --gtest_filter=CrashChild.*";

    /* Each run is ended at a random moment: early in its start, during adds,
     * during a pass's rewrite. */
    const int kills = 25;
    srand(GetTickCount());
    int killed = 0;
    for (int i = 0; i < kills; i++)
        if (RunProcess(command, 300 + rand() % 1200) == RUN_FAILED)
            killed++;
    SetEnvironmentVariableA("TSLY_CRASH_CHILD", NULL);

    std::set<std::string> added, removing;
    std::istringstream lines(ReadWholeFile(journalPath));
    std::string line;
    while (std::getline(lines, line))
        if (line.size() > 2 && lines.good())   /* a last line cut by the kill is not counted */
            (line[0] == 'A' ? added : removing).insert(line.substr(2));
    DWORD count = 0;
    LPSTR list = MailQueueList(&count);
    ASSERT_NE(list, nullptr) << "the index parses";
    std::vector<std::string> queued = ListNames(list);
    std::set<std::string> inIndex(queued.begin(), queued.end());

    size_t lost = 0, broken = 0;
    for (const std::string &name : added)
        if (!removing.count(name) && !inIndex.count(name))
            lost++;
    for (const std::string &name : queued)
        for (const char *key : KEYS)
            if (QueueValue(name, key).empty())
                broken++;
    std::vector<std::string> before = KsmFiles(dir);
    for (const std::string &file : before)
        AgeFile(file);
    DWORD swept = MailQueueSweep();
    size_t orphans = 0;
    for (const std::string &file : KsmFiles(dir))
        if (!inIndex.count(file))
            orphans++;

    printf("crash test: %d of %d runs killed; %zu letters added, %zu removals begun, "
           "%zu queued at the end, %lu orphan bodies swept\n",
           killed, kills, added.size(), removing.size(), queued.size(), (unsigned long)swept);
    EXPECT_GE(killed, kills - 1);
    EXPECT_GT(added.size(), 50u) << "the kills must fall among real writes";
    EXPECT_GT(removing.size(), 10u);
    EXPECT_EQ(lost, 0u) << "letters added but neither queued nor removed";
    EXPECT_EQ(broken, 0u) << "values missing from queued entries";
    EXPECT_EQ(orphans, 0u) << "bodies without an entry after the sweep";

    for (const std::string &name : queued)
        MailQueueRemove(name.c_str());
    for (const std::string &file : KsmFiles(dir))
        DeleteFileA(file.c_str());
    DeleteFileA(journalPath.c_str());
    RemoveDirectoryA(dir.c_str());
    DeleteFileA(index.c_str());
    DeleteFileA((index.substr(0, index.size() - 4) + ".new").c_str());
}
