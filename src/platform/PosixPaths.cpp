/*
 * Works on path texts alone, so a symbolic link in a path is not noticed and ".." simply removes
 * the name before it. Resolving turns a path into a normal one, which the walk can open; splitting
 * cuts a path that is too long for one system call into pieces to be opened in turn. The drive
 * table parser stands apart and supplies the map from letters to directories.
 */
#include "platform/PosixPaths.h"

#include "platform/TextScan.h"

namespace quarrow::platform {

namespace {

// An absolute path with nothing to normalise: no empty, "." or ".." names and
// no trailing slash. Every path the walk builds is of this kind.
bool IsNormalAbsolute(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    if (path.size() == 1) return true;
    if (path.back() == '/') return false;
    for (std::size_t at = 0; at < path.size(); ++at) {
        if (path[at] != '/') continue;
        // The tests look ahead one byte at a time and stop at the terminator, so "/a/." is caught
        // without reading past the end, and "/a/.b" still counts as normal.
        const char* name = path.c_str() + at + 1;
        if (name[0] == '/') return false;
        if (name[0] == '.' && (name[1] == '/' || name[1] == '\0')) return false;
        if (name[0] == '.' && name[1] == '.' && (name[2] == '/' || name[2] == '\0')) return false;
    }
    return true;
}

}  // namespace

std::string ResolveLogically(const std::string& base, const std::string& path) {
    if (IsNormalAbsolute(path)) return path;
    const bool absolute = !path.empty() && path[0] == '/';
    std::string joined = absolute || base.empty() ? path : base + "/" + path;
    const bool rooted = !joined.empty() && joined[0] == '/';

    std::vector<std::string> names;
    std::size_t at = 0;
    // at ends up one past the size after the last name. A trailing slash leaves it equal to the
    // size, which gives one empty name that is skipped.
    while (at <= joined.size()) {
        std::size_t slash = joined.find('/', at);
        if (slash == std::string::npos) slash = joined.size();
        std::string name = joined.substr(at, slash - at);
        at = slash + 1;
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            // From "/a/b", "../../../c" takes away b and a, drops the third ".." at the root and
            // gives "/c". A relative result keeps leading ".." names, since what they refer to is
            // unknown: "../../x" stays as it is.
            if (!names.empty() && names.back() != "..") names.pop_back();
            else if (!rooted) names.push_back(name);
            continue;
        }
        names.push_back(std::move(name));
    }
    std::string result = rooted ? "/" : "";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) result += '/';
        result += names[i];
    }
    // "a/.." with an empty base cancels out entirely, and the result must still name a directory.
    if (result.empty()) result = ".";
    return result;
}

// The leading slash is lost, so a caller must remember whether the path was absolute; "/" gives no
// stretches at all.
std::vector<std::string> SplitIntoStretches(const std::string& path, std::size_t limit) {
    std::vector<std::string> stretches;
    std::string stretch;
    std::size_t at = 0;
    while (at < path.size()) {
        std::size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        std::string name = path.substr(at, slash - at);
        at = slash + 1;
        if (name.empty()) continue;
        // The 1 is the joining slash. With a limit of 5, "/ab/cd/efg" gives "ab/cd" (2 + 1 + 2
        // fits exactly) and then "efg".
        if (!stretch.empty() && stretch.size() + 1 + name.size() > limit) {
            stretches.push_back(std::move(stretch));
            stretch.clear();
        }
        if (!stretch.empty()) stretch += '/';
        stretch += name;
    }
    if (!stretch.empty()) stretches.push_back(std::move(stretch));
    return stretches;
}

std::map<char, std::string> ParseDriveTable(const char* table) {
    std::map<char, std::string> drives{{'C', "/"}};
    if (table == nullptr) return drives;
    std::string text(table);
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find(';', at);
        if (end == std::string::npos) end = text.size();
        std::string pair = text.substr(at, end - at);
        at = end + 1;
        // "d=/data;e=" sets D to "/data" and passes over "e=", which names no directory. For a
        // repeated letter the last pair wins, C included.
        if (pair.size() < 3 || pair[1] != '=') continue;
        char letter = pair[0];
        letter = AsciiUpper(letter);
        if (letter < 'A' || letter > 'Z') continue;
        drives[letter] = pair.substr(2);
    }
    return drives;
}

}  // namespace quarrow::platform
