// Lossless conversion between UTF-16 texts (Windows names) and 8-bit texts.
// Names that hold unpaired surrogates survive the round trip: each unpaired
// unit is written as its own three-byte sequence (the WTF-8 form).
#pragma once

#include <string>
#include <string_view>

namespace quarrow::platform {

std::string Utf8FromWide(std::wstring_view wide);
std::wstring WideFromUtf8(std::string_view text);

}  // namespace quarrow::platform
