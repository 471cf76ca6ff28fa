/*
 * Checks the verdict of LooksIncompressible on a table of samples, from pure random bytes to plain
 * words. The generators use fixed seeds, so the samples do not change between runs.
 */
#include "server/console/core/compressibility.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace zavu {
namespace {

std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

std::string Prose(size_t n) {
    static const char* words[] = {"the ",     "class ",  "disk ",   "teacher ",
                                  "student ", "lesson ", "folder ", "picture "};
    std::mt19937 rng(7);
    std::string s;
    while (s.size() < n) s += words[rng() % 8];
    // The last word may run past n, so the text is cut to the exact size.
    s.resize(n);
    return s;
}

TEST(CompressibilityTest, JudgesSamples) {
    struct Case {
        const char* what;
        std::string sample;
        bool incompressible;
    } cases[] = {
        {"random 64 KiB", RandomBytes(65536, 1), true},
        {"random 4 KiB", RandomBytes(4096, 2), true},
        {"random 3 KiB: too small to judge", RandomBytes(3072, 3), false},
        {"zeros", std::string(65536, '\0'), false},
        {"prose", Prose(65536), false},
        {"random bytes limited to 200 values",
         [] {
             // Values 200 to 255 fold onto 0 to 55, which then turn up twice as often as the rest.
             std::string s = RandomBytes(65536, 4);
             for (char& c : s) c = static_cast<char>(static_cast<unsigned char>(c) % 200);
             return s;
         }(),
         false},
        {"random with every 50th byte zero",
         [] {
             std::string s = RandomBytes(65536, 5);
             // This sets 1311 of the 65536 bytes to zero, where chance alone would give about 256.
             for (size_t i = 0; i < s.size(); i += 50) s[i] = 0;
             return s;
         }(),
         false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LooksIncompressible(c.sample), c.incompressible) << c.what;
}

}  // namespace
}  // namespace zavu
