// An in-memory file system that behaves like a set of Windows volumes (or,
// with the POSIX rules, like a POSIX file system), so
// that the engine cannot tell it from the real thing: drive letters and
// network shares, '\' as separator, names without regard to case, attribute
// bits, files of any size without their content, directory links, cycles
// cut like the POSIX walk cuts them, and the failures a test needs
// (directories that refuse entry, listings that stop early, unknown drives).
//
// Tests fill it in a line or two per entry:
//
//     MemoryFileSystem fs;
//     fs.AddFile(R"(C:\DATA\A.TXT)", 5);
//     fs.AddDirectory(R"(C:\DATA\SUB)", platform::kAttrHidden);
//     fs.AddLink(R"(C:\DATA\L)", R"(C:\DATA)");
//     fs.SetFreeBytes('D', 1000);
//
// Missing parent directories are made on the way. Entries are listed in the
// order in which they were added. Dump() shows the whole tree, for the
// messages of failed checks.
//
// Tests of the walk's text handling alone can choose other text rules and
// script the one listing the walk sees, names of any bytes included:
//
//     MemoryFileSystem fs(MemoryFileSystem::Rules::Posix);
//     fs.ScriptNextListing("/a//b", {{"x\\y", 0, 5}});
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "FakeClock.h"
#include "platform/Platform.h"

namespace quarrow::testing {

class MemoryFileSystem final : public platform::FileSystem {
public:
    // The rules: Windows ('\', network paths, ASCII letters upper-cased
    // and ordered without regard to case), the same with the upper-casing
    // of code page 1252, or POSIX ('/', case kept, byte order). Under the
    // Windows rules the volumes are drives and shares with names that
    // ignore case, links are junctions, and a link that leads back up is
    // cut where it is listed. Under the POSIX rules there is one volume,
    // "/", names are kept apart by case, the process directory starts as
    // "/", and a link is a bind mount: listed as a plain directory, and
    // refused (kSameDirectory) where it is entered below the directory it
    // shows. Drive letters then only name the free space and volume facts.
    enum class Rules { Windows, WindowsCp1252, Posix };

    explicit MemoryFileSystem(Rules rules = Rules::Windows);
    ~MemoryFileSystem() override;

    // --- Filling the volumes. Paths are absolute: C:\... or \\SERVER\SHARE\...

    // A file of `size` bytes (nothing is stored). attributes: hidden 2,
    // system 4, volume label 8, or any other bits; the directory bit is cleared.
    void AddFile(const std::string& path, std::uint64_t size, std::uint32_t attributes = 0);
    // A directory; listed with the directory bit (16) and `attributes`.
    void AddDirectory(const std::string& path, std::uint32_t attributes = 0);
    // A directory link (junction): listed with directory | reparse point
    // (0x410) and `attributes`, entered as the directory `target` names and
    // walked under the link's own path. A missing target makes it dangling:
    // still listed, never entered.
    void AddLink(const std::string& path, const std::string& target, std::uint32_t attributes = 0);
    // Entering this directory fails (as for access refused).
    void RefuseEntry(const std::string& path);
    // A file of `size` bytes that is listed, but whose lookup fails with
    // `error` (as where storage fails, or the file went between listing and
    // lookup, on POSIX): the listing gives it with that error.
    void AddUnreadableFile(const std::string& path, std::uint64_t size, int error);
    // The listing of this directory yields at most `records` records, "."
    // and ".." included (every directory but a volume's root starts with
    // them); 0 makes the listing fail at its start.
    void StopListingAfter(const std::string& path, std::size_t records);
    // Entering a directory whose full path is longer than this fails, as
    // Windows refuses a current directory longer than MAX_PATH - 2 (the
    // default, 258). 0: no limit.
    void SetMaxDirectoryLength(std::size_t length) { maxDirectoryLength_ = length; }
    // A guard for the tests themselves: after this many successful entries
    // in one walk every further one fails, so that an engine that walks in
    // circles ends with wrong figures instead of hanging the test run.
    void SetMaxEntriesPerWalk(std::size_t entries) { maxEntriesPerWalk_ = entries; }

