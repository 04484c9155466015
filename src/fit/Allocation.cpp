#include "fit/Allocation.h"

#include <algorithm>

#include "Saturating.h"

namespace quarrow {

std::uint64_t RoundUpToUnit(std::uint64_t size, std::uint64_t unit) {
    if (unit <= 1) return size;
    const std::uint64_t rest = size % unit;
    return rest == 0 ? size : SaturatingSum(size, unit - rest);
}

namespace fit {

std::uint64_t Utf16Units(std::string_view utf8) {
    std::uint64_t units = 0;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
        units += (byte & 0xF8) == 0xF0 ? 2 : 1;  // beyond the BMP: a surrogate pair
    }
    return units;
}

// The copy writes the stretches of data; each takes whole units: no more
// than its bytes where its ends lie on whole units (but for the file's
// end), otherwise at most two units more.
std::uint64_t Allocation::KeptData(const platform::DirectoryEntry& entry) const {
    const std::uint64_t full = Units(entry.size);
    if (!entry.details.sparse) return full;
    const bool onUnits = entry.details.dataAlignment != 0 && entry.details.dataAlignment % unit_ == 0;
    constexpr std::uint64_t kUnitsPerStretchEnds = 2;
    const std::uint64_t ends = SaturatingProduct(SaturatingProduct(entry.details.dataRegions, kUnitsPerStretchEnds), unit_);
    const std::uint64_t kept = SaturatingSum(Units(entry.details.dataBytes), onUnits ? 0 : ends);
    return std::min(full, kept);
}

}  // namespace fit
}  // namespace quarrow
