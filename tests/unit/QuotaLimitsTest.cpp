// The quota that binds a copy first, among the user's, the group's and the
// project's: chosen for bytes and entries apart, and named in the reason
// that QUARROW_DIAGNOSTICS gives for a tree that does not fit.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "FakeProcess.h"
#include "MemoryFileSystem.h"
#include "QuarrowCLIFrontEnd.h"
#include "platform/QuotaLimits.h"

namespace quarrow {
namespace {

using platform::HoldToQuota;
using platform::QuotaFigures;
using platform::VolumeFacts;
using testing::FakeProcess;
using testing::MemoryFileSystem;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

struct Held {
    const char* holder;
    QuotaFigures figures;
};

TEST(QuotaLimits, TheOneWithLeastLeftBindsBytesAndEntriesApart) {
    struct Case {
        const char* name;
        std::vector<Held> quotas;  // in the order the volume is asked
        bool bytesKnown;
        std::uint64_t bytes;
        const char* bytesHolder;
        bool entriesKnown;
        std::uint64_t entries;
        const char* entriesHolder;
    };
    const std::vector<Case> cases = {
        // 8 MiB and 990 left to the user, 3 MiB to the group, 50 entries to the project
        {"GroupBindsBytesProjectEntries",
         {{"the calling user", {10 * kMiB, 2 * kMiB, 1000, 10}},
          {"group staff", {4 * kMiB, 1 * kMiB, 5000, 0}},
          {"project 42", {0, 0, 100, 50}}},
         true, 3 * kMiB, "group staff", true, 50, "project 42"},
        {"UserBindsBoth",
         {{"the calling user", {1 * kMiB, 0, 20, 0}}, {"group 50", {2 * kMiB, 0, 30, 0}}},
         true, 1 * kMiB, "the calling user", true, 20, "the calling user"},
        {"TieKeepsTheFirst",
         {{"the calling user", {6 * kMiB, 1 * kMiB, 0, 0}}, {"group staff", {5 * kMiB, 0, 0, 0}}},
         true, 5 * kMiB, "the calling user", false, 0, ""},
        // what root wrote past the limit, or a soft limit's grace, leaves nothing
        {"HeldPastTheLimitLeavesNothing",
         {{"the calling user", {10 * kMiB, 0, 0, 0}}, {"group staff", {1 * kMiB, 2 * kMiB, 10, 12}}},
         true, 0, "group staff", true, 0, "group staff"},
        {"NoLimitsSetNoQuota",
         {{"the calling user", {0, 5 * kMiB, 0, 7}}, {"group staff", {0, 0, 0, 0}}},
         false, 0, "", false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VolumeFacts facts;
        for (const Held& quota : c.quotas) HoldToQuota(facts, quota.figures, quota.holder);
        EXPECT_EQ(facts.quotaBytesKnown, c.bytesKnown);
        EXPECT_EQ(facts.quotaEntriesKnown, c.entriesKnown);
        if (c.bytesKnown) {
            EXPECT_EQ(facts.quotaBytes, c.bytes);
            EXPECT_EQ(facts.quotaBytesHolder, c.bytesHolder);
        }
        if (c.entriesKnown) {
            EXPECT_EQ(facts.quotaEntries, c.entries);
            EXPECT_EQ(facts.quotaEntriesHolder, c.entriesHolder);
        }
    }
}

// Two files of a byte on ext2/3/4 with 4 KiB blocks: a block of data each,
// the directory's block and one more for its entry in the target's
// directory: 16,384 bytes and 3 entries, against 1 GiB free. The quotas are
// folded as the volume folds them; the verdict and the reason follow the
// one that binds.
struct Answer {
    std::string out;
    std::string err;
};

Answer RunWithQuotas(const std::vector<Held>& quotas) {
    MemoryFileSystem fs;
    fs.SetFreeBytes('D', std::uint64_t{1} << 30);
    VolumeFacts facts;
    facts.allocationUnit = 4096;
    facts.kind = platform::VolumeKind::kExt;
    for (const Held& quota : quotas) HoldToQuota(facts, quota.figures, quota.holder);
    fs.SetVolumeFacts('D', facts);
    fs.AddFile(R"(C:\SRC\A)", 1);
    fs.AddFile(R"(C:\SRC\B)", 1);
    FakeProcess process;
    process.SetRawCommandLine(R"(QuarrowCLI.exe c:\src d 4)");
    process.environment["QUARROW_FIT"] = "target";
    process.environment["QUARROW_DIAGNOSTICS"] = "1";
    EXPECT_EQ(RunProgram(process, fs), 0);
    return Answer{process.stdoutText, process.stderrText};
}

constexpr char kFigures[] = "as ext2/3/4 lays it out, its data takes 8192 bytes and its files and directories 8192 "
                            "bytes beside it";

TEST(QuotaLimits, TheVerdictFollowsTheBindingQuotaAndNamesIt) {
    const Held user{"the calling user", {kMiB, 0, 1000, 0}};
    struct Case {
        const char* name;
        std::vector<Held> quotas;
        const char* shown;  // total and free bytes
        const char* verdict;
        std::string err;
    };
    const std::vector<Case> cases = {
        // a tree fits where more bytes are left than it takes
        {"GroupLeavesWhatItTakes", {user, {"group staff", {16384 + 4096, 4096, 0, 0}}},
         "16384 total bytes in C:\\SRC\r\n16384", "will NOT",
         std::string("QuarrowCLI: the tree does not fit: the tree takes 16384 bytes there (") + kFigures +
             "), 16384 bytes are left by the quota of group staff\n"},
        {"GroupLeavesAByteMore", {user, {"group staff", {16385, 0, 0, 0}}},
         "16384 total bytes in C:\\SRC\r\n16385", "WILL", ""},
        {"ProjectLeavesTwoEntries", {user, {"group staff", {0, 0, 500, 0}}, {"project 42", {8 * kMiB, 0, 10, 8}}},
         "16384 total bytes in C:\\SRC\r\n1048576", "will NOT",
         std::string("QuarrowCLI: the tree does not fit: the quota of project 42 allows 2 more files and "
                     "directories, the tree needs 3; ") + kFigures + "\n"},
        {"UserBindsGroupUnlimited", {{"the calling user", {8192, 0, 0, 0}}, {"group 50", {0, 0, 0, 0}}},
         "16384 total bytes in C:\\SRC\r\n8192", "will NOT",
         std::string("QuarrowCLI: the tree does not fit: the tree takes 16384 bytes there (") + kFigures +
             "), 8192 bytes are left by the quota of the calling user\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Answer run = RunWithQuotas(c.quotas);
        EXPECT_EQ(run.out, std::string("1 directories found\r\n2 files found\r\n") + c.shown +
                               " free bytes on D: drive\r\nSourceDir " + c.verdict + " fit on D: drive\r\n");
        EXPECT_EQ(run.err, c.err);
    }
}

}  // namespace
}  // namespace quarrow