    // The next directory entered, whatever its text, reports `reported`
    // and lists `entries` exactly as given; every later entry of the walk
    // fails. A new walk starts the script again.
    struct ScriptedEntry {
        std::string name;
        std::uint32_t attributes = 0;
        std::uint64_t size = 0;
    };
    void ScriptNextListing(std::string reported, std::vector<ScriptedEntry> entries);
    // Lets the walk list ahead with this many reader threads (0, the
    // default: the walk one at a time). The readers make what entering and
    // listing would give; the walk's events and records stay as they are.
    // Scripted and raising listings are left to the walk. The walk waits
    // for every listing it asked for, so that readers make them all.
    void SetListingReaders(unsigned readers) { readers_ = readers; }
    // `readers` is only a bound: the walk starts a few and adds more while
    // they wait for the storage.
    void SetReadersFollowStorage(bool follows) { followsStorage_ = follows; }
    // Every listing a reader makes takes this long on `clock`, as on
    // storage that has to be waited for.
    void SetReadingTime(std::chrono::microseconds time, FakeClock& clock) {
        readingTime_ = time;
        clock_ = &clock;
    }
    // Every listing the walk makes itself takes this long on the clock of
    // SetReadingTime.
    void SetListingTime(std::chrono::microseconds time) { listingTime_ = time; }
    // How long the walk goes on alone before it starts readers (none, by default).
    void SetReadersStartAfter(std::chrono::microseconds time) { startAfter_ = time; }
    // How many listings the readers made that the walk took, on whatever
    // thread they were made (the walk reads some itself while it waits).
    int ListingsTakenAhead() const { return takenAhead_; }
    // The listings made on a thread other than the walk's that the walk
    // took, whether it entered them or found them refused: what reader
    // threads did.
    int ListingsTakenFromReaderThreads() const { return takenFromThreads_; }
    // Where reader threads were started, the walk's first listing made
    // ahead waits until one of them has made one: a walk quick enough to
    // read every job itself before a thread gets its turn can then not
    // pass for readers that work (nor fail to show that they do).
    void HoldTheWalkForAReaderThread() { holdWalk_ = true; }
    // How many readers were made: one for the walk, one for each thread.
    int ReadersMade() const { return readersMade_; }
    // No more readers once this many were made, as where no thread can be started.
    void LimitReaders(int most) { mostReaders_ = most; }

    // Every listing calls `raise` first (for a failure the walk must pass on).
    void ThrowWhenListing(std::function<void()> raise) { throwWhenListing_ = std::move(raise); }
    // Every listing made ahead calls `raise(path)` first, on the reader's
    // thread (out of memory while a reader packs a listing, say).
    void ThrowWhenReading(std::function<void(const std::string&)> raise) { throwWhenReading_ = std::move(raise); }

    // The work list's order (Compare) reads `from` as `to` in upper-cased
    // texts, as a linguistic order calls "STRAßE" and "STRASSE" equal or
    // passes over a soft hyphen; SameEntry, the names' own equality, does not.
    void FoldInOrder(std::string from, std::string to) { orderFolds_.emplace_back(std::move(from), std::move(to)); }

    // Free bytes for the calling user on a drive; drives without a value
    // fail the query (no volume, no medium).
    void SetFreeBytes(char driveLetter, std::uint64_t bytes);
    // What the volume behind a drive letter tells of itself; drives without
    // a value fail the query.
    void SetVolumeFacts(char driveLetter, const platform::VolumeFacts& facts);

    // The root texts that the free-space service was asked for, in order.
    const std::vector<std::string>& FreeSpaceQueries() const { return freeSpaceQueries_; }

    // The process's current directory, where each walk starts (default C:\);
    // also made the walk's current directory at once.
    void SetProcessDirectory(const std::string& path);

    // What the walk did, for tests that check its course.
    const std::vector<std::string>& EnteredDirectories() const { return entered_; }
    // Every path the walk asked to enter, as given, whether entered or not.
    const std::vector<std::string>& RequestedDirectories() const { return requested_; }
    // "begin", "enter <reported>", "refuse <path>", "list <reported>",
    // "free <root>", "end", in the order the calls came.
    const std::vector<std::string>& Events() const { return events_; }
    int WalksBegun() const { return walksBegun_; }
    int WalksEnded() const { return walksEnded_; }

    // The volumes as an indented tree, one entry a line: directories end
    // in '\', files show their size, links their target, attribute bits
    // beyond the kind in hexadecimal.
    std::string Dump() const;

    // --- platform::FileSystem

    char Separator() const override { return rules_ == Rules::Posix ? '/' : '\\'; }
    bool HasNetworkPaths() const override { return rules_ != Rules::Posix; }
    void UpperCase(std::string& text, std::size_t from) const override;
    int Compare(std::string_view a, std::string_view b) const override;
    bool SameEntry(std::string_view a, std::string_view b) const override { return CompareNames(a, b) == 0; }
    std::string FromCommandLineText(const std::string& text) const override { return text; }

    void BeginWalk() override;
    void EndWalk() override;
    platform::WalkStatus EnterDirectory(const std::string& path) override;
    const std::string& ReportedDirectory() const override { return reported_; }
    platform::WalkStatus ListDirectory(platform::EntryVisitor& visitor) override;
    unsigned ListingReaders() const override { return readers_; }
    bool ReadersFollowStorage() const override { return followsStorage_; }
    unsigned ReadersStartAfter() const override { return static_cast<unsigned>(startAfter_.count()); }
    bool WorthReadingAhead(const std::string& path) const override;
    std::unique_ptr<platform::ListingReader> CreateListingReader() override;
    platform::WalkStatus TakeListing(const std::string& path, platform::PreparedListing& listing) override;

