// The command-line split on arbitrary bytes, against a reference model of
// the rules: blanks and control codes separate, double quotes open and close
// stretches and never belong to an argument, no escape, no empty argument,
// the first word dropped, the text ends at a zero byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "QuarrowCLIFrontEnd.h"

namespace {

using Words = std::vector<std::string>;

bool IsSeparator(unsigned char c) { return c >= 1 && c <= 32; }

Words ReferenceSplit(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    Words words;
    std::string word;
    bool quoted = false;
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"') {
            quoted = !quoted;
        } else if (IsSeparator(c) && !quoted) {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word.push_back(ch);
        }
    }
    if (!word.empty()) words.push_back(word);
    if (!words.empty()) words.erase(words.begin());
    return words;
}

std::string Joined(const Words& words, bool quote, char separator) {
    std::string line = "P";
    for (const std::string& word : words) {
        line += separator;
        if (quote) line += '"';
        line += word;
        if (quote) line += '"';
    }
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const Words words = quarrow::SplitCommandLine(text);

    FUZZ_CHECK(words == ReferenceSplit(text));

    const std::string_view line = text.substr(0, text.find('\0'));
    const bool lineHasQuote = line.find('"') != std::string_view::npos;
    std::size_t bytes = 0;
    bool anySeparatorInside = false;
    for (const std::string& word : words) {
        FUZZ_CHECK(!word.empty());
        FUZZ_CHECK(word.find('"') == std::string::npos);
        FUZZ_CHECK(word.find('\0') == std::string::npos);
        for (const char c : word) {
            if (IsSeparator(static_cast<unsigned char>(c))) anySeparatorInside = true;
        }
        bytes += word.size();
    }
    // A blank or control code can only be part of an argument inside quotes.
    FUZZ_CHECK(!anySeparatorInside || lineHasQuote);
    FUZZ_CHECK(bytes <= line.size());

    // Every argument wrapped in quotes, behind a dummy program name, splits
    // back into the same list; without blanks inside, so does a plain join.
    FUZZ_CHECK(quarrow::SplitCommandLine(Joined(words, true, ' ')) == words);
    if (!anySeparatorInside) {
        FUZZ_CHECK(quarrow::SplitCommandLine(Joined(words, false, '\t')) == words);
    }
    return 0;
}
