/*
 * Converts between UTF-16 units and 8-bit text in one pass each way, joining surrogate pairs into
 * one code point on the way out and splitting them again on the way back. Neither direction
 * reports an error: units and bytes that fit no sequence are carried over by value.
 */
#include "platform/WideText.h"

namespace quarrow::platform {

namespace {

void AppendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

bool IsHigh(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLow(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string Utf8FromWide(std::wstring_view wide) {
    std::string out;
    out.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        char32_t unit = static_cast<char32_t>(wide[i]) & 0xFFFF;
        // A high unit followed by a low one makes one code point: D83D DE00 gives 0x10000 + 0xF400
        // + 0x200 = 0x1F600. An unpaired unit falls through and becomes three bytes, D800 as ED A0
        // 80.
        if (IsHigh(unit) && i + 1 < wide.size() && IsLow(static_cast<char32_t>(wide[i + 1]) & 0xFFFF)) {
            char32_t low = static_cast<char32_t>(wide[++i]) & 0xFFFF;
            AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

std::wstring WideFromUtf8(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        // A sequence cut off by the end of the text is reduced to its lead byte, which then takes
        // the stray byte path below.
        if (i + length > text.size()) length = 1;
        // The mask keeps the payload bits of the lead: 0x1F for two bytes, 0x0F for three, 0x07
        // for four.
        char32_t code = length == 1 ? lead : lead & (0xFF >> (length + 1));
        bool valid = length > 1 || lead < 0x80;
        for (std::size_t k = 1; k < length && valid; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) valid = false;
            code = (code << 6) | (next & 0x3F);
        }
        if (!valid) {
            // A stray byte: kept as the code point of the same value.
            out += static_cast<wchar_t>(lead);
            // Only the lead is consumed, so the bytes after it are examined afresh as possible
            // leads.
            i += 1;
            continue;
        }
        if (code >= 0x10000) {
            // The reverse of the joining above: 0x1F600 leaves 0xF600, whose upper bits give D83D
            // and lower ten bits DE00.
            code -= 0x10000;
            out += static_cast<wchar_t>(0xD800 + (code >> 10));
            out += static_cast<wchar_t>(0xDC00 + (code & 0x3FF));
        } else {
            out += static_cast<wchar_t>(code);
        }
        i += length;
    }
    return out;
}

}  // namespace quarrow::platform
