// The byte scans over path texts against plain byte loops: every length
// around the widths the scans step by, every place of the difference or of
// the pair, and texts that hold only separators.
#include <gtest/gtest.h>

#include <string>

#include "platform/TextScan.h"

namespace quarrow {
namespace {

std::size_t SharedByBytes(const std::string& a, const std::string& b, std::size_t limit) {
    std::size_t at = 0;
    while (at < limit && a[at] == b[at]) ++at;
    return at;
}

std::size_t PairByBytes(const std::string& text, std::size_t from, char separator) {
    for (std::size_t at = from; at + 1 < text.size(); ++at) {
        if (text[at] == separator && text[at + 1] == separator) return at;
    }
    return std::string::npos;
}

TEST(TextScan, SharedPrefixLengthStopsAtTheFirstDifference) {
    for (std::size_t length = 0; length <= 70; ++length) {
        const std::string a(length, 'x');
        EXPECT_EQ(platform::SharedPrefixLength(a.data(), a.data(), length), length);
        for (std::size_t differs = 0; differs < length; ++differs) {
            std::string b = a;
            b[differs] = 'y';
            SCOPED_TRACE(std::to_string(length) + " bytes, differing at " + std::to_string(differs));
            EXPECT_EQ(platform::SharedPrefixLength(a.data(), b.data(), length), SharedByBytes(a, b, length));
            // A limit short of the difference.
            EXPECT_EQ(platform::SharedPrefixLength(a.data(), b.data(), differs), differs);
        }
    }
}

TEST(TextScan, FindSeparatorPairFindsTheFirstPairFromWhereItStarts) {
    for (std::size_t length = 0; length <= 70; ++length) {
        const std::string plain(length, 'n');
        EXPECT_EQ(platform::FindSeparatorPair(plain.data(), plain.size(), 0, '/'), std::string::npos);
        const std::string slashes(length, '/');
        for (std::size_t from = 0; from <= length; ++from) {
            EXPECT_EQ(platform::FindSeparatorPair(slashes.data(), slashes.size(), from, '/'),
                      PairByBytes(slashes, from, '/'));
        }
        for (std::size_t pair = 0; pair + 1 < length; ++pair) {
            // Lone separators before and after the pair, which must not count.
            std::string text = plain;
            for (std::size_t at = 1; at < length; at += 3) text[at] = '/';
            text[pair] = text[pair + 1] = '\\';
            for (const std::size_t from : {std::size_t{0}, pair, pair + 1}) {
                SCOPED_TRACE(std::to_string(length) + " bytes, pair at " + std::to_string(pair) + ", from " +
                             std::to_string(from));
                EXPECT_EQ(platform::FindSeparatorPair(text.data(), text.size(), from, '\\'),
                          PairByBytes(text, from, '\\'));
                EXPECT_EQ(platform::FindSeparatorPair(text.data(), text.size(), from, '/'),
                          PairByBytes(text, from, '/'));
            }
        }
    }
}

}  // namespace
}  // namespace quarrow
