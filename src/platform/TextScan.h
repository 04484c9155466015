// Byte scans over path texts, sixteen or eight bytes at a time, and the
// upper-casing of ASCII letters. Deep trees make texts thousands of bytes
// long, and the walk compares and searches one of them for every entry, so
// these run where a byte loop would dominate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quarrow::platform {

namespace text_scan {

inline std::uint64_t Word(const char* at) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// The high bit of each byte of `word` that is zero, and no other bit.
inline std::uint64_t ZeroBytes(std::uint64_t word) {
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    return ~(((word & kLow7) + kLow7) | word | kLow7);
}

}  // namespace text_scan

// a-z as A-Z, every other byte as it is: the upper-casing of drive
// letters, of the help check, and of the POSIX process's texts.
inline char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

inline void AsciiUpper(std::string& text, std::size_t from = 0) {
    for (std::size_t i = from; i < text.size(); ++i) text[i] = AsciiUpper(text[i]);
}

// How many bytes `a` and `b` share at their start, looking at no more than
// `limit` bytes of each.
inline std::size_t SharedPrefixLength(const char* a, const char* b, std::size_t limit) {
    std::size_t at = 0;
#if defined(__SSE2__)
    while (at + 16 <= limit) {
        const __m128i same = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at)),
                                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at)));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(same));
        if (mask != 0xFFFFu) return at + static_cast<std::size_t>(__builtin_ctz(~mask));
        at += 16;
    }
#endif
    while (at + 8 <= limit && text_scan::Word(a + at) == text_scan::Word(b + at)) at += 8;
    while (at < limit && a[at] == b[at]) ++at;
    return at;
}

// Where the first two `separator`s in a row start at or after `from` in
// data[0, size), or std::string::npos when there are none.
inline std::size_t FindSeparatorPair(const char* data, std::size_t size, std::size_t from, char separator) {
    const std::uint64_t spread = 0x0101010101010101ULL * static_cast<unsigned char>(separator);
    std::size_t at = from;
#if defined(__SSE2__)
    const __m128i spreadWide = _mm_set1_epi8(separator);
    while (at + 17 <= size) {
        const __m128i first = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at)), spreadWide);
        const __m128i second =
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 1)), spreadWide);
        const auto pairs = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(first, second)));
        if (pairs != 0) return at + static_cast<std::size_t>(__builtin_ctz(pairs));
        at += 16;
    }
#endif
    // A pair starts at one of at..at+7 exactly when a byte of the word at
    // `at` and the same byte of the word at `at + 1` are both separators.
    while (at + 9 <= size) {
        const std::uint64_t first = text_scan::ZeroBytes(text_scan::Word(data + at) ^ spread);
        const std::uint64_t second = text_scan::ZeroBytes(text_scan::Word(data + at + 1) ^ spread);
        if ((first & second) != 0) break;
        at += 8;
    }
    for (; at + 1 < size; ++at) {
        if (data[at] == separator && data[at + 1] == separator) return at;
    }
    return std::string::npos;
}

}  // namespace quarrow::platform
