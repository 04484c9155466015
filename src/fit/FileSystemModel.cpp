/*
 * Sums and scales footprints field by field, and turns a tree's totals into the base figures of a
 * copy, which the FAT and NTFS models take first and then raise.
 */
#include "fit/FileSystemModel.h"

namespace quarrow::fit {

Footprint& Footprint::operator+=(const Footprint& more) {
    data = SaturatingSum(data, more.data);
    extra = SaturatingSum(extra, more.extra);
    metadata = SaturatingSum(metadata, more.metadata);
    hashedMetadata = SaturatingSum(hashedMetadata, more.hashedMetadata);
    lateRoom = SaturatingSum(lateRoom, more.lateRoom);
    return *this;
}

Footprint Footprint::Times(std::uint64_t count) const {
    Footprint all;
    all.data = SaturatingProduct(data, count);
    all.extra = SaturatingProduct(extra, count);
    all.metadata = SaturatingProduct(metadata, count);
    all.hashedMetadata = SaturatingProduct(hashedMetadata, count);
    all.lateRoom = SaturatingProduct(lateRoom, count);
    return all;
}

// The Btrfs-only fields are not carried over, and the metadata room stays 0 of 0, so Short() is
// false. An override that raises entryBytes must raise chargedBytes too, since it is summed here.
CopyFigures FileSystemModel::OncePerCopy(const TreeTotals& totals) const {
    CopyFigures figures;
    figures.dataBytes = totals.taken.data;
    figures.entryBytes = totals.taken.extra;
    figures.chargedBytes = SaturatingSum(figures.dataBytes, figures.entryBytes);
    return figures;
}

}  // namespace quarrow::fit
