/*
 * Keeps a tree of volumes, directories, files and links in memory and plays it back as a file
 * system that a walk can enter and list, with errors, limits and elapsed time set by the test.
 * Tests fill the tree by absolute path; a walk then runs BeginWalk, EnterDirectory and
 * ListDirectory in turns, then EndWalk. Entering sets the current directory that the next listing
 * reads, and a listing records the cycle-closing links that later entries must refuse. A scripted
 * listing, once set, takes the place of the tree in both steps. Walk calls leave their trace in
 * the event log.
 */
#include "MemoryFileSystem.h"

#include <cstring>
#include <sstream>
#include <stdexcept>

#include "MemoryFileSystemParts.h"
#include "TextRules.h"

namespace quarrow::testing {

using namespace memory;

MemoryFileSystem::MemoryFileSystem(Rules rules) : rules_(rules) {
    // Must come before ResetWalk, which parses processDirectory_ to set the current directory.
    if (rules_ == Rules::Posix) processDirectory_ = "/";
    ResetWalk();
}
MemoryFileSystem::~MemoryFileSystem() = default;

// --- Nodes

MemoryFileSystem::Node* MemoryFileSystem::Volume(const std::string& root, bool create) {
    // Keyed by the upper-cased root, so two spellings of a root that differ in case share one
    // volume; the node keeps the spelling that created it. Resolve has to look up with the same
    // key.
    auto found = volumes_.find(Upper(root));
    if (found != volumes_.end()) return found->second.get();
    if (!create) return nullptr;
    auto node = std::make_unique<Node>();
    node->name = root;
    node->isRoot = true;
    // Taken before the move empties `node`. The map owns the node through a pointer, so this
    // address stays valid when further volumes are added.
    Node* raw = node.get();
    volumes_.emplace(Upper(root), std::move(node));
    return raw;
}

// Finds or creates the node for an absolute path, adding each missing name on the way. Links in
// the middle of the path are followed, so new nodes land in the link's target; a link at the end
// is returned as itself, and callers that want its target pass the result to Directory.
MemoryFileSystem::Node* MemoryFileSystem::Make(const std::string& path) {
    std::optional<Path> parsed = Parse(std::string(), path);
    if (!parsed) throw std::invalid_argument("MemoryFileSystem: not an absolute path: " + path);
    Node* node = Volume(parsed->root, true);
    for (const std::string& name : parsed->names) {
        Node* directory = Directory(node);
        if (directory == nullptr) throw std::invalid_argument("MemoryFileSystem: no directory on the way to " + path);
        Node* child = directory->Find(name, rules_ == Rules::Posix);
        if (child == nullptr) {
            // Children are held by pointer, so Node addresses handed out earlier survive the
            // growth of this vector.
            directory->children.push_back(std::make_unique<Node>());
            child = directory->children.back().get();
            child->name = name;
        }
        node = child;
    }
    return node;
}

// Looks up without creating. As in Make, only links before the last name are followed, so the
// result may be a link. `depth` carries the number of links already followed into nested lookups.
MemoryFileSystem::Node* MemoryFileSystem::Resolve(const Path& path, int depth) const {
    auto found = volumes_.find(Upper(path.root));
    if (found == volumes_.end()) return nullptr;
    Node* node = found->second.get();
    for (const std::string& name : path.names) {
        Node* directory = Directory(node, depth);
        if (directory == nullptr) return nullptr;
        node = directory->Find(name, rules_ == Rules::Posix);
        if (node == nullptr) return nullptr;
    }
    return node;
}

MemoryFileSystem::Node* MemoryFileSystem::ResolveText(const std::string& text, int depth) const {
    std::optional<Path> parsed = Parse(std::string(), text);
    return parsed ? Resolve(*parsed, depth) : nullptr;
}

// Follows a chain of links to its directory, or gives null for a file, a dangling link or a null
// node. The depth count ends endless chains: a link that targets itself resolves to itself again
// on each turn until kMaxLinkDepth is passed, then counts as no directory.
MemoryFileSystem::Node* MemoryFileSystem::Directory(Node* node, int depth) const {
    while (node != nullptr && node->kind == Node::Kind::kLink) {
        if (++depth > kMaxLinkDepth) return nullptr;
        node = ResolveText(node->target, depth);
    }
    return node != nullptr && node->kind == Node::Kind::kDirectory ? node : nullptr;
}

// --- Filling

void MemoryFileSystem::AddFile(const std::string& path, std::uint64_t size, std::uint32_t attributes) {
    Node* node = Make(path);
    // Turning a node with children into a file would leave entries that no path can reach; an
    // empty directory may be converted.
    if (!node->children.empty() || node->isRoot) {
        throw std::invalid_argument("MemoryFileSystem: a directory cannot become a file: " + path);
    }
    node->kind = Node::Kind::kFile;
    // The node's kind says whether it is a directory, so the caller's bit must not contradict it.
    node->attributes = attributes & ~platform::kAttrDirectory;
    node->size = size;
}

void MemoryFileSystem::AddDirectory(const std::string& path, std::uint32_t attributes) {
    Node* node = Make(path);
    // On an existing directory this replaces the attributes and keeps the children.
    node->kind = Node::Kind::kDirectory;
    node->attributes = attributes & ~platform::kAttrDirectory;
}

void MemoryFileSystem::AddLink(const std::string& path, const std::string& target, std::uint32_t attributes) {
    Node* node = Make(path);
    if (!node->children.empty()) throw std::invalid_argument("MemoryFileSystem: a directory cannot become a link: " + path);
    node->kind = Node::Kind::kLink;
    // Stored as text and resolved at each use, so a link may be added before its target, or never
    // get one.
    node->target = target;
    node->attributes = attributes & ~(platform::kAttrDirectory | platform::kAttrReparsePoint);
}

void MemoryFileSystem::RefuseEntry(const std::string& path) { Make(path)->refusesEntry = true; }

void MemoryFileSystem::AddUnreadableFile(const std::string& path, std::uint64_t size, int error) {
    AddFile(path, size);
    Make(path)->lookupError = error;
}

void MemoryFileSystem::StopListingAfter(const std::string& path, std::size_t records) {
    // Follows links, so the limit sits on the target directory and applies through whichever path
    // it is listed.
    Node* directory = Directory(Make(path));
    if (directory == nullptr) throw std::invalid_argument("MemoryFileSystem: no directory: " + path);
    directory->listingLimit = records;
}

void MemoryFileSystem::SetFreeBytes(char driveLetter, std::uint64_t bytes) { freeBytes_[AsciiUpper(driveLetter)] = bytes; }

void MemoryFileSystem::SetProcessDirectory(const std::string& path) {
    processDirectory_ = path;
    ResetWalk();
}

// --- Text rules

void MemoryFileSystem::UpperCase(std::string& text, std::size_t from) const {
    switch (rules_) {
        case Rules::Windows: UpperAscii(text, from); break;
        case Rules::WindowsCp1252: UpperCp1252(text, from); break;
        case Rules::Posix: break;
    }
}

// Without folds the names are compared by the plain rules; with folds both sides are rewritten
// first, so the order stays consistent between them.
int MemoryFileSystem::Compare(std::string_view a, std::string_view b) const {
    if (orderFolds_.empty()) return CompareNames(a, b);
    return CompareNames(Folded(a), Folded(b));
}

std::string MemoryFileSystem::Folded(std::string_view text) const {
    std::string folded(text);
    // Folds run on upper-cased text, so under the Windows rules their `from` must be written in
    // upper case to match.
    UpperCase(folded, 0);
    for (const auto& [from, to] : orderFolds_) {
        // The search resumes behind the replacement, so a fold whose result contains its own
        // `from` ends: A to AA turns AB into AAB and goes no further.
        for (std::size_t at = folded.find(from); at != std::string::npos; at = folded.find(from, at + to.size())) {
            folded.replace(at, from.size(), to);
        }
    }
    return folded;
}

int MemoryFileSystem::CompareNames(std::string_view a, std::string_view b) const {
    switch (rules_) {
        case Rules::Windows: return CompareUpperCased(a, b, UpperAscii);
        case Rules::WindowsCp1252: return CompareUpperCased(a, b, UpperCp1252);
        case Rules::Posix: break;
    }
    // Reduced to -1, 0 or 1, since string comparison promises only the sign.
    const int order = a.compare(b);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

// --- A scripted listing

void MemoryFileSystem::ScriptNextListing(std::string reported, std::vector<ScriptedEntry> entries) {
    // Replaces an earlier script. ResetWalk clears only scriptEntered_, so a further walk can
    // enter the same script again.
    script_ = Script{std::move(reported), std::move(entries)};
    scriptEntered_ = false;
}

// --- The walk

void MemoryFileSystem::ResetWalk() {
    cutLinks_.clear();
    entriesThisWalk_ = 0;
    scriptEntered_ = false;
    std::optional<Path> parsed = Parse(std::string(), processDirectory_);
    // A process directory that does not parse leaves an empty root, which makes EnterDirectory
    // accept absolute paths only and ListDirectory fail until one is entered.
    current_ = parsed ? *parsed : Path{};
    reported_ = parsed ? Render(*parsed) : processDirectory_;
}

void MemoryFileSystem::BeginWalk() {
    ++walksBegun_;
    walkThread_ = std::this_thread::get_id();
    {
        std::lock_guard<std::mutex> held(threadsLock_);
        aThreadListed_ = false;
    }
    events_.push_back("begin");
    // Drops the previous walk's cuts, entry count and position; the event log runs on across
    // walks.
    ResetWalk();
}

void MemoryFileSystem::EndWalk() {
    ++walksEnded_;
    events_.push_back("end");
    cutLinks_.clear();
}

// Why the walk cannot enter a directory, as the Windows services say it;
// done where it can.
platform::WalkStatus MemoryFileSystem::Enterable(const std::optional<Path>& parsed, const std::string& full) const {
    if (!parsed) return platform::WalkStatus::Failed(kErrorPathNotFound);
    // Asked before the tree, because under the Windows rules the tree would admit a link that
    // closes a cycle: its target is an ordinary directory. The cut exists only once the link's
    // parent has been listed in this walk.
    auto cut = cutLinks_.find(Key(full));
    if (cut != cutLinks_.end()) return platform::WalkStatus::SameDirectory(cut->second);
    // Only successful entries are counted, so with a maximum of 2 the third entry fails.
    if (entriesThisWalk_ >= maxEntriesPerWalk_) return platform::WalkStatus::Failed(kErrorNotEnoughMemory);
    return TreeAdmits(*parsed, full);
}

// The same for what the tree itself says, whoever asks: safe on readers'
// threads. On POSIX volumes a directory that is one on its own path (a
// bind mount of an ancestor) is not entered, as the POSIX walk refuses it.
platform::WalkStatus MemoryFileSystem::TreeAdmits(const Path& parsed, const std::string& full) const {
    if (maxDirectoryLength_ != 0 && full.size() > maxDirectoryLength_) {
        return platform::WalkStatus::Failed(kErrorFilenameExcedRange);
    }
    Node* last = Resolve(parsed);
    Node* directory = Directory(last);
    // A missing last name and a name that is no directory give different errors; a dangling link
    // is found itself and so falls under the second.
    if (last == nullptr) return platform::WalkStatus::Failed(kErrorPathNotFound);
    if (directory == nullptr) return platform::WalkStatus::Failed(kErrorDirectory);
    if (last->refusesEntry || directory->refusesEntry) return platform::WalkStatus::Failed(kErrorAccessDenied);
    if (rules_ == Rules::Posix && !parsed.names.empty()) {
        // The search starts at the parent, since the directory would otherwise match itself. With
        // /a/b leading to /a, the parent /a is the same node, so /a/b is refused.
        Path above = parsed;
        above.names.pop_back();
        std::optional<std::string> same = OnPath(above, directory);
        if (same) return platform::WalkStatus::SameDirectory(std::move(*same));
    }
    return platform::WalkStatus();
}

platform::WalkStatus MemoryFileSystem::EnterDirectory(const std::string& path) {
    requested_.push_back(path);
    if (script_) {
        // The first entry succeeds whatever path is asked for and reports the scripted directory;
        // each later one in the walk is denied.
        if (scriptEntered_) {
            events_.push_back("refuse " + path);
            return platform::WalkStatus::Failed(kErrorAccessDenied);
        }
        scriptEntered_ = true;
        reported_ = script_->reported;
        entered_.push_back(reported_);
        events_.push_back("enter " + reported_);
        return platform::WalkStatus();
    }
    // A relative path is read against the directory entered last. A refused entry returns before
    // current_ and reported_ change, so the position stays where it was.
    std::optional<Path> parsed = Parse(current_.root.empty() ? std::string() : reported_, path);
    const std::string full = parsed ? Render(*parsed) : std::string();
    platform::WalkStatus enterable = Enterable(parsed, full);
    if (!enterable) {
        events_.push_back("refuse " + path);
        return enterable;
    }
    ++entriesThisWalk_;
    current_ = std::move(*parsed);
    reported_ = full;
    entered_.push_back(full);
    events_.push_back("enter " + full);
    return platform::WalkStatus();
}

// A link whose target is the listed directory or a directory on its walked
// (logical) path closes a cycle; the POSIX walk cuts such links the same way.
std::optional<std::string> MemoryFileSystem::OnPath(Path path, const Node* target) const {
    for (;;) {
        // Compares nodes, not texts, so a directory reached through a link or another spelling
        // still matches. `target` must not be null, or a path that does not resolve would count as
        // a match. For a target two levels up, the path itself, its parent and then its
        // grandparent are tried.
        if (Directory(Resolve(path)) == target) return Key(Render(path));
        if (path.names.empty()) return std::nullopt;
        path.names.pop_back();
    }
}

// The one listing of a directory, for the walk and the readers alike: "."
// and ".." below a volume's root, then the entries in the order added; a
// link that closes a cycle comes with its cut, before it. `take` false
// stops the listing.
platform::WalkStatus MemoryFileSystem::ListPath(const Path& path, const Node& directory, ListedEntries& entries) const {
    const std::size_t limit = directory.listingLimit.value_or(static_cast<std::size_t>(-1));
    const bool posix = rules_ == Rules::Posix;
    std::size_t yielded = 0;
    platform::DirectoryEntry entry;
    if (!path.names.empty()) {
        for (const char* dots : {".", ".."}) {
            // The dots count towards the limit: with a limit of 3 below the root, ".", ".." and
            // one child are delivered and a second child brings the failure. A directory with
            // exactly as many records as the limit lists without error.
            if (yielded++ == limit) return platform::WalkStatus::Failed(kErrorGenFailure);
            entry.name = dots;
            entry.attributes = platform::kAttrDirectory;
            entry.size = 0;
            if (!entries.Take(entry)) return platform::WalkStatus();
        }
    }
    for (const auto& child : directory.children) {
        if (yielded++ == limit) return platform::WalkStatus::Failed(kErrorGenFailure);
        // POSIX rules record no cut here; TreeAdmits catches the cycle when the directory is
        // entered.
        if (child->kind == Node::Kind::kLink && !posix) {
            const Node* target = Directory(child.get());
            std::optional<std::string> onPath = target != nullptr ? OnPath(path, target) : std::nullopt;
            if (onPath) {
                Path linkPath = path;
                linkPath.names.push_back(child->name);
                entries.Cut(Key(Render(linkPath)), std::move(*onPath));
            }
        }
        entry.name = child->name;
        entry.attributes = child->ListedAttributes(posix);
        entry.size = child->kind == Node::Kind::kFile ? child->size : 0;
        // `entry` is reused for each child, so the error must be reset to 0 for other kinds, or a
        // file's error would carry over to the next entry.
        entry.error = child->kind == Node::Kind::kFile ? child->lookupError : 0;
        if (!entries.Take(entry)) return platform::WalkStatus();
    }
    return platform::WalkStatus();
}

platform::WalkStatus MemoryFileSystem::ListDirectory(platform::EntryVisitor& visitor) {
    events_.push_back("list " + reported_);
    // The time passes and the hook runs before the script is looked at, so both apply to scripted
    // listings too.
    if (clock_ != nullptr) clock_->Advance(listingTime_);
    if (throwWhenListing_) throwWhenListing_();
    if (script_) {
        platform::DirectoryEntry entry;
        for (const ScriptedEntry& scripted : script_->entries) {
            entry.name = scripted.name;
            entry.attributes = scripted.attributes;
            entry.size = scripted.size;
            visitor.Visit(entry);
        }
        return platform::WalkStatus();
    }
    if (current_.root.empty()) return platform::WalkStatus::Failed(kErrorPathNotFound);
    // Resolved afresh, so the listing shows the tree as it is now, not as it was on entry.
    Node* directory = Directory(Resolve(current_));
    if (directory == nullptr) return platform::WalkStatus::Failed(kErrorPathNotFound);
    class ToVisitor final : public ListedEntries {
    public:
        ToVisitor(platform::EntryVisitor& visitor, std::map<std::string, std::string>& cuts)
            : visitor_(visitor), cuts_(cuts) {}
        // Writes into the walk's own cutLinks_, which Enterable reads; listing a directory twice
        // keeps the first cut for a key.
        void Cut(std::string key, std::string onPath) override { cuts_.emplace(std::move(key), std::move(onPath)); }
        bool Take(const platform::DirectoryEntry& entry) override {
            visitor_.Visit(entry);
            return true;
        }

    private:
        platform::EntryVisitor& visitor_;
        std::map<std::string, std::string>& cuts_;
    } entries(visitor, cutLinks_);
    return ListPath(current_, *directory, entries);
}

void MemoryFileSystem::SetVolumeFacts(char driveLetter, const platform::VolumeFacts& facts) {
    volumeFacts_[AsciiUpper(driveLetter)] = facts;
}

bool MemoryFileSystem::QueryVolume(const char* rootText, platform::VolumeFacts& facts) {
    const std::string root(rootText);
    events_.push_back("volume " + root);
    // Accepts just a letter, a colon and the separator. The letter's case does not matter, as
    // facts are stored under the upper-case one; on false, `facts` is left untouched.
    if (root.size() != 3 || root[1] != ':' || root[2] != kSeparator) return false;
    auto found = volumeFacts_.find(AsciiUpper(root[0]));
    if (found == volumeFacts_.end()) return false;
    facts = found->second;
    return true;
}

bool MemoryFileSystem::FreeBytesAvailable(const char* rootText, std::uint64_t& bytes) {
    const std::string root(rootText);
    freeSpaceQueries_.push_back(root);
    events_.push_back("free " + root);
    if (root.size() != 3 || root[1] != ':' || root[2] != kSeparator) return false;
    auto found = freeBytes_.find(AsciiUpper(root[0]));
    // A drive with no figure set fails, unlike one set to 0 bytes, which succeeds and reports 0.
    if (found == freeBytes_.end()) return false;
    bytes = found->second;
    return true;
}

}  // namespace quarrow::testing
