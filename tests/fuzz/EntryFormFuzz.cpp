// The entry form and the first step of a walk, on the in-memory file system
// with either Windows-like text rules (separator '\', network paths, code
// page 1252 upper-casing, case-insensitive order) or POSIX-like ones ('/',
// no network paths, case kept, byte order) and a scripted listing.
//
// Input: one control byte (bit 0: Windows-like; bits 1 to 7: which listed
// entries are directories), then zero-separated pieces: the directory text
// (the seed, which is also the directory that the system reports), then
// the names that the listing yields.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "Measurement.h"
#include "MemoryFileSystem.h"

namespace {

using quarrow::testing::MemoryFileSystem;

std::size_t OverlappingPairs(const std::string& text, char separator) {
    std::size_t pairs = 0;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) pairs += text[i] == separator && text[i + 1] == separator;
    return pairs;
}

// The reference of the checks below, written apart from the code under
// test: the first pair of separators loses one of them, except the pair
// that opens a network path, which is kept; upper-casing (the file
// system's own rule) keeps the length.
std::string ReferenceCollapse(const std::string& text, char sep, bool network, bool& found) {
    const std::size_t from = network && text.size() >= 2 && text[0] == sep && text[1] == sep ? 2 : 0;
    found = false;
    std::string out = text;
    for (std::size_t i = from; i + 1 < out.size(); ++i) {
        if (out[i] == sep && out[i + 1] == sep) {
            out.erase(i, 1);
            found = true;
            break;
        }
    }
    return out;
}

std::string ReferenceEntryForm(const std::string& text, const MemoryFileSystem& fs) {
    bool found = false;
    std::string form = ReferenceCollapse(text, fs.Separator(), fs.HasNetworkPaths(), found);
    fs.UpperCase(form, 0);
    return form;
}

void CheckCollapse(const std::string& text, const MemoryFileSystem& fs) {
    const char sep = fs.Separator();
    const bool network = fs.HasNetworkPaths();
    std::string collapsed = text;
    const bool found = quarrow::CollapseFirstSeparatorPair(collapsed, sep, network);

    // A kept network prefix is the leading pair of separators.
    const bool keepsLead = network && text.size() >= 2 && text[0] == sep && text[1] == sep;
    const std::size_t from = keepsLead ? 2 : 0;
    const std::size_t pair = text.find(std::string{sep, sep}, from);
    FUZZ_CHECK(found == (pair != std::string::npos));
    if (!found) {
        FUZZ_CHECK(collapsed == text);
    } else {
        // One separator of the first pair at or after `from` is gone, nothing else.
        FUZZ_CHECK(collapsed.size() + 1 == text.size());
        FUZZ_CHECK(collapsed == text.substr(0, pair) + text.substr(pair + 1));
        FUZZ_CHECK(OverlappingPairs(collapsed, sep) + 1 == OverlappingPairs(text, sep));
    }
    if (keepsLead) FUZZ_CHECK(collapsed.compare(0, 2, std::string{sep, sep}) == 0);

    bool referenceFound = false;
    FUZZ_CHECK(collapsed == ReferenceCollapse(text, sep, network, referenceFound));
    FUZZ_CHECK(found == referenceFound);

    // The entry form: that collapse, then upper-casing, which keeps the length.
    const std::string measurement = quarrow::EntryForm(text, fs);
    FUZZ_CHECK(measurement == ReferenceEntryForm(text, fs));
    FUZZ_CHECK(measurement.size() == text.size() || measurement.size() + 1 == text.size());
    if (!found) {
        std::string same = text;
        fs.UpperCase(same, 0);
        FUZZ_CHECK(measurement == same);
    }
    if (sep == '\\') {
        for (const char c : measurement) FUZZ_CHECK(!(c >= 'a' && c <= 'z'));
    }
}

bool IsDotOrDotDot(const std::string& name) { return name == "." || name == ".."; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quarrow::fuzz::Input input(data, size);
    const std::uint8_t control = input.Byte();
    MemoryFileSystem fs((control & 1) ? MemoryFileSystem::Rules::WindowsCp1252 : MemoryFileSystem::Rules::Posix);
    const char sep = fs.Separator();

    const std::string directory = input.Piece();
    std::vector<std::string> names;
    while (!input.Empty() && names.size() < 16) names.push_back(input.Piece());

    CheckCollapse(directory, fs);
    for (const std::string& name : names) CheckCollapse(directory + sep + name, fs);

    // One walk: the seed is entered and listed; every directory it lists is
    // taken later and cannot be entered.
    std::vector<MemoryFileSystem::ScriptedEntry> listing;
    std::vector<std::string> expectedFiles;
    std::multiset<std::string> builtDirectories;
    std::uint64_t expectedBytes = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        MemoryFileSystem::ScriptedEntry entry;
        entry.name = names[i];
        entry.size = (std::uint64_t{1} << 40) + i;
        const bool isDirectory = (control >> (1 + i % 7)) & 1;
        if (isDirectory) entry.attributes = quarrow::platform::kAttrDirectory;
        listing.push_back(entry);
        if (IsDotOrDotDot(names[i])) continue;
        const std::string built = ReferenceEntryForm(directory + sep + names[i], fs);
        if (isDirectory) {
            builtDirectories.insert(built);
        } else {
            expectedFiles.push_back(built);
            expectedBytes += entry.size;
        }
    }

    // The directories the walk records after the seed: the smallest entry
    // still waiting, each time with every entry equal to it or to its
    // collapsed form (in the file system's order).
    auto equal = [&](const std::string& a, const std::string& b) { return fs.Compare(a, b) == 0; };
    auto removeTaken = [&](std::vector<std::string>& waiting, const std::string& taken) {
        bool hasCollapsed = false;
        const std::string collapsed = ReferenceCollapse(taken, sep, fs.HasNetworkPaths(), hasCollapsed);
        std::vector<std::string> kept;
        for (const std::string& w : waiting) {
            if (!equal(w, taken) && !(hasCollapsed && equal(w, collapsed))) kept.push_back(w);
        }
        waiting = kept;
    };
    std::vector<std::string> waiting(builtDirectories.begin(), builtDirectories.end());
    std::vector<std::string> expectedChecked{ReferenceEntryForm(directory + sep, fs)};
    removeTaken(waiting, directory);
    while (!waiting.empty()) {
        std::string taken = waiting.front();
        for (const std::string& w : waiting) {
            if (fs.Compare(w, taken) < 0) taken = w;
        }
        removeTaken(waiting, taken);
        expectedChecked.push_back(ReferenceEntryForm(taken + sep, fs));
    }

    fs.ScriptNextListing(directory, listing);
    quarrow::Measurement measurement(fs);
    const quarrow::MeasurementResult result = measurement.MeasureDirectory(directory, "C");
    FUZZ_CHECK(measurement.CountedFiles().Items() == expectedFiles);
    FUZZ_CHECK(measurement.ScannedDirectories().Items() == expectedChecked);
    FUZZ_CHECK(measurement.Work().Count() == 0);
    FUZZ_CHECK(result.FileCount == static_cast<std::int32_t>(expectedFiles.size()));
    FUZZ_CHECK(result.DirCount == static_cast<std::int32_t>(expectedChecked.size()));
    FUZZ_CHECK(static_cast<std::uint64_t>(result.TotalBytes) == expectedBytes);
    FUZZ_CHECK(result.FreeBytes == 0);
    return 0;
}
