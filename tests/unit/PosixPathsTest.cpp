// The path texts of the POSIX walk: pure functions, tables of cases.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "platform/PosixPaths.h"

namespace quarrow::platform {
namespace {

using Texts = std::vector<std::string>;

// ------------------------------------------------------- ResolveLogically

struct ResolveCase {
    const char* base;
    const char* path;
    const char* expected;
};

void PrintTo(const ResolveCase& c, std::ostream* os) { *os << '[' << c.base << "] + [" << c.path << ']'; }

// Each ".." removes the component before it and has no effect at the root: "/a" with "b/../../.."
// goes through /a/b, /a and / and stays there. Without a base there is no root to stop at, so a
// ".." with nothing left to remove is kept: "a/../.." becomes "..". A relative result that would
// be empty is written as ".".
const ResolveCase kResolveCases[] = {
    {"/a", "b", "/a/b"},
    {"/a", "/x/y", "/x/y"},
    {"/a/b", "..", "/a"},
    {"/a/b", "../c", "/a/c"},
    {"/", "..", "/"},
    {"/", ".", "/"},
    {"/", "x", "/x"},
    {"/a", "./b//c/", "/a/b/c"},
    {"/a", "b/../../..", "/"},
    {"/a", "", "/a"},
    {"/a/", "b/", "/a/b"},
    {"//a//b", "c", "/a/b/c"},
    {"/a/b", "/", "/"},
    {"/a/b", "//", "/"},
    {"/a", "...", "/a/..."},  // only "." and ".." are special
    {"/a", ".hidden/..x", "/a/.hidden/..x"},
    // A link keeps its own path: nothing is looked up.
    {"/data/link", "..", "/data"},
    // Without a base a relative path stays relative.
    {"", "x/y", "x/y"},
    {"", "./x/", "x"},
    {"", "..", ".."},
    {"", "../..", "../.."},
    {"", "a/../..", ".."},
    {"", "a/..", "."},
    {"", ".", "."},
    {"", "", "."},
    {"", "/x/../y", "/y"},
};

class PosixPathsResolve : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(PosixPathsResolve, NormalisesWithoutTheFileSystem) {
    const ResolveCase& c = GetParam();
    EXPECT_EQ(ResolveLogically(c.base, c.path), c.expected);
}

INSTANTIATE_TEST_SUITE_P(PosixPathsCases, PosixPathsResolve, ::testing::ValuesIn(kResolveCases));

// ----------------------------------------------------- SplitIntoStretches

struct StretchCase {
    const char* path;
    // The most characters a stretch may have, inner slashes included but not the slash at which it
    // was cut off.
    std::size_t limit;
    Texts expected;
};

void PrintTo(const StretchCase& c, std::ostream* os) { *os << c.path << " / " << c.limit; }

// Components are gathered while they fit: "aa/bb/cc" has 8 characters and stays whole at 8, while
// at 7 "cc" moves to a stretch of its own. A component longer than the limit is never split; it
// stands alone and exceeds the limit.
const StretchCase kStretchCases[] = {
    {"/aa/bb/cc", 8, {"aa/bb/cc"}},
    {"/aa/bb/cc", 7, {"aa/bb", "cc"}},
    {"/aa/bb/cc", 5, {"aa/bb", "cc"}},
    {"/aa/bb/cc", 4, {"aa", "bb", "cc"}},
    {"/aa/bb/cc", 1, {"aa", "bb", "cc"}},
    {"/abcdefgh/x", 3, {"abcdefgh", "x"}},
    {"/x/abcdefgh/y", 3, {"x", "abcdefgh", "y"}},
    {"rel/a/b", 3, {"rel", "a/b"}},
    {"/", 10, {}},
    {"", 10, {}},
};

class PosixPathsStretches : public ::testing::TestWithParam<StretchCase> {};

TEST_P(PosixPathsStretches, CutAtSlashes) {
    const StretchCase& c = GetParam();
    EXPECT_EQ(SplitIntoStretches(c.path, c.limit), c.expected);
}

INSTANTIATE_TEST_SUITE_P(PosixPathsCases, PosixPathsStretches, ::testing::ValuesIn(kStretchCases));

TEST(PosixPathsStretchesLong, JoinBackToThePathAndKeepTheLimit) {
    std::string path;
    for (int i = 0; i < 1000; ++i) path += "/dir" + std::to_string(i);
    const Texts stretches = SplitIntoStretches(path, 2048);
    // The path has 6890 characters, so it must be cut. Without this check an uncut path could
    // still pass the join below.
    ASSERT_GT(stretches.size(), 1u);
    std::string joined;
    for (const std::string& stretch : stretches) {
        // The limit can hold strictly here because the longest component, such as "dir999", has
        // only 6 characters.
        EXPECT_LE(stretch.size(), 2048u);
        EXPECT_NE(stretch.front(), '/');
        // Puts back the slash dropped at each cut, and the leading one, so the result must equal
        // the path character for character.
        joined += "/" + stretch;
    }
    EXPECT_EQ(joined, path);
}

// --------------------------------------------------------- ParseDriveTable

struct DriveCase {
    // Also becomes part of the test's name, so it must be unique and made of letters and digits
    // only.
    const char* name;
    const char* table;  // QUARROW_DRIVES, nullptr when unset
    std::map<char, std::string> expected;
};

void PrintTo(const DriveCase& c, std::ostream* os) { *os << c.name; }

// C stands for "/" unless the table gives it another directory. A pair is divided at its first
// '=', so "D=/a=b" maps D to "/a=b". In the malformed row the faults are, in turn, no '=', no
// letter, no directory, two letters, a digit, a colon after the letter, an underscore and a
// leading space; E is still read, so a bad pair does not end the parsing.
const DriveCase kDriveCases[] = {
    {"Unset", nullptr, {{'C', "/"}}},
    {"Empty", "", {{'C', "/"}}},
    {"TwoLettersAdded", "D=/media/usb;E=/mnt/backup", {{'C', "/"}, {'D', "/media/usb"}, {'E', "/mnt/backup"}}},
    {"AnotherCOverrides", "C=/home/user", {{'C', "/home/user"}}},
    {"LaterPairWins", "D=/a;D=/b", {{'C', "/"}, {'D', "/b"}}},
    {"LowerCaseLetterAccepted", "d=/media/usb", {{'C', "/"}, {'D', "/media/usb"}}},
    {"LowerCaseCOverrides", "c=/srv", {{'C', "/srv"}}},
    {"EqualsSignInDirectory", "D=/a=b", {{'C', "/"}, {'D', "/a=b"}}},
    {"RelativeDirectoryKept", "D=rel", {{'C', "/"}, {'D', "rel"}}},
    {"TrailingSemicolon", "D=/x;", {{'C', "/"}, {'D', "/x"}}},
    {"EmptyPairsSkipped", ";;D=/x;;", {{'C', "/"}, {'D', "/x"}}},
    {"MalformedPairsIgnored",
     "D;=x;D=;DD=/x;1=/x;D:=/x;_=/x; D=/x;E=/e",
     {{'C', "/"}, {'E', "/e"}}},
};

class PosixPathsDrives : public ::testing::TestWithParam<DriveCase> {};

TEST_P(PosixPathsDrives, ParsesTheTable) {
    const DriveCase& c = GetParam();
    // Whole maps are compared, so a drive that should have been ignored fails the case just as a
    // missing one does.
    EXPECT_EQ(ParseDriveTable(c.table), c.expected);
}

// The function at the end names each test after its case instead of its index, so a failure shows
// which table text was parsed.
INSTANTIATE_TEST_SUITE_P(PosixPathsCases, PosixPathsDrives, ::testing::ValuesIn(kDriveCases),
                         [](const ::testing::TestParamInfo<DriveCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quarrow::platform
