// The operating-system services that the front end and the engine need.
// Only the files in this folder talk to the system; everything above them
// sees these two small interfaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarrow::platform {

// Attribute bits of a listed entry, as Windows reports them.
constexpr std::uint32_t kAttrHidden = 0x2;
constexpr std::uint32_t kAttrSystem = 0x4;
constexpr std::uint32_t kAttrVolumeLabel = 0x8;
constexpr std::uint32_t kAttrDirectory = 0x10;
constexpr std::uint32_t kAttrReparsePoint = 0x400;

struct DirectoryEntry {
    std::string_view name;  // in the walk's text encoding, no separator
    std::uint32_t attributes = 0;
    std::uint64_t size = 0;  // ignored for directories
};

// What a fit test needs to know of the drive a tree is to be copied to.
struct VolumeFacts {
    std::uint64_t allocationUnit = 0;  // the least a file with data takes, in bytes; 0 when unknown
    bool freeEntriesKnown = false;     // false where the volume sets no limit it can tell
    std::uint64_t freeEntries = 0;     // files and directories it can still take
    bool fat = false;                  // a FAT file system: no file of 4 GiB or more
};

class EntryVisitor {
public:
    virtual void Visit(const DirectoryEntry& entry) = 0;

protected:
    ~EntryVisitor() = default;
};

// What the walk needs: a current directory of its own, listings, the text
// rules of path names and the free space of a drive.
//
// The walk's current directory starts as the process's current directory
// (BeginWalk) and is moved by EnterDirectory; the process's own current
// directory is left alone, so that paths of any length can be walked.
class FileSystem {
public:
    virtual ~FileSystem() = default;

    // '\\' on Windows, '/' on POSIX.
    virtual char Separator() const = 0;
    // True where "\\SERVER\SHARE" names a network location whose leading
    // pair of separators must survive when entries are built.
    virtual bool HasNetworkPaths() const = 0;
    // Upper-cases text[from..] in place where the file system ignores case.
    virtual void UpperCase(std::string& text, std::size_t from) const = 0;
    // The work list's order: <0, 0 or >0. Texts that compare 0 may still
    // name different entries (a linguistic order can call two names equal
    // that the file system keeps apart).
    virtual int Compare(std::string_view a, std::string_view b) const = 0;
    // Whether two texts that Compare calls equal name the same entry, as the
    // file system itself compares names.
    virtual bool SameEntry(std::string_view a, std::string_view b) const { return Compare(a, b) == 0; }
    // A command-line text (the source directory) in the walk's encoding.
    virtual std::string FromCommandLineText(const std::string& text) const = 0;

    // Resets the walk's current directory to the process's current directory.
    virtual void BeginWalk() = 0;
    // Releases what the walk holds open.
    virtual void EndWalk() = 0;
    // Makes a directory (absolute, or relative to the walk's current
    // directory) current. False when it cannot be entered: missing, no
    // directory, no access, or the same directory as one on its own path
    // (on Windows a directory link back up; on POSIX, where links below the
    // source are entries and a directory text below the walk's first one is
    // opened name by name from its parent without following links, a bind
    // mount of an ancestor).
    virtual bool EnterDirectory(const std::string& path) = 0;
    // The walk's current directory as the system reports it: absolute, a
    // root with its separator, any other directory without one.
    virtual const std::string& ReportedDirectory() const = 0;
    // Lists the current directory entry by entry, in the system's order.
    // A listing that cannot start or stops early yields what it had.
    virtual void ListDirectory(EntryVisitor& visitor) = 0;

    // The free-space service: rootText is zero-terminated, at most four
    // characters. True with the bytes free for the calling user, or false.
    virtual bool FreeBytesAvailable(const char* rootText, std::uint64_t& bytes) = 0;
    // The allocation unit, free entries and kind of the volume behind the
    // same root text. False when it cannot be asked.
    virtual bool QueryVolume(const char* /*rootText*/, VolumeFacts& /*facts*/) { return false; }
    // Whether the last ListDirectory found the directory unreadable or had
    // to stop before its end.
    virtual bool ListingFailed() const { return false; }
};

// What the front end needs from the process.
class Process {
public:
    virtual ~Process() = default;

    // The command line as the system hands it over: one raw text where the
    // program splits it itself (Windows), or the argument vector (POSIX).
    struct CommandLine {
        bool isRawText = false;
        std::string rawText;
        std::vector<std::string> argv;
        // Windows: the same command line read with the wide-character
        // service, as UTF-8, so that names the ANSI code page cannot spell
        // survive. Split by the same rules as rawText.
        bool hasWideText = false;
        std::string wideText;
    };
    virtual CommandLine GetCommandLine() const = 0;
    virtual bool GetCurrentDirectory(std::string& path) const = 0;
    virtual bool SetCurrentDirectory(const std::string& path) = 0;
    // Whether paths ignore case (and so are upper-cased from the command line).
    virtual bool PathsIgnoreCase() const = 0;
    // The system's upper-casing of a command-line text.
    virtual void UpperCase(std::string& text) const = 0;
    virtual std::string_view LineEnd() const = 0;

    // Standard output. Available: 0, or the system's error number that a
    // write would fail with.
    virtual int StdoutError() const = 0;
    virtual bool StdoutIsCharacterDevice() const = 0;
    // Writes all bytes; false with the system's error number.
    virtual bool WriteStdout(const char* data, std::size_t size, int& error) = 0;

    // The name of the program file, without its folder.
    virtual std::string ProgramFileName() const = 0;

    // The current directory read with the wide-character service, as UTF-8
    // (the walk's encoding on Windows). False where there is no such service.
    virtual bool GetCurrentDirectoryWide(std::string& /*path*/) const { return false; }
    // A UTF-8 text in the 8-bit form that is printed (the ANSI code page on
    // Windows, where a character it cannot spell becomes '?').
    virtual std::string PrintedForm(const std::string& text) const { return text; }

    // A setting from the environment; nothing when it is not set.
    virtual std::optional<std::string> Environment(const char* /*name*/) const { return std::nullopt; }
    // Standard error, for what a person reads beside the output: whether it
    // is a terminal (a console), and a write that reports nothing back.
    virtual bool StderrIsTerminal() const { return false; }
    virtual void WriteStderr(std::string_view /*text*/) {}
};

// Memory for large blocks of text that fill from the front: on POSIX mapped
// on 2 MiB boundaries and offered to the kernel for huge pages, so that a
// walk over millions of names does not take a page fault every 4 KiB.
// Allocation failure throws std::bad_alloc.
constexpr std::size_t kLargeBlockSize = std::size_t{1} << 21;
void* AllocateLargeBlock(std::size_t size);
void FreeLargeBlock(void* block, std::size_t size);

// The real services of the system the program was built for.
std::unique_ptr<FileSystem> CreateSystemFileSystem();
std::unique_ptr<Process> CreateSystemProcess(int argc, char** argv);

}  // namespace quarrow::platform
