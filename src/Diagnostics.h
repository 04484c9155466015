// What a person may want to know beside the verdict, on standard error:
// a source that could not be entered, directories that could not be entered
// or read and why, entries listed but left out because they could not be
// looked up and why, directories counted once and not entered because they
// are the same directory as one on their own path, a drive whose free space could not be asked, why a fit test that
// knows the target refused the tree; and, where standard error is a
// terminal, a progress line while the walk goes on; and how many reader
// threads listed directories ahead of the walk, and how many the walk
// listed itself, where the program chose their number and started any.
// Standard output never sees any of it.
#pragma once

#include <chrono>
#include <functional>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Clock.h"
#include "Measurement.h"
#include "platform/Platform.h"
#include "platform/Process.h"

namespace quarrow {

class Diagnostics final : public WalkObserver {
public:
    static constexpr std::size_t kPathsShown = 5;
    static constexpr std::chrono::milliseconds kRefresh{250};

    using Clock = quarrow::Clock;
    explicit Diagnostics(platform::StandardError& standardError, Clock clock = std::chrono::steady_clock::now);
    // A run that ends early leaves no progress line behind either.
    ~Diagnostics();
    Diagnostics(const Diagnostics&) = delete;
    Diagnostics& operator=(const Diagnostics&) = delete;

    void FileCounted(std::uint64_t size) override;
    void DirectoryScanned(const std::string& taken, const platform::WalkStatus& entered,
                          const platform::WalkStatus& listed) override;
    void EntryLeftOut(const std::string& text, int error) override;
    void FreeSpaceAsked(const std::string& drive, bool answered) override;
    void ReadersStarted(std::size_t threads, std::size_t listedByWalk) override {
        readers_ = threads;
        listedByWalk_ = listedByWalk;
    }

    // After the measurement: erases the progress line and writes what went
    // wrong. refusal: why a fit test refused the tree, or empty.
    void Finish(const std::string& refusal);

private:
    void Progress();
    void EraseProgress();

    platform::StandardError& stderr_;
    Clock clock_;
    bool terminal_;
    std::chrono::steady_clock::time_point lastShown_;
    std::size_t shownWidth_ = 0;
    std::int64_t directories_ = 0;
    std::int64_t files_ = 0;
    std::int64_t bytes_ = 0;
    // A directory named in the report, with why it is named.
    struct Named {
        std::string path;
        platform::WalkStatus status;
    };
    std::string Cause(const platform::WalkStatus& status) const;

    bool sourceEntered_ = true;
    bool sourceListed_ = true;
    Named source_;
    // Directories (or entries) of one kind: how many, and the first kPathsShown of them.
    struct NamedDirectories {
        std::int64_t count = 0;
        std::vector<Named> first;

        void Add(Named named) {
            ++count;
            if (first.size() < kPathsShown) first.push_back(std::move(named));
        }
        // What ends the line that counts them, before the names.
        const char* Lead() const { return count > static_cast<std::int64_t>(first.size()) ? "; the first:\n" : ":\n"; }
    };
    NamedDirectories failed_;  // below the source
    NamedDirectories same_;    // counted once and not entered on purpose
    NamedDirectories vanished_;  // entries gone between their listing and their lookup
    NamedDirectories unmeasured_;  // entries whose lookup the system refused
    void LeftOutEntries(std::string& text) const;
    std::vector<std::string> unansweredDrives_;
    std::size_t readers_ = 0;  // reader threads that listed ahead of the walk
    std::size_t listedByWalk_ = 0;  // directories the walk listed without them
};

}  // namespace quarrow
