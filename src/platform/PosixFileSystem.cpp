// The POSIX file system: its text rules, the walk over directory
// descriptors (PosixDescriptorWalk.cpp) with its readers (PosixReaders.cpp),
// and the free space of the drive table's directories.
#ifndef _WIN32

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "platform/Platform.h"
#include "platform/PosixDescriptorWalk.h"
#include "platform/PosixDescriptors.h"
#include "platform/PosixInternal.h"
#include "platform/PosixPaths.h"
#include "platform/TextScan.h"

namespace quarrow::platform {

namespace {

// Joins three jobs behind the FileSystem interface: text rules that leave names as they are, a
// directory walk, and questions about volumes. Walk calls are handed on to walk_, while readers
// are made by share_, on which walk_ is built, so both work from the one division of descriptors
// in shares_. Volume questions touch neither: drives_ turns a drive root into a directory, and the
// system is asked about that directory. The reader settings are fixed at construction and only
// reported afterwards.
class PosixFileSystem final : public FileSystem {
public:
    // The descriptor limit caps the readers asked for: with 8 in the options and a share of 3,
    // readers_ is 3, and a share of 0 leaves none.
    explicit PosixFileSystem(const FileSystemOptions& options)
        : drives_(ParseDriveTable(options.driveTable.c_str())),
          readers_(std::min(options.readers, shares_.readers)), startAfter_(options.readersStartAfter),
          followsStorage_(options.readersFollowStorage),
          share_(shares_, ::geteuid(), options.fileDetails, readers_), walk_(share_, shares_, options.fileDetails) {}

    // --- The text rules: '/', case kept, byte order.
    char Separator() const override { return '/'; }
    bool HasNetworkPaths() const override { return false; }
    void UpperCase(std::string&, std::size_t) const override {}
    // Bytes compare as unsigned values, so "Z" (0x5A) sorts before "a" (0x61).
    int Compare(std::string_view a, std::string_view b) const override { return a.compare(b); }
    std::string FromCommandLineText(const std::string& text) const override { return text; }

    // --- The walk's cursor.
    void BeginWalk() override { walk_.BeginWalk(); }
    void EndWalk() override { walk_.EndWalk(); }
    WalkStatus EnterDirectory(const std::string& path) override { return walk_.EnterDirectory(path); }
    const std::string& ReportedDirectory() const override { return walk_.ReportedDirectory(); }
    WalkStatus ListDirectory(EntryVisitor& visitor) override { return walk_.ListDirectory(visitor); }

    // --- The readers, which open directories from the walk's.
    unsigned ListingReaders() const override { return readers_; }
    bool ReadersFollowStorage() const override { return followsStorage_; }
    unsigned ReadersStartAfter() const override { return startAfter_; }
    std::unique_ptr<ListingReader> CreateListingReader() override {
        // The walk is told first, before a reader exists that opens directories from the walk's.
        walk_.ShareWithReaders();
        return share_.CreateReader();
    }
    WalkStatus TakeListing(const std::string& path, PreparedListing& listing) override {
        return walk_.TakeListing(path, listing);
    }
    void ReadersStopped() override { walk_.ReadersStopped(); }

    // --- The volumes: the drive table's directories.
    bool FreeBytesAvailable(const char* rootText, std::uint64_t& bytes) override {
        const std::string* directory = DriveDirectory(rootText);
        if (directory == nullptr) return false;
        struct statvfs info;
        if (::statvfs(directory->c_str(), &info) != 0) return false;
        // f_bavail counts blocks of f_frsize bytes: 1000 blocks of 4096 give 4096000. Both are
        // widened before the multiplication, so that it is done in 64 bits.
        bytes = static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
        return true;
    }

    bool QueryVolume(const char* rootText, VolumeFacts& facts) override {
        const std::string* directory = DriveDirectory(rootText);
        return directory != nullptr && QueryVolumeOf(*directory, facts);
    }

private:
    // The directory that a root text (letter, ':', '\\') names in the drive table.
    const std::string* DriveDirectory(const char* rootText) const {
        std::string root(rootText);
        // Only the bare root passes: "c:\" finds the entry for C, while "C:" and "C:\dir" give
        // null, which both volume queries answer with false.
        if (root.size() != 3 || root[1] != ':' || root[2] != '\\') return nullptr;
        auto found = drives_.find(AsciiUpper(root[0]));
        return found == drives_.end() ? nullptr : &found->second;
    }

    // Members are initialised in the order they are declared here: shares_ must come before
    // readers_ and share_, and share_ before walk_, which is built from it.
    const DescriptorShares shares_ = SharesOfThisProcess();
    std::map<char, std::string> drives_;
    unsigned readers_ = 0;
    unsigned startAfter_ = 0;
    bool followsStorage_ = false;
    ReaderShare share_;
    DescriptorWalk walk_;
};

}  // namespace

std::unique_ptr<FileSystem> CreateSystemFileSystem(const FileSystemOptions& options) {
    return std::make_unique<PosixFileSystem>(options);
}

}  // namespace quarrow::platform

#endif  // !_WIN32
