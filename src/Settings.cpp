#include "Settings.h"

#include <optional>
#include <string>

namespace quarrow {

namespace {

std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool IsOn(const std::optional<std::string>& value) {
    if (!value) return false;
    const std::string text = Lower(*value);
    return text == "1" || text == "on" || text == "yes" || text == "true";
}

}  // namespace

Settings ReadSettings(const platform::Process& process) {
    Settings settings;
    const std::optional<std::string> fit = process.Environment("QUARROW_FIT");
    const std::string fitValue = fit ? Lower(*fit) : std::string();
    settings.targetFit = fitValue == "target" || fitValue == "target-nolinks";
    settings.fitEachLinkInFull = fitValue == "target-nolinks";
    settings.diagnostics = IsOn(process.Environment("QUARROW_DIAGNOSTICS"));
    return settings;
}

}  // namespace quarrow
