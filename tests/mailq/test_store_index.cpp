/* The fixed index file tslyqueue.ini: what the service itself uses. Its own
 * process, since the index path is fixed at the first use in a process. */
#include <gtest/gtest.h>

#include <thread>

#include "storeutil.h"
#include "testutil.h"

TEST(StoreIndex, ServiceQueueNameGivesTslyqueueIniFixedOnceForAllThreads)
{
    std::string expected = WindowsDir() + "\\tslyqueue.ini";
    MailSetIdentity("Tessaly", "1.2.b.19990915", "tslyqueue");

    /* The producer and the worker may ask first at the same moment. */
    std::vector<std::string> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); i++)
        threads.emplace_back([&seen, i] { seen[i] = MailQueueIndexPath(); });
    for (auto &thread : threads)
        thread.join();
    for (const auto &path : seen)
        EXPECT_EQ(path, expected);

    MailSetIdentity("Tessaly", "1.2.b.19990915", "otherqueue");
    EXPECT_EQ(std::string(MailQueueIndexPath()), expected);

    /* A letter goes into that very file, beside whatever it holds already. */
    bool existed = FileExists(expected);
    std::string before = ReadWholeFile(expected);
    char body[MAX_PATH];
    ASSERT_STRNE(MailQueueTempName(body), "");
    ASSERT_TRUE(MailQueueAdd(body, "h", "f", "t", "s"));
    EXPECT_NE(ReadWholeFile(expected).find(std::string("[") + body + "]"), std::string::npos);
    EXPECT_FALSE(FileExists(WindowsDir() + "\\otherqueue.ini"));
    EXPECT_TRUE(MailQueueRemove(body));
    EXPECT_EQ(ReadWholeFile(expected).find(body), std::string::npos);
    if (!existed || before.empty())
        DeleteFileA(expected.c_str());
}
