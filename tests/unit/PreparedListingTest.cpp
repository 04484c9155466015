// The packed entries of a listing made ahead: what goes in comes out, in
// order, details included only where they are notable.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/PreparedListing.h"

namespace quarrow {
namespace {

using platform::DirectoryEntry;
using platform::FileDetails;

struct Unpacked {
    std::string name;
    std::uint32_t attributes;
    std::uint64_t size;
    FileDetails details;
};

struct Collect final : platform::EntryVisitor {
    void Visit(const DirectoryEntry& entry) override {
        entries.push_back(Unpacked{std::string(entry.name), entry.attributes, entry.size, entry.details});
    }
    std::vector<Unpacked> entries;
};

TEST(PackedEntries, GiveBackWhatWasAddedInOrder) {
    FileDetails linked;
    linked.links = 3;
    linked.device = 0x1122334455667788ull;
    linked.node = 42;
    FileDetails sparse;
    sparse.sparse = true;
    sparse.symbolicLink = true;
    sparse.dataBytes = 4096;
    sparse.dataRegions = 2;
    sparse.dataAlignment = 512;

    platform::PackedEntries packed;
    packed.Add("plain", 0x20, 0xFFFFFFFFFFull);
    packed.Add("linked", 0, 7, linked);
    packed.Add("", platform::kAttrDirectory, 0);
    packed.Add(std::string("n\0l", 3), 0x80000000u, 1, sparse);
    packed.Add("last", 2, 9);
    // Notable details take their bytes; plain entries none. Each entry's
    // head is 16 bytes (length 4, attributes 4, size 8), its name follows,
    // and the details of the two notable ones take 40 bytes each (device 8,
    // node 8, data bytes 8, links 4, flags 4, regions 4, alignment 4):
    // 5 * 16 + (5 + 6 + 0 + 3 + 4) + 2 * 40 = 178.
    EXPECT_EQ(packed.Size(), 178u);

    Collect collect;
    packed.VisitAll(collect);
    ASSERT_EQ(collect.entries.size(), 5u);
    const Unpacked& plain = collect.entries[0];
    EXPECT_EQ(plain.name, "plain");
    EXPECT_EQ(plain.attributes, 0x20u);
    EXPECT_EQ(plain.size, 0xFFFFFFFFFFull);
    EXPECT_FALSE(plain.details.Notable());

    const Unpacked& hard = collect.entries[1];
    EXPECT_EQ(hard.name, "linked");
    EXPECT_EQ(hard.size, 7u);
    EXPECT_EQ(hard.details.links, 3u);
    EXPECT_EQ(hard.details.device, 0x1122334455667788ull);
    EXPECT_EQ(hard.details.node, 42u);
    EXPECT_FALSE(hard.details.sparse);

    EXPECT_EQ(collect.entries[2].name, "");
    EXPECT_EQ(collect.entries[2].attributes, platform::kAttrDirectory);

    const Unpacked& holes = collect.entries[3];
    EXPECT_EQ(holes.name, std::string("n\0l", 3));
    EXPECT_EQ(holes.attributes, 0x80000000u);  // an attribute with the top bit is no length flag
    EXPECT_TRUE(holes.details.sparse);
    EXPECT_TRUE(holes.details.symbolicLink);
    EXPECT_EQ(holes.details.dataBytes, 4096u);
    EXPECT_EQ(holes.details.dataRegions, 2u);
    EXPECT_EQ(holes.details.dataAlignment, 512u);
    EXPECT_EQ(holes.details.links, 1u);

    EXPECT_EQ(collect.entries[4].name, "last");
    EXPECT_FALSE(collect.entries[4].details.Notable());  // details of the one before do not linger
}

// A reader packs listing after listing in one room of its own: each
// listing gets its own entries only, in bytes of its own, and a room grown
// by a large listing is let go of.
TEST(ListingPacker, PacksEachListingOfAReaderInItsOwnBytes) {
    platform::PackedEntries room;
    const auto entry = [](std::string_view name, std::uint64_t size) {
        platform::DirectoryEntry made;
        made.name = name;
        made.size = size;
        return made;
    };
    platform::PreparedListing first;
    {
        platform::ListingPacker packer(first, 1 << 20, room);
        EXPECT_TRUE(packer.Take(entry("a", 1)));
        EXPECT_TRUE(packer.Take(entry("bb", 2)));
        packer.Finish();
    }
    platform::PreparedListing second;
    {
        platform::ListingPacker packer(second, 1 << 20, room);
        EXPECT_TRUE(packer.Take(entry("ccc", 3)));
        packer.Finish();
    }
    Collect collect;
    first.entries.VisitAll(collect);
    ASSERT_EQ(collect.entries.size(), 2u);
    EXPECT_EQ(collect.entries[1].name, "bb");
    EXPECT_EQ(first.entries.Capacity(), first.entries.Size());
    EXPECT_EQ(first.entries.Size(), 2 * 16u + 3);
    collect.entries.clear();
    second.entries.VisitAll(collect);
    ASSERT_EQ(collect.entries.size(), 1u);
    EXPECT_EQ(collect.entries[0].name, "ccc");
    EXPECT_EQ(collect.entries[0].size, 3u);

    const std::string name(1000, 'n');
    {
        platform::PreparedListing large;
        platform::ListingPacker packer(large, 1 << 20, room);
        for (int i = 0; i < 100 && packer.Take(entry(name, 1)); ++i) {
        }
        EXPECT_GT(room.Capacity(), std::size_t{64} << 10);
    }
    EXPECT_EQ(room.Capacity(), 0u);
}

}  // namespace
}  // namespace quarrow
