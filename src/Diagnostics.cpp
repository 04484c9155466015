/*
 * Gathers what goes wrong during a walk and turns it into one report on standard error, with a
 * progress line in the meantime when that is a terminal. The walk's callbacks only count and sort:
 * the first directory reported is kept apart as the source, later ones go into lists by kind of
 * trouble, and entries go into lists of their own. The counts behind the progress line are raised
 * by the same callbacks. Finish belongs after the walk, since it reads what they stored and clears
 * none of it; a second call would write the report again.
 */
#include "Diagnostics.h"

#include <cerrno>

namespace quarrow {

namespace {

const char kPrefix[] = "QuarrowCLI: ";

}  // namespace

// Reads the time through clock_, as the parameter has been moved from by then; this relies on
// clock_ being declared before lastShown_. Starting from now keeps a run shorter than kRefresh
// free of any progress line. The StandardError must outlive this object, because the destructor
// may still write to it.
Diagnostics::Diagnostics(platform::StandardError& standardError, Clock clock)
    : stderr_(standardError),
      clock_(std::move(clock)),
      terminal_(standardError.StderrIsTerminal()),
      lastShown_(clock_()) {}

Diagnostics::~Diagnostics() { EraseProgress(); }

void Diagnostics::EraseProgress() {
    // Zero means no progress line is on the screen, so the destructor writes nothing after Finish.
    if (shownWidth_ == 0) return;
    stderr_.WriteStderr("\r" + std::string(shownWidth_, ' ') + "\r");
    shownWidth_ = 0;
}

void Diagnostics::FileCounted(std::uint64_t size) {
    ++files_;
    bytes_ = SaturatingAdd(bytes_, size);
    // Asks the clock at every 256th file only, so that counting a file stays cheap.
    if (terminal_ && (files_ & 0xFF) == 0) Progress();
}

void Diagnostics::DirectoryScanned(const std::string& taken, const platform::WalkStatus& entered,
                                   const platform::WalkStatus& listed) {
    // A directory that was not entered is judged by that failure, and its listing status is
    // ignored.
    const platform::WalkStatus& status = entered ? listed : entered;
    // The count rises for every directory, failed or not, and its old value 0 marks the source.
    if (directories_++ == 0) {
        source_ = Named{taken, status};
        sourceEntered_ = static_cast<bool>(entered);
        sourceListed_ = static_cast<bool>(listed);
    } else if (status.kind == platform::WalkStatus::Kind::kSameDirectory) {
        // Tested before the general failure, so that such a directory lands in one list only.
        same_.Add(Named{taken, status});
    } else if (!status) {
        failed_.Add(Named{taken, status});
    }
    if (terminal_) Progress();
}

// Only a failing entry costs anything here: the walk passes on none other.
void Diagnostics::EntryLeftOut(const std::string& text, int error) {
    Named named{text, platform::WalkStatus::Failed(error)};
    // ENOENT means the name was listed but had disappeared by the lookup.
    if (error == ENOENT) {
        vanished_.Add(std::move(named));
        return;
    }
    unmeasured_.Add(std::move(named));
}

void Diagnostics::FreeSpaceAsked(const std::string& drive, bool answered) {
    if (!answered) unansweredDrives_.push_back(drive);
}

void Diagnostics::Progress() {
    const auto now = clock_();
    // With a line shown at 1000 ms, a call at 1249 ms is dropped and one at 1250 ms writes.
    if (now - lastShown_ < kRefresh) return;
    lastShown_ = now;
    std::string line = std::to_string(directories_) + " directories, " + std::to_string(files_) + " files, " +
                       std::to_string(bytes_) + " bytes so far";
    const std::size_t width = line.size();
    if (width < shownWidth_) line.append(shownWidth_ - width, ' ');
    // Keeps the widest line since the last erasure, so that EraseProgress blanks all of it.
    shownWidth_ = width > shownWidth_ ? width : shownWidth_;
    stderr_.WriteStderr("\r" + line);
}

// ": " and the system's text of the error, where it gave one.
std::string Diagnostics::Cause(const platform::WalkStatus& status) const {
    return status.error != 0 ? ": " + stderr_.ErrorText(status.error) : std::string();
}

// The entries that a listing named but whose size could not be read: those
// that failed with the system's cause, apart from those gone by then.
void Diagnostics::LeftOutEntries(std::string& text) const {
    if (unmeasured_.count > 0) {
        text += kPrefix;
        text += std::to_string(unmeasured_.count) +
                (unmeasured_.count == 1 ? " entry could not be measured and was left out"
                                        : " entries could not be measured and were left out") +
                unmeasured_.Lead();
        // At most kPathsShown names are kept: of 7 entries the count says 7 and five are listed.
        for (const Named& named : unmeasured_.first) text += "  " + named.path + Cause(named.status) + "\n";
    }
    if (vanished_.count > 0) {
        text += kPrefix;
        text += std::to_string(vanished_.count) +
                (vanished_.count == 1 ? " entry was gone between its listing and its measuring and was left out"
                                      : " entries were gone between their listing and their measuring and were left out") +
                vanished_.Lead();
        for (const Named& named : vanished_.first) text += "  " + named.path + "\n";
    }
}

void Diagnostics::Finish(const std::string& refusal) {
    // Goes first, or the report would start on the progress line.
    EraseProgress();
    std::string text;
    if (!sourceEntered_) {
        text += kPrefix;
        text += "the source directory " + source_.path + " could not be entered" + Cause(source_.status) +
                "; it counts as an empty directory\n";
    } else if (!sourceListed_) {
        text += kPrefix;
        text += "the source directory " + source_.path + " could not be read to its end" + Cause(source_.status) +
                "; what was read is counted\n";
    }
    if (failed_.count > 0) {
        text += kPrefix;
        text += std::to_string(failed_.count) + (failed_.count == 1 ? " directory" : " directories") +
                " below the source could not be entered or read and added nothing" + failed_.Lead();
        for (const Named& named : failed_.first) text += "  " + named.path + Cause(named.status) + "\n";
    }
    LeftOutEntries(text);
    if (same_.count > 0) {
        text += kPrefix;
        text += std::to_string(same_.count) + (same_.count == 1 ? " directory was" : " directories were") +
                " counted once and not entered" + same_.Lead();
        for (const Named& named : same_.first) {
            text += "  " + named.path + ": it is the same directory as " + named.status.sameAs + "\n";
        }
    }
    for (const std::string& drive : unansweredDrives_) {
        text += kPrefix;
        text += "the free space of drive " + drive + ": could not be asked; it counts as 0 free bytes\n";
    }
    if (!refusal.empty()) {
        text += kPrefix;
        text += "the tree does not fit: " + refusal + "\n";
    }
    if (readers_ > 0) {
        text += kPrefix;
        text += std::to_string(readers_) + (readers_ == 1 ? " reader thread" : " reader threads") +
                " listed directories ahead of the walk, which listed " + std::to_string(listedByWalk_) + " of " +
                std::to_string(directories_) + " itself\n";
    }
    // One write for the whole report; with nothing to tell, nothing is written.
    if (!text.empty()) stderr_.WriteStderr(text);
}

}  // namespace quarrow
