// What every model counts with: whole allocation units, the stretches of
// data a copy that keeps holes writes, and names in UTF-16 units.
#pragma once

#include <cstdint>
#include <string_view>

#include "Saturating.h"
#include "platform/Platform.h"

namespace quarrow {

// size rounded up to whole units (unit 0 or 1: size itself), held at the
// largest unsigned value.
std::uint64_t RoundUpToUnit(std::uint64_t size, std::uint64_t unit);

namespace fit {

constexpr std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

// A name's length in the UTF-16 units that NTFS, exFAT and FAT keep it in.
std::uint64_t Utf16Units(std::string_view utf8);

// B-tree blocks split in halves when they fill: an index whose entries
// arrive in hash order (ext4 htree leaves, XFS directory leaves, NTFS index
// blocks) is counted as half full, twice its entries' bytes.
constexpr std::uint64_t kHalfFull = 2;

// The volume's allocation unit (at least 1).
class Allocation {
public:
    explicit Allocation(std::uint64_t unit) : unit_(unit > 1 ? unit : 1) {}

    std::uint64_t Unit() const { return unit_; }
    std::uint64_t Units(std::uint64_t bytes) const { return RoundUpToUnit(bytes, unit_); }
    // What a copy that keeps holes (cp -a) writes of the file's data.
    std::uint64_t KeptData(const platform::DirectoryEntry& entry) const;

private:
    std::uint64_t unit_;
};

// A directory kept as a file of whole units, with no dots (exFAT, and the
// general model's guess): the entries of the one being listed, in bytes.
class UnitDirectory {
public:
    explicit UnitDirectory(Allocation allocation) : allocation_(allocation) {}

    void Add(std::uint64_t bytes) { bytes_ = SaturatingSum(bytes_, bytes); }
    // The directory being listed is done: the whole units its entries take,
    // at least one. The next one starts empty.
    std::uint64_t Done() {
        const std::uint64_t units = allocation_.Units(bytes_ > 1 ? bytes_ : 1);
        bytes_ = 0;
        return units;
    }
    // The source's entry in the target's directory may need one more unit.
    std::uint64_t EntryInTarget() const { return allocation_.Unit(); }

private:
    Allocation allocation_;
    std::uint64_t bytes_ = 0;
};

}  // namespace fit
}  // namespace quarrow
