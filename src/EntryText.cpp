/*
 * Puts texts in entry form, either whole in one call or through a builder that keeps a directory's
 * finished prefix and adds names to it. Begin has to come before Prefix and With, since both cut
 * text_ back to the length it sets. A name that needs the whole text collapsed is built in
 * scratch_, which leaves the prefix in text_ as it was.
 */
#include "EntryText.h"

#include <cstring>

#include "platform/TextScan.h"

namespace quarrow {

namespace {

// Collapses the first pair in place; returns where it was, or npos.
std::size_t CollapseFirstPair(std::string& text, char separator, bool networkPaths) {
    // With network paths "//a//b" is searched from 2 and becomes "//a/b"; without them it becomes
    // "/a//b".
    const bool network = networkPaths && text.size() >= 2 && text[0] == separator && text[1] == separator;
    const std::size_t pair = platform::FindSeparatorPair(text.data(), text.size(), network ? 2 : 0, separator);
    if (pair != std::string::npos) text.erase(pair, 1);
    return pair;
}

void ToEntryForm(std::string& text, const platform::PathRules& rules) {
    CollapseFirstPair(text, rules.Separator(), rules.HasNetworkPaths());
    rules.UpperCase(text, 0);
}

}  // namespace

bool CollapseFirstSeparatorPair(std::string& text, char separator, bool networkPaths) {
    return CollapseFirstPair(text, separator, networkPaths) != std::string::npos;
}

std::string EntryForm(std::string text, const platform::PathRules& rules) {
    ToEntryForm(text, rules);
    return text;
}

EntryTextBuilder::EntryTextBuilder(const platform::PathRules& rules)
    : rules_(rules), separator_(rules.Separator()), networkPaths_(rules.HasNetworkPaths()) {}

void EntryTextBuilder::Begin(std::string_view directory) {
    // directory_ starts out empty: without begun_, a first Begin with an empty directory would
    // pass as already built.
    if (begun_ && directory == directory_) {
        text_.resize(prefixLength_);
        return;
    }
    begun_ = true;
    directory_.assign(directory.data(), directory.size());
    text_.assign(directory.data(), directory.size());
    text_.push_back(separator_);
    const std::size_t pair = CollapseFirstPair(text_, separator_, networkPaths_);
    // Directory "a/" makes "a//" with the pair at 1: the prefix has a pair, but 1 + 1 < 2 fails,
    // so the directory itself has none.
    pairInPrefix_ = pair != std::string::npos;
    // The added separator can only make a pair with the directory's last character.
    directoryPairAt_ = pairInPrefix_ && pair + 1 < directory.size() ? pair : std::string::npos;
    rules_.UpperCase(text_, 0);
    prefixLength_ = text_.size();
}

const std::string& EntryTextBuilder::Prefix() {
    text_.resize(prefixLength_);
    return text_;
}

const std::string& EntryTextBuilder::With(std::string_view name) {
    if (!pairInPrefix_ && !name.empty() && std::memchr(name.data(), separator_, name.size()) != nullptr) {
        scratch_.assign(directory_.data(), directory_.size());
        scratch_.push_back(separator_);
        scratch_.append(name.data(), name.size());
        ToEntryForm(scratch_, rules_);
        return scratch_;
    }
    text_.resize(prefixLength_);
    text_.append(name.data(), name.size());
    // Starts at the name, as Begin has upper-cased the rest.
    rules_.UpperCase(text_, prefixLength_);
    return text_;
}

}  // namespace quarrow
