/* The sort of an image gives exactly the order that sorting by the
 * platform's lstrcmpiA (equal names in byte order) gives: the expected
 * images here are sorted by lstrcmpiA itself. */
#include <gtest/gtest.h>

#include "test_snapshot_images.h"

#include <random>

namespace {

/* Sorts the names with ImageSortNames from a shuffled image and compares
 * the whole record with the image of the names sorted by lstrcmpiA. */
void ExpectSortedAsByLstrcmpi(std::vector<std::string> names, unsigned seed)
{
    // ASSERT_LE returns from this helper alone, so a list too long for one image ends the check
    // before an image is built.
    ASSERT_LE(names.size(), (size_t)IMAGE_MAX_NAMES);
    // The expected image is made before the shuffle, from the names as the caller gave them. The
    // sort under test then works on the shuffled copy, so its result cannot lean on the caller's
    // order.
    ImagePtr expected = MakeImage(SortedAsImage(names));
    std::mt19937 random(seed);
    std::shuffle(names.begin(), names.end(), random);
    ImagePtr image = MakeImage(names);
    ImageSortNames(image.get());
    ASSERT_EQ(image->count, expected->count);
    // Equal records end the check here. The two name lists are built after a mismatch, to report
    // the first slot that differs in readable form.
    if (memcmp(image.get(), expected.get(), sizeof(GroupImage)) == 0)
        return;
    std::vector<std::string> got = ImageNames(image.get()), want = ImageNames(expected.get());
    for (size_t i = 0; i < want.size(); i++)
        ASSERT_EQ(got[i], want[i]) << "first difference at slot " << i;
}

// Takes ints because a braced value such as 0xC4 would be a narrowing error for a signed char. The
// cast keeps the low eight bits, so 0xC4 becomes the single byte C4.
std::string Bytes(std::initializer_list<int> bytes)
{
    std::string s;
    for (int b : bytes)
        s += (char)b;
    return s;
}

/* Splits a list into images of at most IMAGE_MAX_NAMES names, at random. */
void ExpectChunksSorted(std::vector<std::string> names, unsigned seed)
{
    std::mt19937 random(seed);
    std::shuffle(names.begin(), names.end(), random);
    // Cutting the list after the shuffle mixes names from the whole table in each image, where the
    // unshuffled table would put neighbours together. The last image holds what is left and may be
    // shorter.
    for (size_t start = 0; start < names.size(); start += IMAGE_MAX_NAMES) {
        SCOPED_TRACE("names " + std::to_string(start));
        size_t end = std::min(names.size(), start + IMAGE_MAX_NAMES);
        // Adding the start position gives each image a shuffle seed of its own, and a failure can
        // be repeated because the seeds are fixed.
        ExpectSortedAsByLstrcmpi(std::vector<std::string>(names.begin() + start, names.begin() + end),
                                 seed + (unsigned)start);
    }
}

} // namespace

TEST(ImageSort, EveryByteValueAloneAndInEveryPairOfBytes)
{
    // Zero is left out because it would end the name. The table holds 255 single bytes and 255 *
    // 255 pairs, 65280 names in all, which is why it goes through the splitting helper.
    std::vector<std::string> names;
    for (int a = 1; a < 256; a++) {
        names.push_back(Bytes({a}));
        for (int b = 1; b < 256; b++)
            names.push_back(Bytes({a, b}));
    }
    ExpectChunksSorted(names, 1);
}

TEST(ImageSort, EveryByteValueBetweenLettersAndAtTheEnds)
{
    // Some names occur more than once: "a" followed by the byte 'b' and the byte 'a' put before
    // "b" both give "ab". Such twins are identical, so their order in the image cannot matter.
    std::vector<std::string> names;
    for (int c = 1; c < 256; c++)
        for (const char *around : {"a", "b", "A", "co", "Zz"}) {
            names.push_back(std::string(around) + (char)c);
            names.push_back((char)c + std::string(around));
            names.push_back(std::string(around) + (char)c + "op");
        }
    ExpectChunksSorted(names, 2);
}

