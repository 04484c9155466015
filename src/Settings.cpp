/*
 * Turns environment variables into the settings of the run and the options of the file system. A
 * value that is unset or not understood falls back to a default instead of stopping the program.
 * Both reader options are derived from one text by the same parser, so they agree on whether a
 * number was given.
 */
#include "Settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/Threads.h"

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

Settings ReadSettings(const platform::ProcessEnvironment& environment) {
    Settings settings;
    const std::optional<std::string> fit = environment.Environment("QUARROW_FIT");
    const std::string fitValue = fit ? Lower(*fit) : std::string();
    // The nolinks value turns the target fit on as well and only adds the full count of links.
    settings.targetFit = fitValue == "target" || fitValue == "target-nolinks";
    settings.fitEachLinkInFull = fitValue == "target-nolinks";
    settings.diagnostics = IsOn(environment.Environment("QUARROW_DIAGNOSTICS"));
    return settings;
}

platform::FileSystemOptions ReadFileSystemOptions(const platform::ProcessEnvironment& environment) {
    platform::FileSystemOptions options;
    const std::optional<std::string> readers = environment.Environment("QUARROW_READERS");
    // Points into readers, which must stay alive until both parsing calls are done.
    const char* readersText = readers ? readers->c_str() : nullptr;
    options.readers = ReadersFromSetting(readersText, kMostReaders);
    options.readersStartAfter = ReadersStartAfterFromSetting(readersText);
    // Without a number of their own, the readers start at the delay and
    // follow the storage.
    options.readersFollowStorage = options.readersStartAfter != 0;
    options.driveTable = environment.Environment("QUARROW_DRIVES").value_or(std::string());
    options.fileDetails = ReadSettings(environment).targetFit;
    return options;
}

unsigned ReadersFromSetting(const char* setting, unsigned fallback) {
    if (setting == nullptr || *setting == '\0') return fallback;
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(setting, &end, 10);
    // strtoul itself skips blanks and takes a sign, so the first character must be a digit: " 5"
    // and "-1" fall back, as do "12x" and "65". 0 is accepted.
    if (errno != 0 || *end != '\0' || setting[0] < '0' || setting[0] > '9' || value > 64) return fallback;
    return static_cast<unsigned>(value);
}

unsigned ReadersStartAfterFromSetting(const char* setting) {
    constexpr unsigned kNone = 65;  // no number a setting can give
    // "8" parses to 8 and gives no delay; an unset value or "70" comes back as 65 and gives the
    // standard delay.
    return ReadersFromSetting(setting, kNone) == kNone ? kReadersStartAfterMicroseconds : 0;
}

}  // namespace quarrow
