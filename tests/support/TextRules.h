// The text rules the fakes follow: upper-casing as ASCII or as the Windows
// ANSI code page 1252 does it, and an order of upper-cased bytes. One model
// for the unit tests, the fuzz targets and the check against the real
// Windows upper-casing (UpperCaseCheck).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/TextScan.h"

namespace quarrow::testing {

inline char UpperAscii(char c) { return platform::AsciiUpper(c); }

// Code page 1252: a-z, the small letters E0-FE (not F7, the division sign),
// and the four small letters whose capitals lie in 80-9F.
inline char UpperCp1252(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 'a' && u <= 'z') return static_cast<char>(u - 0x20);
    if (u >= 0xE0 && u <= 0xFE && u != 0xF7) return static_cast<char>(u - 0x20);
    switch (u) {
        case 0x9A: return static_cast<char>(0x8A);
        case 0x9C: return static_cast<char>(0x8C);
        case 0x9E: return static_cast<char>(0x8E);
        case 0xFF: return static_cast<char>(0x9F);
        default: return c;
    }
}

inline void UpperAscii(std::string& text, std::size_t from = 0) { platform::AsciiUpper(text, from); }

inline void UpperCp1252(std::string& text, std::size_t from = 0) {
    for (std::size_t i = from; i < text.size(); ++i) text[i] = UpperCp1252(text[i]);
}

// <0, 0 or >0 as the bytes of a and b compare once each is upper-cased by
// `upper` (unsigned, a shorter text first when one starts the other).
inline int CompareUpperCased(std::string_view a, std::string_view b, char (*upper)(char)) {
    const std::size_t common = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < common; ++i) {
        const auto x = static_cast<unsigned char>(upper(a[i]));
        const auto y = static_cast<unsigned char>(upper(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

}  // namespace quarrow::testing
