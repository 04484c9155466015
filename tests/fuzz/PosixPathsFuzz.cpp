// The logical path functions of the POSIX walk on arbitrary texts.
//
// Input: one control byte (bit 0: the base gets a leading '/'; bit 1: the
// base is empty; bits 2 to 7: the stretch limit), then the base and the
// path, separated by a zero byte.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "platform/PosixPaths.h"

namespace {

using quarrow::platform::ResolveLogically;
using quarrow::platform::SplitIntoStretches;

std::vector<std::string> Names(const std::string& path) {
    std::vector<std::string> names;
    std::size_t at = path[0] == '/' ? 1 : 0;
    while (at < path.size()) {
        std::size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        names.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    return names;
}

void CheckNormal(const std::string& result, bool absolute) {
    FUZZ_CHECK(!result.empty());
    FUZZ_CHECK((result[0] == '/') == absolute);
    FUZZ_CHECK(result.find("//") == std::string::npos);
    if (result == "/" || result == ".") return;
    FUZZ_CHECK(result.back() != '/');
    bool leadingDotDots = true;
    for (const std::string& name : Names(result)) {
        FUZZ_CHECK(!name.empty());
        FUZZ_CHECK(name != ".");
        if (name == "..") {
            // Only a relative path keeps "..", and only in front.
            FUZZ_CHECK(!absolute && leadingDotDots);
        } else {
            leadingDotDots = false;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quarrow::fuzz::Input input(data, size);
    const std::uint8_t control = input.Byte();
    std::string base = input.Piece();
    if (control & 1) base.insert(0, "/");
    if (control & 2) base.clear();
    const std::string path = input.Piece();

    const std::string result = ResolveLogically(base, path);
    const bool absolute = (!path.empty() && path[0] == '/') || (!base.empty() && base[0] == '/');
    CheckNormal(result, absolute);

    // A normal path stays as it is, against any base; a path with a "."
    // added resolves to the same, whether or not it was normal already.
    FUZZ_CHECK(ResolveLogically("", result) == result);
    if (absolute) FUZZ_CHECK(ResolveLogically(base.empty() ? "/" : base, result) == result);
    if (!path.empty()) FUZZ_CHECK(ResolveLogically(base, path + "/.") == result);
    if (!path.empty()) FUZZ_CHECK(ResolveLogically(base, path + "/") == result);

    if (absolute) {
        // Stretches: joined with '/' they give the path without its root; each
        // fits the limit unless it is a single longer name.
        const std::size_t limit = 1 + (control >> 2);
        const std::vector<std::string> stretches = SplitIntoStretches(result, limit);
        std::string joined;
        for (const std::string& stretch : stretches) {
            FUZZ_CHECK(!stretch.empty() && stretch[0] != '/');
            FUZZ_CHECK(stretch.size() <= limit || stretch.find('/') == std::string::npos);
            if (!joined.empty()) joined += '/';
            joined += stretch;
        }
        FUZZ_CHECK("/" + joined == result || (result == "/" && joined.empty()));
    }

    // The drive table from the same text: letters A to Z only, C always there.
    const std::map<char, std::string> drives = quarrow::platform::ParseDriveTable(path.c_str());
    FUZZ_CHECK(drives.count('C') == 1);
    for (const auto& [letter, directory] : drives) {
        FUZZ_CHECK(letter >= 'A' && letter <= 'Z');
        FUZZ_CHECK(!directory.empty());
    }
    return 0;
}
