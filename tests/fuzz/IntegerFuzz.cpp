// The integer rule of the third argument and the 8-bit output mode, against
// a reference written with the C library's strtoll/strtoull.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "QuarrowCLIFrontEnd.h"

namespace {

bool AllOf(std::string_view text, const char* allowed) {
    return text.find_first_not_of(std::string_view(allowed, std::strlen(allowed))) == std::string_view::npos;
}

std::string_view WithoutLeadingZeros(std::string_view digits) {
    const std::size_t first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view("0") : digits.substr(first);
}

// Blanks only, then a decimal integer in the signed 32-bit range or a
// hexadecimal one ($, x, X, 0x, 0X, no sign) up to FFFFFFFF with the same
// bits as the signed result; nothing after the last digit.
std::optional<std::int32_t> ReferenceInteger(std::string_view text) {
    const std::size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    text.remove_prefix(start);

    std::size_t prefix = 0;
    if (text.substr(0, 2) == "0x" || text.substr(0, 2) == "0X") prefix = 2;
    else if (text[0] == '$' || text[0] == 'x' || text[0] == 'X') prefix = 1;
    if (prefix != 0) {
        const std::string_view digits = text.substr(prefix);
        if (digits.empty() || !AllOf(digits, "0123456789abcdefABCDEF")) return std::nullopt;
        const std::string significant(WithoutLeadingZeros(digits));
        if (significant.size() > 8) return std::nullopt;
        const unsigned long long value = std::strtoull(significant.c_str(), nullptr, 16);
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    }

    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !AllOf(text, "0123456789")) return std::nullopt;
    const std::string significant = std::string(negative ? "-" : "") + std::string(WithoutLeadingZeros(text));
    if (significant.size() > 12) return std::nullopt;
    errno = 0;
    const long long value = std::strtoll(significant.c_str(), nullptr, 10);
    if (errno != 0 || value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::int8_t ReferenceLowByte(std::int32_t value) {
    long long low = ((static_cast<long long>(value) % 256) + 256) % 256;
    if (low >= 128) low -= 256;
    return static_cast<std::int8_t>(low);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<std::int32_t> read = quarrow::ReadInteger(text);
    const std::optional<std::int32_t> expected = ReferenceInteger(text);
    FUZZ_CHECK(read.has_value() == expected.has_value());
    if (read) {
        FUZZ_CHECK(*read == *expected);
        // Its decimal and its hexadecimal spelling read back to the same value.
        FUZZ_CHECK(quarrow::ReadInteger(std::to_string(*read)) == read);
        char hex[16];
        std::snprintf(hex, sizeof hex, "$%X", static_cast<unsigned>(static_cast<std::uint32_t>(*read)));
        FUZZ_CHECK(quarrow::ReadInteger(hex) == read);
        FUZZ_CHECK(quarrow::LowByteSigned(*read) == ReferenceLowByte(*read));
    }

    // The low byte for any 32-bit value taken from the input's first bytes.
    std::uint32_t bits = 0;
    if (size > 0) std::memcpy(&bits, data, size < sizeof bits ? size : sizeof bits);
    const auto value = static_cast<std::int32_t>(bits);
    FUZZ_CHECK(quarrow::LowByteSigned(value) == ReferenceLowByte(value));
    return 0;
}
