// What the in-memory file system's files share: the Windows error numbers
// it gives, name helpers, and its tree's nodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MemoryFileSystem.h"
#include "TextRules.h"

namespace quarrow::testing {

namespace memory {

constexpr char kSeparator = '\\';
// Links that lead to links: Windows gives up after a bounded number too.
constexpr int kMaxLinkDepth = 32;

// The Windows error numbers the fake gives.
constexpr int kErrorPathNotFound = 3;
constexpr int kErrorAccessDenied = 5;
constexpr int kErrorNotEnoughMemory = 8;
constexpr int kErrorGenFailure = 31;
constexpr int kErrorFilenameExcedRange = 206;
constexpr int kErrorDirectory = 267;

inline char AsciiUpper(char c) { return UpperAscii(c); }

inline std::string Upper(std::string text) {
    for (char& c : text) c = AsciiUpper(c);
    return text;
}

inline bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    }
    return true;
}

inline bool IsDriveRoot(const std::string& root) { return root.size() == 2 && root[1] == ':'; }

// Appends the names of `text` (separated by '\') to `names`: empty names
// and "." dropped, ".." takes the previous name away but never the root.
inline void AddNames(std::vector<std::string>& names, std::string_view text) {
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find(kSeparator, at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view name = text.substr(at, end - at);
        at = end + 1;
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            if (!names.empty()) names.pop_back();
            continue;
        }
        names.emplace_back(name);
    }
}


}  // namespace memory

struct MemoryFileSystem::Node {
    enum class Kind { kDirectory, kFile, kLink };

    std::string name;
    Kind kind = Kind::kDirectory;
    std::uint32_t attributes = 0;
    std::uint64_t size = 0;
    std::string target;  // links only
    std::vector<std::unique_ptr<Node>> children;  // in the order added
    bool isRoot = false;
    bool refusesEntry = false;
    int lookupError = 0;  // files: listed with this error
    std::optional<std::size_t> listingLimit;

    // By its name as written (`exact`), or without regard to ASCII case.
    Node* Find(std::string_view childName, bool exact) const {
        for (const auto& child : children) {
            if (exact ? child->name == childName : memory::SameName(child->name, childName)) return child.get();
        }
        return nullptr;
    }

    // A link is a junction on Windows volumes, a bind mount on POSIX ones.
    std::uint32_t ListedAttributes(bool posix) const {
        switch (kind) {
            case Kind::kDirectory: return attributes | platform::kAttrDirectory;
            case Kind::kLink:
                return attributes | platform::kAttrDirectory | (posix ? 0 : platform::kAttrReparsePoint);
            case Kind::kFile: break;
        }
        return attributes & ~platform::kAttrDirectory;
    }
};

}  // namespace quarrow::testing
