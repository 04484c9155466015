// Listings made ahead of the walk by reader threads, against the walk one
// at a time on the same trees: figures, lists and the course of entries
// and listings must not tell them apart.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Failure.h"
#include "readers/ListingsAhead.h"
#include "Measurement.h"
#include "MemoryFileSystem.h"
#include "QuarrowCLIFrontEnd.h"
#include "Settings.h"
#include "FakeClock.h"
#include "FakeProcess.h"

namespace quarrow {
namespace {

using testing::MemoryFileSystem;

// A fixed pseudo-random sequence, so that every run builds the same tree.
class Sequence {
public:
    explicit Sequence(std::uint32_t seed) : state_(seed) {}
    std::uint32_t Below(std::uint32_t bound) {
        state_ = state_ * 1664525u + 1013904223u;
        return (state_ >> 8) % bound;
    }

private:
    std::uint32_t state_;
};

// A tree with what a reader has to get right: many directories (more than
// the readers are asked for at once), names that sort around the
// separator, links that close a cycle and links that do not, dangling
// links, directories that refuse entry or stop listing early, hidden and
// system entries, and one directory too large to be held ahead.
void GeneratedTree(MemoryFileSystem& fs, std::uint32_t seed) {
    Sequence random(seed);
    std::vector<std::string> directories = {R"(C:\TREE)"};
    fs.AddDirectory(directories[0]);
    const char* kNames[] = {"A", "a b", "A-1", "B", "b.d", "C", "~X", "Z Z", "ä"};
    for (int i = 0; i < 600; ++i) {
        const std::string& parent = directories[random.Below(static_cast<std::uint32_t>(directories.size()))];
        std::string path = parent + "\\" + kNames[random.Below(9)] + std::to_string(i);
        switch (random.Below(12)) {
            case 0: fs.AddLink(path, directories[random.Below(static_cast<std::uint32_t>(directories.size()))]); break;
            case 1: fs.AddLink(path, R"(C:\NOWHERE)"); break;
            case 2: fs.AddFile(path, random.Below(1000), platform::kAttrSystem); break;
            case 3:
                fs.AddDirectory(path, platform::kAttrHidden);
                directories.push_back(path);
                if (random.Below(4) == 0) fs.RefuseEntry(path);
                if (random.Below(4) == 1) fs.StopListingAfter(path, random.Below(4));
                break;
            case 4: case 5: case 6:
                fs.AddDirectory(path);
                directories.push_back(path);
                break;
            default: fs.AddFile(path, std::uint64_t{random.Below(100000)} << random.Below(20)); break;
        }
    }
    // A chain, which the walk reads itself where every level waits.
    std::string chain = directories[random.Below(static_cast<std::uint32_t>(directories.size()))];
    for (int level = 0; level < 12; ++level) {
        chain += "\\L" + std::to_string(level);
        fs.AddDirectory(chain);
        fs.AddFile(chain + "\\f", static_cast<std::uint64_t>(level));
    }
    // Larger than one listing held ahead may be: the walk lists it itself.
    const std::string large = directories[random.Below(static_cast<std::uint32_t>(directories.size()))] + "\\LARGE";
    const std::string longName(200, 'n');
    for (int i = 0; i < 3000; ++i) fs.AddFile(large + "\\" + std::to_string(i) + longName, 1);
}

struct Walked {
    MeasurementResult result;
    std::vector<std::string> checked;
    std::vector<std::string> counted;
    std::vector<std::string> events;
    int takenAhead = 0;
    int takenFromThreads = 0;
    int readersMade = 0;
};

// The readers go by two processors, whatever the machine has.
constexpr unsigned kProcessors = 2;

// `readers`: their number, or with `follows` the bound of a number that
// follows the storage.
Walked Walk(std::uint32_t seed, unsigned readers, std::chrono::microseconds readingTime = {}, bool follows = false) {
    MemoryFileSystem fs;
    GeneratedTree(fs, seed);
    fs.SetListingReaders(readers);
    fs.SetReadersFollowStorage(follows);
    testing::FakeClock clock;
    fs.SetReadingTime(readingTime, clock);
    fs.HoldTheWalkForAReaderThread();
    Measurement measurement(fs);
    measurement.SetClock(clock.AsClock(), clock.AsProcessorClock(), kProcessors);
    Walked walked;
    walked.result = measurement.MeasureDirectory(R"(C:\TREE)", "C");
    walked.checked = measurement.ScannedDirectories().Items();
    walked.counted = measurement.CountedFiles().Items();
    walked.events = fs.Events();
    walked.takenAhead = fs.ListingsTakenAhead();
    walked.takenFromThreads = fs.ListingsTakenFromReaderThreads();
    walked.readersMade = fs.ReadersMade();
    return walked;
}

TEST(ListingsAhead, GiveWhatTheWalkOneAtATimeGives) {
    for (std::uint32_t seed : {1u, 2u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const Walked alone = Walk(seed, 0);
        ASSERT_GT(alone.result.directories, 100);
        EXPECT_EQ(alone.takenAhead, 0);
        EXPECT_EQ(alone.takenFromThreads, 0);
        // The last with listings that take a while: readers leave chains
        // to the walk.
        // The last with a number of readers that grows as the listings wait.
        for (auto [readers, time, follows] :
             {std::tuple{1u, 0, false}, {3u, 0, false}, {3u, 200, false}, {64u, 2000, true}}) {
            SCOPED_TRACE(std::to_string(readers) + " readers, listings of " + std::to_string(time) + " us");
            const Walked ahead = Walk(seed, readers, std::chrono::microseconds(time), follows);
            EXPECT_EQ(ahead.result.directories, alone.result.directories);
            EXPECT_EQ(ahead.result.files, alone.result.files);
            EXPECT_EQ(ahead.result.totalBytes, alone.result.totalBytes);
            EXPECT_EQ(ahead.checked, alone.checked);
            EXPECT_EQ(ahead.counted, alone.counted);
            EXPECT_EQ(ahead.events, alone.events);
            // Reader threads did make listings, not only the walk.
            EXPECT_GT(ahead.takenFromThreads, 0);
        }
    }
}

// Threads are started for work they can do: none while the walk goes on
// alone, none for a tree without subdirectories, and as many as asked for
// where the first listing already has more subdirectories than that. Where
// no more can be started, those started (or the walk alone) do the work.
TEST(ListingsAhead, StartReadersOnlyForWorkTheyCanDo) {
    using std::chrono::microseconds;
    const Walked alone = Walk(1, 0);
    struct Case {
        const char* what;
        bool flat;
        microseconds startAfter;
        int mostReaders;
        int readersMade;  // the walk's own and one for each thread
    };
    const microseconds kHour(3600000000LL);  // on a clock that stands still: never
    for (const Case& c : {Case{"the walk ends before readers may start", false, kHour, 100, 0},
                          Case{"no subdirectory to read ahead", true, microseconds(0), 100, 0},
                          Case{"more subdirectories than readers", false, microseconds(0), 100, 4},
                          Case{"only one thread can be started", false, microseconds(0), 2, 2},
                          Case{"no thread can be started", false, microseconds(0), 1, 1},
                          Case{"no reader can be made", false, microseconds(0), 0, 0}}) {
        SCOPED_TRACE(c.what);
        MemoryFileSystem fs;
        if (c.flat) {
            fs.AddDirectory(R"(C:\TREE)");
            for (int i = 0; i < 50; ++i) fs.AddFile(R"(C:\TREE\f)" + std::to_string(i), 10);
        } else {
            GeneratedTree(fs, 1);
        }
        fs.SetListingReaders(3);
        fs.SetReadersStartAfter(c.startAfter);
        fs.LimitReaders(c.mostReaders);
        testing::FakeClock clock;
        Measurement measurement(fs);
        measurement.SetClock(clock.AsClock(), clock.AsProcessorClock());
        const MeasurementResult result = measurement.MeasureDirectory(R"(C:\TREE)", "C");
        EXPECT_EQ(fs.ReadersMade(), c.readersMade);
        if (c.flat) {
            EXPECT_EQ(result.files, 50);
            EXPECT_EQ(result.totalBytes, 500);
            continue;
        }
        EXPECT_EQ(result.directories, alone.result.directories);
        EXPECT_EQ(result.files, alone.result.files);
        EXPECT_EQ(result.totalBytes, alone.result.totalBytes);
        EXPECT_EQ(measurement.CountedFiles().Items(), alone.counted);
        EXPECT_EQ(fs.Events(), alone.events);
    }
}

// QUARROW_READERS: a number from 0 to 64 sets the readers and starts them
// with the walk; anything else leaves the default, started once the walk
// has gone on alone for a while.
TEST(ListingsAhead, ReadersSetting) {
    struct Case {
        const char* setting;
        unsigned readers;
        unsigned startAfter;
    };
    const unsigned kLater = 2000;  // 2 ms: a walk that ends sooner needs no threads
    for (const Case& c : {Case{nullptr, 7, kLater}, Case{"", 7, kLater}, Case{"0", 0, 0}, Case{"4", 4, 0},
                          Case{"064", 64, 0}, Case{"65", 7, kLater}, Case{"-1", 7, kLater}, Case{"+4", 7, kLater},
                          Case{" 4", 7, kLater}, Case{"4x", 7, kLater}, Case{"99999999999999999999", 7, kLater}}) {
        SCOPED_TRACE(c.setting == nullptr ? "(not set)" : c.setting);
        EXPECT_EQ(ReadersFromSetting(c.setting, 7), c.readers);
        EXPECT_EQ(ReadersStartAfterFromSetting(c.setting), c.startAfter);
    }
}

// The walk's time alone can end while it lists a directory (a slow one):
// the subdirectories that listing finds are read ahead, not left to the
// walk because they were found a moment too early.
TEST(ListingsAhead, ReadersTakeTheRoundInWhichTheWalkStopsGoingAlone) {
    MemoryFileSystem fs;
    for (int i = 0; i < 10; ++i) fs.AddFile(R"(C:\TREE\D)" + std::to_string(i) + R"(\F)", 1);
    fs.SetListingReaders(3);
    fs.SetReadersStartAfter(std::chrono::milliseconds(2));
    testing::FakeClock clock;
    fs.SetReadingTime(std::chrono::milliseconds(5), clock);
    fs.SetListingTime(std::chrono::milliseconds(5));
    Measurement measurement(fs);
    measurement.SetClock(clock.AsClock(), clock.AsProcessorClock());
    EXPECT_EQ(measurement.MeasureDirectory(R"(C:\TREE)", "C").files, 10);
    // The walk lists the source itself and asks for D0 to D9.
    EXPECT_EQ(fs.ListingsTakenAhead(), 10);
}

// Without a number set, the readers start few and grow in number while
// the listings wait for the storage and the processors idle, up to the
// bound (what the descriptors allow, say); where the listings are ready at
// once they stay few.
TEST(ListingsAhead, TheNumberOfReadersFollowsTheStorage) {
    // A number that follows the storage starts with twice the processors,
    // at least 4: 4 threads on two.
    const int first = 4;
    const Walked alone = Walk(2, 0);
    struct Case {
        const char* what;
        unsigned most;
        int readingMicroseconds;
        int leastMade, mostMade;  // readers made: the walk's own and one for each thread
    };
    for (const Case& c : {Case{"slow storage", 64, 5000, first + 2, 65},
                          Case{"slow storage, few descriptors", 12, 5000, 2, 13},
                          Case{"listings ready at once", 64, 0, 2, first + 1}}) {
        SCOPED_TRACE(c.what);
        const Walked ahead = Walk(2, c.most, std::chrono::microseconds(c.readingMicroseconds), true);
        EXPECT_GE(ahead.readersMade, c.leastMade);
        EXPECT_LE(ahead.readersMade, c.mostMade);
        EXPECT_EQ(ahead.counted, alone.counted);
        EXPECT_EQ(ahead.events, alone.events);
    }
}

// Down a chain of single subdirectories there is nothing to read ahead of
// the walk: it lists each level itself, at once, instead of waiting for a
// reader to hand it over. Where readers found the chain (beside a sibling,
// whose listings take a while), the listings are the walk's own all the
// same.
TEST(ListingsAhead, TheWalkReadsAChainItself) {
    for (const bool sibling : {false, true}) {
        SCOPED_TRACE(sibling ? "a chain beside a sibling" : "a chain from the source");
        auto walk = [sibling](unsigned readers) {
            MemoryFileSystem fs;
            std::string chain = R"(C:\TREE)";
            fs.AddDirectory(chain);
            if (sibling) fs.AddDirectory(R"(C:\TREE\B)");
            for (int level = 0; level < 30; ++level) {
                chain += "\\L" + std::to_string(level);
                fs.AddDirectory(chain);
                fs.AddFile(chain + "\\f", static_cast<std::uint64_t>(level) + 1);
            }
            fs.SetListingReaders(readers);
            testing::FakeClock clock;
            fs.SetReadingTime(std::chrono::milliseconds(20), clock);
            fs.HoldTheWalkForAReaderThread();
            Measurement measurement(fs);
            measurement.SetClock(clock.AsClock(), clock.AsProcessorClock());
            const MeasurementResult result = measurement.MeasureDirectory(R"(C:\TREE)", "C");
            EXPECT_EQ(result.directories, sibling ? 32 : 31);
            EXPECT_EQ(result.files, 30);
            EXPECT_EQ(result.totalBytes, 30 * 31 / 2);
            return std::make_tuple(fs.Events(), fs.ListingsTakenFromReaderThreads(), fs.ReadersMade());
        };
        const auto [aloneEvents, aloneAhead, aloneMade] = walk(0);
        const auto [events, takenAhead, readersMade] = walk(3);
        EXPECT_EQ(events, aloneEvents);
        if (sibling) {
            // How far the readers go down the chain before the walk waits
            // for a level depends on the threads' timing; reader threads do read.
            EXPECT_GT(takenAhead, 0);
        } else {
            EXPECT_EQ(takenAhead, 0);
            EXPECT_EQ(readersMade, 0);  // no thread started, nor the walk's own reader
        }
    }
}

// A failure in the middle of a large walk ends it with the readers busy:
// they stop, and a new measurement with the same object starts afresh.
TEST(ListingsAhead, StopWhenAListRefusesAnEntry) {
    MemoryFileSystem fs;
    GeneratedTree(fs, 4);
    fs.SetListingReaders(4);
    Measurement measurement(fs);
    measurement.ScannedDirectories().SetCapacity(50);
    EXPECT_THROW(measurement.MeasureDirectory(R"(C:\TREE)", "C"), Failure);
    EXPECT_EQ(measurement.ScannedDirectories().Count(), 50);
    EXPECT_EQ(fs.WalksEnded(), 1);

    measurement.ScannedDirectories().SetCapacity(1 << 30);
    const MeasurementResult again = measurement.MeasureDirectory(R"(C:\TREE)", "C");
    EXPECT_EQ(again.directories, Walk(4, 0).result.directories);
    EXPECT_EQ(fs.WalksEnded(), 2);
}

// What fails on a reader's thread (out of memory while it packs a listing,
// or anything else) ends the measurement on the walk's thread, as a failure
// of the walk does, whether it comes early or late in the walk: never a
// crash. The object measures afresh afterwards.
TEST(ListingsAhead, AFailureOnAReaderThreadEndsTheMeasurement) {
    const int total = Walk(5, 0).result.directories;
    for (int after : {0, 1, 40}) {
        SCOPED_TRACE("failing after " + std::to_string(after) + " listings");
        for (bool outOfMemory : {true, false}) {
            MemoryFileSystem fs;
            GeneratedTree(fs, 5);
            fs.SetListingReaders(3);
            std::atomic<int> read{0};
            fs.ThrowWhenReading([&read, after, outOfMemory](const std::string&) {
                if (read++ < after) return;
                if (outOfMemory) throw std::bad_alloc();
                throw std::runtime_error("no such luck");
            });
            Measurement measurement(fs);
            if (outOfMemory) {
                EXPECT_THROW(measurement.MeasureDirectory(R"(C:\TREE)", "C"), std::bad_alloc);
            } else {
                try {
                    measurement.MeasureDirectory(R"(C:\TREE)", "C");
                    ADD_FAILURE() << "the failure on the reader's thread was lost";
                } catch (const Failure& failure) {
                    EXPECT_STREQ(failure.Kind(), kThreadErrorKind);
                    EXPECT_STREQ(failure.what(), "no such luck");
                }
            }
            EXPECT_EQ(fs.WalksEnded(), 1);
            fs.ThrowWhenReading(nullptr);
            EXPECT_EQ(measurement.MeasureDirectory(R"(C:\TREE)", "C").directories, total);
        }
    }
}

// The whole program: the failure report and exit status 1.
TEST(ListingsAhead, AReaderOutOfMemoryEndsTheRunWithTheFailureReport) {
    testing::FakeProcess process(testing::FakeProcess::Behaviour::Windows);
    process.SetRawCommandLine(R"(QuarrowCLI.exe C:\TREE D 4)");
    MemoryFileSystem fs;
    GeneratedTree(fs, 6);
    fs.SetListingReaders(2);
    fs.ThrowWhenReading([](const std::string&) { throw std::bad_alloc(); });
    EXPECT_EQ(RunProgram(process, fs), 1);
    EXPECT_EQ(process.stdoutText.rfind("Exception EOutOfMemory in module QuarrowCLI.exe at ", 0), 0u)
        << process.stdoutText;
    EXPECT_NE(process.stdoutText.find(".\nOut of memory.\r\n"), std::string::npos) << process.stdoutText;
}

}  // namespace
}  // namespace quarrow
