// Conversion between 16-bit names and 8-bit texts: every sequence of 16-bit
// units, unpaired surrogates included, survives the way there and back, and
// any 8-bit text converts without harm.
//
// Input: the units as pairs of bytes, low byte first.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "platform/WideText.h"

namespace {

bool IsHigh(std::uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(std::uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

std::size_t EncodedLength(const std::wstring& wide) {
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const auto u = static_cast<std::uint32_t>(wide[i]);
        if (IsHigh(u) && i + 1 < wide.size() && IsLow(static_cast<std::uint32_t>(wide[i + 1]))) {
            bytes += 4;
            ++i;
        } else {
            bytes += u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
        }
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::wstring wide;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        wide += static_cast<wchar_t>(data[i] | (data[i + 1] << 8));
    }
    const std::string text = quarrow::platform::Utf8FromWide(wide);
    FUZZ_CHECK(text.size() == EncodedLength(wide));
    FUZZ_CHECK(quarrow::platform::WideFromUtf8(text) == wide);

    // The raw bytes read as an 8-bit text: 16-bit units only, and at most one per byte.
    const std::wstring back =
        quarrow::platform::WideFromUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
    FUZZ_CHECK(back.size() <= size);
    for (const wchar_t unit : back) FUZZ_CHECK(static_cast<std::uint32_t>(unit) <= 0xFFFF);
    return 0;
}
