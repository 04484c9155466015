#include "MainUnit.h"

#include <cstring>

namespace quarrow {

namespace {

bool IsDotOrDotDot(std::string_view name) { return name == "." || name == ".."; }

std::size_t FirstPairFrom(const std::string& text, char separator, std::size_t from) {
    const char* data = text.data();
    const std::size_t size = text.size();
    std::size_t at = from;
    // Long paths are passed over a block at a time; the test of a block
    // has no branch inside, so that the compiler can make it a vector loop.
    constexpr std::size_t kBlock = 64;
    while (at + kBlock + 1 <= size) {
        unsigned found = 0;
        for (std::size_t i = 0; i < kBlock; ++i) {
            found |= static_cast<unsigned>(data[at + i] == separator) & static_cast<unsigned>(data[at + i + 1] == separator);
        }
        if (found != 0) break;
        at += kBlock;
    }
    for (; at + 1 < size; ++at) {
        if (data[at] == separator && data[at + 1] == separator) return at;
    }
    return std::string::npos;
}

std::size_t PairSearchStart(const std::string& text, char separator, bool networkPaths) {
    const bool network = networkPaths && text.size() >= 2 && text[0] == separator && text[1] == separator;
    return network ? 2 : 0;
}

}  // namespace

bool CollapseFirstSeparatorPair(std::string& text, char separator, bool networkPaths) {
    std::size_t pair = FirstPairFrom(text, separator, PairSearchStart(text, separator, networkPaths));
    if (pair == std::string::npos) return false;
    text.erase(pair, 1);
    return true;
}

std::string EntryForm(std::string text, const platform::FileSystem& fileSystem) {
    CollapseFirstSeparatorPair(text, fileSystem.Separator(), fileSystem.HasNetworkPaths());
    fileSystem.UpperCase(text, 0);
    return text;
}

// Receives the listing of one directory and files its entries: directories
// on the work list, everything else on the counted files with its size.
class TQuarrowForm::Lister final : public platform::EntryVisitor {
public:
    Lister(TQuarrowForm& form, std::string& text) : form_(form), text_(text) {
        const platform::FileSystem& fs = form.fileSystem_;
        separator_ = fs.Separator();
        // Every entry starts with the reported directory and a separator; its
        // entry form is made once here. A name holds no separator, so only
        // where the prefix has no pair can the first pair lie further on.
        text_.assign(fs.ReportedDirectory());
        text_.push_back(separator_);
        pairInPrefix_ = CollapseFirstSeparatorPair(text_, separator_, fs.HasNetworkPaths());
        fs.UpperCase(text_, 0);
        prefixLength_ = text_.size();
    }

    void Visit(const platform::DirectoryEntry& entry) override {
        if (entry.attributes & (platform::kAttrSystem | platform::kAttrVolumeLabel)) return;
        if (IsDotOrDotDot(entry.name)) return;
        text_.resize(prefixLength_);
        text_.append(entry.name);
        if (!pairInPrefix_ && std::memchr(entry.name.data(), separator_, entry.name.size()) != nullptr) {
            std::string whole = text_;
            text_ = EntryForm(std::move(whole), form_.fileSystem_);
        } else {
            form_.fileSystem_.UpperCase(text_, prefixLength_);
        }
        if (entry.attributes & platform::kAttrDirectory) {
            form_.UncheckedDirectoriesListBox.Append(text_);
        } else {
            form_.CheckedFilesListBox.Append(text_);
            form_.TotalBytes = static_cast<std::int64_t>(static_cast<std::uint64_t>(form_.TotalBytes) + entry.size);
        }
    }

private:
    TQuarrowForm& form_;
    std::string& text_;
    char separator_ = '\\';
    bool pairInPrefix_ = false;
    std::size_t prefixLength_ = 0;
};

TQuarrowForm::TQuarrowForm(platform::FileSystem& fileSystem)
    : UncheckedDirectoriesListBox(fileSystem), fileSystem_(fileSystem) {}

MeasurementResult TQuarrowForm::MeasureDirectory(const std::string& SourceDir, const std::string& TargetDrive) {
    UncheckedDirectoriesListBox.Clear();
    CheckedDirectoriesListBox.Clear();
    CheckedFilesListBox.Clear();
    TotalBytes = 0;

    struct WalkScope {
        platform::FileSystem& fs;
        explicit WalkScope(platform::FileSystem& f) : fs(f) { fs.BeginWalk(); }
        ~WalkScope() { fs.EndWalk(); }
    } walk(fileSystem_);

    UncheckedDirectoriesListBox.Append(fileSystem_.FromCommandLineText(SourceDir));
    while (UncheckedDirectoriesListBox.Count() > 0) ScanNextDirectory();

    MeasurementResult result;
    result.FreeBytes = GetFreeBytes(TargetDrive);
    result.DirCount = CheckedDirectoriesListBox.Count();
    result.FileCount = CheckedFilesListBox.Count();
    result.TotalBytes = TotalBytes;
    return result;
}

void TQuarrowForm::ScanNextDirectory() {
    taken_.assign(UncheckedDirectoriesListBox.First());
    if (fileSystem_.EnterDirectory(taken_)) {
        Lister lister(*this, entryText_);
        fileSystem_.ListDirectory(lister);
    }
    const char separator = fileSystem_.Separator();
    const bool networkPaths = fileSystem_.HasNetworkPaths();
    const bool pairInTaken = FirstPairFrom(taken_, separator, PairSearchStart(taken_, separator, networkPaths)) !=
                             std::string::npos;
    RemoveTakenFromWorkList(pairInTaken);
    entryText_.assign(taken_);
    entryText_.push_back(separator);
    // Without a pair in the taken text, the only pair can be the one that
    // the added separator makes.
    if (pairInTaken || (!taken_.empty() && taken_.back() == separator)) {
        CollapseFirstSeparatorPair(entryText_, separator, networkPaths);
    }
    fileSystem_.UpperCase(entryText_, 0);
    CheckedDirectoriesListBox.Append(entryText_);
}

// Entries of the taken directory that the listing appended can sort ahead of
// it, so it is found by its text; copies of it, and of its collapsed form,
// go with it.
void TQuarrowForm::RemoveTakenFromWorkList(bool pairInTaken) {
    UncheckedDirectoriesListBox.RemoveAll(taken_);
    if (!pairInTaken) return;
    std::string collapsed = taken_;
    if (CollapseFirstSeparatorPair(collapsed, fileSystem_.Separator(), fileSystem_.HasNetworkPaths())) {
        UncheckedDirectoriesListBox.RemoveAll(collapsed);
    }
}

std::int64_t TQuarrowForm::GetFreeBytes(const std::string& drive) {
    const std::string joined = drive + ":\\";
    char root[5] = {};
    const std::size_t length = joined.size() < 4 ? joined.size() : 4;
    std::memcpy(root, joined.data(), length);
    std::uint64_t bytes = 0;
    if (!fileSystem_.FreeBytesAvailable(root, bytes)) return 0;
    return static_cast<std::int64_t>(bytes);
}

}  // namespace quarrow
