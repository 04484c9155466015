// The in-memory file system's path texts, as Windows (or POSIX) resolves
// them, and its tree as text.
#include <sstream>

#include "MemoryFileSystemParts.h"

namespace quarrow::testing {

using namespace memory;

// --- Path texts

std::optional<MemoryFileSystem::Path> MemoryFileSystem::Parse(const std::string& base, const std::string& text) const {
    return rules_ == Rules::Posix ? ParsePosix(base, text) : ParseWindows(base, text);
}

std::string MemoryFileSystem::Render(const Path& path) const {
    return rules_ == Rules::Posix ? RenderPosix(path) : RenderWindows(path);
}

// One volume, "/": a relative text is taken from `base`; "." and ".." as
// on Windows, names kept as written.
std::optional<MemoryFileSystem::Path> MemoryFileSystem::ParsePosix(const std::string& base, const std::string& text) {
    if (text.empty()) return std::nullopt;
    Path result;
    result.root = "/";
    if (text[0] != '/') {
        // The base is parsed with no base of its own, so it must be absolute: the recursion ends
        // after one level, and a relative or empty base makes the whole text unresolvable.
        std::optional<Path> start = base.empty() ? std::nullopt : ParsePosix(std::string(), base);
        if (!start) return std::nullopt;
        result.names = start->names;
    }
    // AddNames splits only at '\', so the separators are swapped first. A '\' already in the text
    // would then pass for a separator, which is why it ends the parse.
    std::string windowsForm = text;
    for (char& c : windowsForm) {
        if (c == '/') c = kSeparator;
        else if (c == kSeparator) return std::nullopt;  // a name with '\' in it: not on these volumes
    }
    // The names are added behind those of the base, so ".." can climb out of it: "../c" against
    // "/a/b" leaves "a", "c".
    AddNames(result.names, windowsForm);
    return result;
}

std::string MemoryFileSystem::RenderPosix(const Path& path) {
    if (path.names.empty()) return "/";
    std::string text;
    for (const std::string& name : path.names) text += '/' + name;
    return text;
}

std::optional<MemoryFileSystem::Path> MemoryFileSystem::ParseWindows(const std::string& base,
                                                                     const std::string& text) {
    if (text.empty()) return std::nullopt;
    std::string path = text;
    for (char& c : path) {
        if (c == '/') c = kSeparator;
    }

    Path result;
    std::string_view rest = path;
    if (path.size() >= 2 && path[0] == kSeparator && path[1] == kSeparator) {
        // \\SERVER\SHARE\...: the first two names form the root.
        rest.remove_prefix(2);
        // Runs of separators before either name are skipped. For \\SRV\\SHARE\X the loop ends with
        // `at` on the '\' before X, and what is cut off below leaves "\X" for AddNames.
        std::size_t at = 0;
        std::string serverAndShare[2];
        for (int part = 0; part < 2; ++part) {
            while (at < rest.size() && rest[at] == kSeparator) ++at;
            std::size_t end = rest.find(kSeparator, at);
            if (end == std::string_view::npos) end = rest.size();
            serverAndShare[part] = std::string(rest.substr(at, end - at));
            at = end;
        }
        if (serverAndShare[0].empty() || serverAndShare[1].empty()) return std::nullopt;
        result.root = "\\\\" + serverAndShare[0] + kSeparator + serverAndShare[1];
        rest.remove_prefix(at);
    } else if (path.size() >= 2 && path[1] == ':') {
        result.root = path.substr(0, 2);
        rest.remove_prefix(2);
        // With base C:\DATA, "C:X" becomes C:\DATA\X; with a base on another volume, or none, it
        // becomes C:\X. Unlike in the branch below, an unusable base is no failure here, since the
        // text names its own root.
        if (rest.empty() || rest[0] != kSeparator) {
            // "C:NAME": relative to the current directory when it is on C:.
            std::optional<Path> start = base.empty() ? std::nullopt : ParseWindows(std::string(), base);
            if (start && SameName(start->root, result.root)) result.names = start->names;
        }
    } else {
        std::optional<Path> start = base.empty() ? std::nullopt : ParseWindows(std::string(), base);
        if (!start) return std::nullopt;
        result.root = start->root;
        if (path[0] != kSeparator) result.names = start->names;  // "\NAME": from the root
    }
    // The root is kept apart from the names, so surplus ".." stops there: C:\A\..\..\B gives C:\B.
    AddNames(result.names, rest);
    return result;
}

std::string MemoryFileSystem::RenderWindows(const Path& path) {
    std::string text = path.root;
    // A bare "C:" would be read by ParseWindows as relative to the base, so the separator is
    // needed for the text to parse back to the root. A share's root has no such second reading.
    if (IsDriveRoot(path.root) && path.names.empty()) text.push_back(kSeparator);
    for (const std::string& name : path.names) {
        text.push_back(kSeparator);
        text += name;
    }
    return text;
}

std::string MemoryFileSystem::FullPath(const std::string& base, const std::string& path) {
    // Static, so the Windows rules apply here even where the object itself was made with the POSIX
    // ones.
    std::optional<Path> parsed = ParseWindows(base, path);
    return parsed ? RenderWindows(*parsed) : std::string();
}

std::string MemoryFileSystem::Key(std::string text) const {
    // Upper changes ASCII letters only, so under WindowsCp1252 too, names that differ in the case
    // of an accented letter get different keys.
    return rules_ == Rules::Posix ? text : Upper(std::move(text));
}

// --- The tree as text

void MemoryFileSystem::DumpNode(const Node& node, int depth, std::string& out) {
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
    out += node.name;
    std::ostringstream detail;
    switch (node.kind) {
        case Node::Kind::kDirectory: out += kSeparator; break;
        case Node::Kind::kFile: detail << ' ' << node.size; break;
        case Node::Kind::kLink: detail << " -> " << node.target; break;
    }
    // These are the stored bits, without the directory and reparse bits that ListedAttributes
    // adds.
    if (node.attributes != 0) detail << " [0x" << std::hex << node.attributes << ']';
    if (node.refusesEntry) detail << " (refuses entry)";
    // The stream stays in hexadecimal once attributes were written; without std::dec a limit of 10
    // would then show as "a".
    if (node.listingLimit) detail << " (lists " << std::dec << *node.listingLimit << ')';
    out += detail.str();
    out += '\n';
    // Only owned children are descended into. A link shows its target as text and is not followed,
    // so links that form a cycle cannot make this endless.
    for (const auto& child : node.children) DumpNode(*child, depth + 1, out);
}

std::string MemoryFileSystem::Dump() const {
    std::string out;
    // Volumes come in the order of their map keys, not in the order they were added, unlike the
    // entries within them.
    for (const auto& [key, volume] : volumes_) DumpNode(*volume, 0, out);
    return out;
}

}  // namespace quarrow::testing
