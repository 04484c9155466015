// The engine's free-space query: the root text it asks for from the drive
// text it is given, and the figure it takes over.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

#include "EngineFixture.h"

namespace quarrow {
namespace {

using testing::EngineFixture;
using testing::Texts;

// Checks the free-space query on its own: a case gives a drive text, the root text the file system
// should be asked for, and the figure that should come back. The root is the drive text followed
// by ":\", cut to four characters, so "ABC" gives "ABC:" and "ABCDE" gives "ABCD". The test sets
// figures for five drives in the fake, asks once, and compares both the answer and the recorded
// query.
struct FreeBytesCase {
    const char* name;
    const char* drive;
    const char* root;  // what the service is asked for
    std::int64_t expected;
};

void PrintTo(const FreeBytesCase& c, std::ostream* os) { *os << c.name; }

const FreeBytesCase kFreeBytesCases[] = {
    {"Letter", "C", R"(C:\)", 1000},
    {"LowerCaseLetterPassedUnchanged", "c", R"(c:\)", 1000},
    {"Empty", "", R"(:\)", 0},
    {"TwoCharacters", "AB", R"(AB:\)", 0},
    {"ThreeCharactersLoseTheSeparator", "ABC", "ABC:", 0},
    {"FourCharacters", "ABCD", "ABCD", 0},
    {"FiveCharactersCut", "ABCDE", "ABCD", 0},
    {"UnknownDrive", "Q", R"(Q:\)", 0},
    {"Digit", "1", R"(1:\)", 0},
    {"Separator", "\\", R"(\:\)", 0},
    {"ZeroFree", "G", R"(G:\)", 0},
    {"FourGiBAndMoreKept", "D", R"(D:\)", 4294967296LL + 5},
    {"AllBitsTakenOver", "E", R"(E:\)", -1},
    {"TopBitTakenOver", "F", R"(F:\)", std::numeric_limits<std::int64_t>::min()},
};

class EngineFreeBytes : public EngineFixture, public ::testing::WithParamInterface<FreeBytesCase> {};

TEST_P(EngineFreeBytes, AsksForTheRootText) {
    const FreeBytesCase& c = GetParam();
    fs.SetFreeBytes('C', 1000);
    fs.SetFreeBytes('D', (std::uint64_t{1} << 32) + 5);
    fs.SetFreeBytes('E', std::numeric_limits<std::uint64_t>::max());
    fs.SetFreeBytes('F', std::uint64_t{1} << 63);
    fs.SetFreeBytes('G', 0);
    // The unsigned figure is taken over bit for bit, so 2^64 - 1 comes back as -1. A drive without
    // a figure gives 0, just as a full one does.
    EXPECT_EQ(measurement.GetFreeBytes(c.drive), c.expected);
    EXPECT_EQ(fs.FreeSpaceQueries(), Texts{c.root});
    EXPECT_TRUE(fs.EnteredDirectories().empty());
}

INSTANTIATE_TEST_SUITE_P(EngineCases, EngineFreeBytes, ::testing::ValuesIn(kFreeBytesCases),
                         [](const ::testing::TestParamInfo<FreeBytesCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quarrow
