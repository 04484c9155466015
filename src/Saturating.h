// Sums and products of byte counts that hold at the largest value instead
// of wrapping: a total that wrapped to a small value would make any tree
// fit.
#pragma once

#include <cstdint>
#include <limits>

namespace quarrow {

constexpr std::uint64_t kLargestCount = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t kLargestTotal = std::numeric_limits<std::int64_t>::max();

constexpr std::uint64_t SaturatingSum(std::uint64_t a, std::uint64_t b) {
    return a > kLargestCount - b ? kLargestCount : a + b;
}

constexpr std::uint64_t SaturatingProduct(std::uint64_t a, std::uint64_t b) {
    return b != 0 && a > kLargestCount / b ? kLargestCount : a * b;
}

// value as a signed 64-bit total, held at the largest one.
constexpr std::int64_t SignedTotal(std::uint64_t value) {
    return value > static_cast<std::uint64_t>(kLargestTotal) ? kLargestTotal : static_cast<std::int64_t>(value);
}

// total + size for a total from 0 up, held at the largest signed 64-bit value.
constexpr std::int64_t SaturatingAdd(std::int64_t total, std::uint64_t size) {
    return SignedTotal(SaturatingSum(static_cast<std::uint64_t>(total), size));
}

}  // namespace quarrow
