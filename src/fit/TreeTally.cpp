/*
 * Adds up what a walked tree takes on the target, asking a file-system model for the footprint of
 * each part. Entry reports the contents of a directory and DirectoryDone closes it; the model may
 * gather state between the two, so listings must not be interleaved. Cost leaves the sums as they
 * are and charges linked files again where their later names become files of their own.
 */
#include "fit/TreeTally.h"

#include "fit/ModelFor.h"

namespace quarrow::fit {

namespace {

// Both separators end a name: "/a/b//" gives "b", while "/" alone gives an empty name. The view
// points into `path`.
std::string_view LastName(std::string_view path) {
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
    const std::size_t cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

}  // namespace

TreeTally::TreeTally(const platform::VolumeFacts& facts) : model_(ModelFor(facts)) {}

void TreeTally::Entry(const platform::DirectoryEntry& entry) {
    const bool directory = (entry.attributes & platform::kAttrDirectory) != 0;
    if (!model_->CountsEntries()) {
        if (!directory) totals_.taken += model_->File(entry);
        return;
    }
    totals_.taken += model_->EntryInParent(entry.name);
    if (!directory) return File(entry);
    ++totals_.nodes;
    totals_.taken += model_->Directory(entry.name);
}

void TreeTally::File(const platform::DirectoryEntry& entry) {
    if (fileRefusal_.empty()) fileRefusal_ = model_->FileRefusal(entry.size);
    const Footprint file = model_->File(entry);
    if (entry.details.symbolicLink) totals_.symbolicLinks = true;
    if (!FirstName(entry, file)) {
        totals_.taken += model_->LaterName(entry.name);
        return;
    }
    if (!entry.details.symbolicLink && file.data != 0) ++totals_.filesWithData;
    ++totals_.nodes;
    totals_.taken += file;
}

bool TreeTally::FirstName(const platform::DirectoryEntry& entry, const Footprint& file) {
    if (entry.details.links <= 1 || !model_->KeepsLinks()) return true;
    Linked& linked = linked_[{entry.details.device, entry.details.node}];
    linked.links = entry.details.links;
    if (linked.seen++ > 0) return false;
    // Kept from the first name so that Cost can charge the same footprint again for later ones.
    linked.file = file;
    return true;
}

void TreeTally::DirectoryDone(std::string_view path) {
    if (!model_->CountsEntries()) return;
    const std::string_view name = LastName(path);
    totals_.taken += model_->DirectoryDone(name);
    if (directoryRefusal_.empty()) directoryRefusal_ = model_->DirectoryRefusal();
    // Directories below the source were counted by Entry in their parent's listing. The source is
    // in no listing, so its node and entry are added here, once.
    if (first_) SourceDone(name);
    first_ = false;
}

// The source itself: a directory with an entry in the target's directory.
void TreeTally::SourceDone(std::string_view name) {
    ++totals_.nodes;
    totals_.taken += model_->Directory(name);
    totals_.taken += model_->EntryInTarget(name);
}

// The totals with later names of linked files added in full, `laterNodes`
// of them.
CopyFigures TreeTally::Copy(const Footprint& laterNames, std::uint64_t laterNodes) const {
    TreeTotals totals = totals_;
    totals.taken += laterNames;
    totals.nodes += laterNodes;
    return model_->OncePerCopy(totals);
}

// Later names of linked files count in full where a name lies outside the
// tree (the copy cannot keep that link), and all of them for copies that
// keep no links.
TreeCost TreeTally::Cost() const {
    TreeCost cost;
    cost.fileRefusal = fileRefusal_;
    cost.directoryRefusal = directoryRefusal_;
    Footprint outside, every;
    std::uint64_t outsideNodes = 0, everyNodes = 0;
    for (const auto& [id, linked] : linked_) {
        // FirstName raises `seen` as soon as it creates a record, so it is at least 1 and this
        // cannot wrap.
        const std::uint64_t more = linked.seen - 1;
        if (more == 0) continue;
        every += linked.file.Times(more);
        everyNodes += more;
        // With 3 links, meeting all 3 names adds two full files to `every` and none to `outside`;
        // meeting only 2 adds one to each, since the third name was not met in the tree.
        if (linked.seen >= linked.links) continue;
        outside += linked.file.Times(more);
        outsideNodes += more;
    }
    cost.copy = Copy(outside, outsideNodes);
    cost.entries = totals_.nodes + outsideNodes;
    cost.eachLinkCopy = Copy(every, everyNodes);
    cost.eachLinkEntries = totals_.nodes + everyNodes;
    return cost;
}

}  // namespace quarrow::fit