TEST(ImageSort, TriplesOfPunctuationLettersDigitsAndAccents)
{
    const std::string sample = Bytes({0x01, 0x09, ' ', '!', '\'', '-', '.', '0', '1', '9', 'A', 'Z',
                                      'a', 'z', '_', '~', 0x7F, 0x80, 0x8A, 0x9A, 0xA0, 0xAD, 0xC0,
                                      0xC4, 0xC6, 0xDF, 0xE0, 0xE4, 0xE6, 0xFF});
    // The 30 sample bytes give 30 * 30 * 30 = 27000 names. Each name starts from an empty
    // std::string so that + appends characters; adding bare chars would sum them as integers.
    std::vector<std::string> names;
    for (char a : sample)
        for (char b : sample)
            for (char c : sample)
                names.push_back(std::string() + a + b + c);
    ExpectChunksSorted(names, 3);
}

TEST(ImageSort, CasePairsPunctuationAndNamesLstrcmpiCallsEqual)
{
    std::vector<std::string> names = {
        "bob", "Bob", "BOB", "bOb", "bob", "Bob",             /* case, and the same name twice */
        "coop", "co-op", "co'op", "Co-Op", "co_op", "co.op", "co op", "cooq", "co-oq", "co--op",
        "a-b", "ab", "a'b", "a-c", "ac", "-ab", "'ab", "ab-", "ab'",
        "anne", "ANNE", Bytes({0xC4, 'N', 'N', 'E'}), Bytes({0xE4, 'n', 'n', 'e'}), "aNNE",
        Bytes({0xC6, 'r'}), Bytes({0xE6, 'r'}), "aer", "AER", "aEr",        /* ae ligature */
        Bytes({'s', 0xDF}), "sss", "ss", "SS", Bytes({'S', 0xDF}),           /* sharp s */
        Bytes({0x8C, 'x'}), Bytes({0x9C, 'x'}), "oex", "OEX",                /* oe ligature */
        Bytes({'x', 0x01}), Bytes({'x', 0x7F}), "x", Bytes({'x', 0xAD}), Bytes({0xAD, 'x'}),
        "abcdefghijklmnopqrst", "ABCDEFGHIJKLMNOPQRST", "abcdefghijklmnopqrs-",
        std::string(20, (char)0xC6), std::string(20, (char)0xE6), std::string(20, (char)0xDF),
        std::string(20, '-'), std::string(19, '-') + "a", "a" + std::string(19, '-'),
        "user1", "user10", "user2", "User1", "user01", "user-1",
    };
    // Guards the table itself: without a pair that differs in bytes but compares equal, the byte
    // order rule for ties would go untested. Pairs are counted in both directions, so "bob" and
    // "Bob" add two, while the repeated "bob" adds nothing.
    int equalButDifferent = 0;
    for (const std::string &a : names)
        for (const std::string &b : names)
            equalButDifferent += a != b && lstrcmpiA(a.c_str(), b.c_str()) == 0;
    ASSERT_GT(equalButDifferent, 0) << "the table holds names lstrcmpiA calls equal";
    // Twenty shuffles bring the equal names in by different orders, so a sort that let the input
    // order decide a tie would be likely to fail for some seed.
    for (unsigned seed = 0; seed < 20; seed++) {
        SCOPED_TRACE(seed);
        ExpectSortedAsByLstrcmpi(names, seed);
    }
}

TEST(ImageSort, AFullImageOfTypicalAccountNames)
{
    // Multiples of three get the "Svc-" prefix: the list begins Svc-0, user7919, user15838,
    // Svc-23757. As 7919 shares no factor with 100000, no number comes back within 100000 names.
    std::vector<std::string> names;
    for (int i = 0; i < IMAGE_MAX_NAMES; i++)
        names.push_back((i % 3 ? "user" : "Svc-") + std::to_string(i * 7919 % 100000));
    ExpectSortedAsByLstrcmpi(names, 4);
}

TEST(ImageSort, NoneOrOneNameIsLeftAsItIs)
{
    ImagePtr empty = MakeImage({});
    // The sort works in place, so a second empty image, built the same way, serves as the
    // untouched reference.
    ImagePtr copy = MakeImage({});
    ImageSortNames(empty.get());
    EXPECT_EQ(memcmp(empty.get(), copy.get(), sizeof(GroupImage)), 0);
    ImagePtr one = MakeImage({"solo"});
    ImageSortNames(one.get());
    EXPECT_EQ(ImageNames(one.get()), std::vector<std::string>{"solo"});
}