    bool FreeBytesAvailable(const char* rootText, std::uint64_t& bytes) override;
    bool QueryVolume(const char* rootText, platform::VolumeFacts& facts) override;

    // --- Path texts as Windows resolves them (exposed for the fake's own tests).

    // The full path of `path` against the directory `base` (full, or empty for
    // none), normalised like GetFullPathName: "/" read as "\", doubled
    // separators, "." and ".." resolved, a network path's leading pair kept.
    // A drive root ends in "\", every other path (a share's root too, as
    // GetCurrentDirectory reports it) does not. Empty when the text cannot
    // be resolved (empty, relative without a base, a network path without
    // a share).
    static std::string FullPath(const std::string& base, const std::string& path);

private:
    struct Node;
    struct Path {
        std::string root;                // "C:" or "\\SERVER\SHARE", as written
        std::vector<std::string> names;  // below the root, as written
    };

    std::optional<Path> Parse(const std::string& base, const std::string& text) const;
    std::string Render(const Path& path) const;
    static std::optional<Path> ParseWindows(const std::string& base, const std::string& text);
    static std::optional<Path> ParsePosix(const std::string& base, const std::string& text);
    static std::string RenderWindows(const Path& path);
    static std::string RenderPosix(const Path& path);
    platform::WalkStatus Enterable(const std::optional<Path>& parsed, const std::string& full) const;
    platform::WalkStatus TreeAdmits(const Path& parsed, const std::string& full) const;
    Node* Volume(const std::string& root, bool create);
    Node* Make(const std::string& path);
    Node* Resolve(const Path& path, int depth = 0) const;
    Node* ResolveText(const std::string& text, int depth) const;
    Node* Directory(Node* node, int depth = 0) const;
    void ResetWalk();
    // The key of the directory on `path` (itself or an ancestor) that is
    // `target`, if any.
    std::optional<std::string> OnPath(Path path, const Node* target) const;
    // Receives the entries of a listing and the links that close a cycle.
    class ListedEntries {
    public:
        virtual void Cut(std::string key, std::string onPath) = 0;
        virtual bool Take(const platform::DirectoryEntry& entry) = 0;

    protected:
        ~ListedEntries() = default;
    };
    platform::WalkStatus ListPath(const Path& path, const Node& directory, ListedEntries& entries) const;
    class Reader;
    void ReadAhead(const std::string& path, platform::PreparedListing& listing, std::size_t maxBytes) const;
    struct MadeOn;
    void MarkThread(platform::PreparedListing& listing) const;
    std::string Key(std::string text) const;
    int CompareNames(std::string_view a, std::string_view b) const;
    std::string Folded(std::string_view text) const;

    struct Script {
        std::string reported;
        std::vector<ScriptedEntry> entries;
    };
    static void DumpNode(const Node& node, int depth, std::string& out);

    Rules rules_;
    std::vector<std::pair<std::string, std::string>> orderFolds_;
    std::optional<Script> script_;
    bool scriptEntered_ = false;
    std::function<void()> throwWhenListing_;
    std::function<void(const std::string&)> throwWhenReading_;
    std::map<std::string, std::unique_ptr<Node>> volumes_;  // by upper-cased root
    std::map<char, std::uint64_t> freeBytes_;
    std::map<char, platform::VolumeFacts> volumeFacts_;
    std::vector<std::string> freeSpaceQueries_;
    std::string processDirectory_ = "C:\\";
    std::size_t maxDirectoryLength_ = 258;
    std::size_t maxEntriesPerWalk_ = 100000;
    std::size_t entriesThisWalk_ = 0;

    // The walk: its current directory and the links it cut.
    Path current_;
    std::string reported_;
    std::map<std::string, std::string> cutLinks_;  // upper-cased full paths -> the directory on the path

    std::vector<std::string> entered_;
    std::vector<std::string> requested_;
    std::vector<std::string> events_;
    unsigned readers_ = 0;
    bool followsStorage_ = false;
    std::chrono::microseconds readingTime_{0};
    FakeClock* clock_ = nullptr;
    std::chrono::microseconds listingTime_{0};
    std::chrono::microseconds startAfter_{0};
    std::atomic<int> readersMade_{0};
    int mostReaders_ = 1 << 30;
    int takenAhead_ = 0;
    int takenFromThreads_ = 0;
    std::thread::id walkThread_;
    bool holdWalk_ = false;
    mutable std::mutex threadsLock_;
    mutable std::condition_variable threadListed_;
    mutable bool aThreadListed_ = false;  // under threadsLock_
    int walksBegun_ = 0;
    int walksEnded_ = 0;
};

}  // namespace quarrow::testing
