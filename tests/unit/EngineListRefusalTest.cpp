// The engine when one of its lists refuses an entry: the measurement ends
// with the list error, and what was recorded up to then stays as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "EngineFixture.h"
#include "Failure.h"

namespace quarrow {
namespace {

using testing::EngineFixture;
using testing::StandardTree;
using testing::Texts;

struct RefusalCase {
    const char* name;
    void (*limit)(Measurement&);
    Texts work;
    Texts checked;
    Texts counted;
    std::int64_t bytes;
    const char* current;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// StandardTree from C:\DATA. C:\DATA lists A.TXT before SUB.
const RefusalCase kRefusalCases[] = {
    {"WorkListFullAtTheFirstSubdirectory",
     [](Measurement& f) { f.Work().SetCapacity(1); },
     {R"(C:\DATA)"}, {}, {R"(C:\DATA\A.TXT)"}, 5, R"(C:\DATA)"},
    {"WorkListRefusesTheSeed",
     [](Measurement& f) { f.Work().SetCapacity(0); },
     {}, {}, {}, 0, R"(C:\)"},
    {"FileListFullAtTheSecondFile",
     [](Measurement& f) { f.CountedFiles().SetCapacity(1); },
     {R"(C:\DATA\SUB)"}, {R"(C:\DATA\)"}, {R"(C:\DATA\A.TXT)"}, 5, R"(C:\DATA\SUB)"},
    {"DirectoryListFullAtTheSecondStep",
     [](Measurement& f) { f.ScannedDirectories().SetCapacity(1); },
     {R"(C:\DATA\SUB\X)"}, {R"(C:\DATA\)"}, {R"(C:\DATA\A.TXT)", R"(C:\DATA\SUB\B.TXT)"}, 12, R"(C:\DATA\SUB)"},
};

class EngineListRefusal : public EngineFixture, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(EngineListRefusal, EndsTheMeasurementWithTheListError) {
    const RefusalCase& c = GetParam();
    StandardTree(fs);
    fs.SetFreeBytes('C', 1);
    c.limit(measurement);
    try {
        Measure(R"(C:\DATA)");
        ADD_FAILURE() << "no failure raised";
    } catch (const Failure& failure) {
        EXPECT_STREQ(failure.what(), "Unable to insert a line");
        EXPECT_STREQ(failure.Kind(), kListErrorKind);
    }
    EXPECT_EQ(Work(), c.work);
    EXPECT_EQ(Checked(), c.checked);
    EXPECT_EQ(Counted(), c.counted);
    EXPECT_EQ(measurement.TotalBytes(), c.bytes);
    EXPECT_EQ(fs.ReportedDirectory(), c.current);
    EXPECT_TRUE(fs.FreeSpaceQueries().empty());
    EXPECT_EQ(fs.WalksEnded(), 1);
}

// A list that refuses an entry ends the walk with readers running: they
// stop, and everything the walk had recorded is as without them.
TEST_P(EngineListRefusal, EndsTheMeasurementWithReadersAheadAsWithout) {
    const RefusalCase& c = GetParam();
    StandardTree(fs);
    fs.AddFile(R"(C:\DATA\SUB\X\DEEP\Z.TXT)", 1);
    fs.SetListingReaders(2);
    c.limit(measurement);
    EXPECT_THROW(Measure(R"(C:\DATA)"), Failure);
    EXPECT_EQ(Work(), c.work);
    EXPECT_EQ(Checked(), c.checked);
    EXPECT_EQ(Counted(), c.counted);
    EXPECT_EQ(measurement.TotalBytes(), c.bytes);
    EXPECT_EQ(fs.ReportedDirectory(), c.current);
    EXPECT_EQ(fs.WalksEnded(), 1);
}

INSTANTIATE_TEST_SUITE_P(EngineCases, EngineListRefusal, ::testing::ValuesIn(kRefusalCases),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quarrow
