// The queue of listings asked for ahead of the walk, on one thread: the
// order in which jobs go out, what the walk's taking drops, and the bounds
// on what is asked for and held.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "MemoryFileSystem.h"
#include "readers/ListingQueue.h"

namespace quarrow {
namespace {

using Job = ListingQueue::Job;

class ListingQueueTest : public ::testing::Test {
protected:
    testing::MemoryFileSystem rules_{testing::MemoryFileSystem::Rules::Posix};
    ListingQueue queue_{rules_};

    // A reader's listing of `job` with `bytes` held and `found` subdirectories.
    std::size_t Read(Job& job, std::size_t bytes, std::vector<std::string> found = {}) {
        queue_.Claim(job);
        ListingQueue::Read read;
        read.listing = std::make_unique<platform::PreparedListing>();
        read.bytes = bytes;
        read.found = std::move(found);
        return queue_.HandOver(job, read);
    }
    std::string NextText() {
        Job* next = queue_.Next();
        return next == nullptr ? "(none)" : *next->text;
    }
};

// Jobs go out in the texts' order, each once, whatever the order of asking.
TEST_F(ListingQueueTest, HandsOutJobsInTheWalksOrderOnce) {
    EXPECT_TRUE(queue_.Add("/b", nullptr));
    EXPECT_TRUE(queue_.Add("/a", nullptr));
    EXPECT_TRUE(queue_.Add("/c", nullptr));
    EXPECT_FALSE(queue_.Add("/a", nullptr));
    EXPECT_EQ(queue_.Waiting(), 3u);
    EXPECT_EQ(NextText(), "/a");
    EXPECT_EQ(Read(*queue_.Next(), 100, {"/a/x", "/a/y"}), 2u);
    // The subdirectories found sort before the jobs asked after them.
    EXPECT_EQ(NextText(), "/a/x");
    EXPECT_EQ(queue_.Waiting(), 4u);
}

// Taking a text drops the jobs before it: waiting ones at once, one being
// read once its reader hands it over, with nothing it found.
TEST_F(ListingQueueTest, TakingATextDropsTheJobsBeforeIt) {
    for (const char* text : {"/a", "/b", "/c", "/d"}) queue_.Add(text, nullptr);
    Job& a = *queue_.Next();
    queue_.Claim(a);  // a reader is at "/a"
    Job* c = queue_.Find("/c");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(*c->text, "/c");
    EXPECT_EQ(queue_.Waiting(), 2u);  // "/c" and "/d"; "/b" is gone
    EXPECT_TRUE(a.dropped);
    ListingQueue::Read read;
    read.listing = std::make_unique<platform::PreparedListing>();
    read.found = {"/a/x"};
    EXPECT_EQ(queue_.HandOver(a, read), 0u);
    EXPECT_EQ(a.listing, nullptr);
    EXPECT_EQ(queue_.Find("/bb"), nullptr);  // never asked for
}

// No job goes out while the listings held reach 4 MiB; once the walk has
// taken enough of them to bring the held bytes down to half, there is room
// again.
TEST_F(ListingQueueTest, HoldsNoMoreThanItsBound) {
    for (const char* text : {"/a", "/b", "/c"}) queue_.Add(text, nullptr);
    const std::size_t mebibyte = 1048576;
    Read(*queue_.Next(), 2 * mebibyte);  // "/a", with what its job keeps: a little over 2 MiB
    Read(*queue_.Next(), 2 * mebibyte);  // "/b": over 4 MiB held
    EXPECT_EQ(NextText(), "(none)");
    EXPECT_EQ(queue_.Waiting(), 1u);

    bool room = true;
    Job* a = queue_.Find("/a");
    ASSERT_NE(a, nullptr);
    EXPECT_NE(queue_.Release(*a, room), nullptr);
    EXPECT_FALSE(room);  // a little over 2 MiB: above half the bound
    Job* b = queue_.Find("/b");
    ASSERT_NE(b, nullptr);
    queue_.Release(*b, room);
    EXPECT_TRUE(room);
    EXPECT_EQ(NextText(), "/c");
}

// At most 1024 directories are asked for and not read; the subdirectories
// past that are left to the walk's own asks, and the listing keeps its
// directory for their readers.
TEST_F(ListingQueueTest, AsksForAtMost1024Unread) {
    for (int i = 0; i < 1023; ++i) queue_.Add("/d" + std::to_string(1000 + i), nullptr);
    queue_.Add("/a", nullptr);
    EXPECT_TRUE(queue_.Full());
    Job& a = *queue_.Next();
    queue_.Claim(a);
    ListingQueue::Read read;
    read.listing = std::make_unique<platform::PreparedListing>();
    read.forSubdirectories = std::make_shared<platform::ListingHandle>();
    read.found = {"/a/x", "/a/y"};
    // "/a" counts as unread until it is handed over: no room for either.
    EXPECT_EQ(queue_.HandOver(a, read), 0u);
    EXPECT_EQ(queue_.Waiting(), 1023u);
    EXPECT_FALSE(queue_.Full());
    EXPECT_NE(a.listing->forSubdirectories, nullptr);
}

// Down a chain (one job, one subdirectory found) the walk lists the next
// level itself, from the directory the listing keeps.
TEST_F(ListingQueueTest, LeavesTheNextLevelOfAChainToTheWalk) {
    queue_.Add("/a", nullptr);
    Job& a = *queue_.Next();
    queue_.Claim(a);
    ListingQueue::Read read;
    read.listing = std::make_unique<platform::PreparedListing>();
    read.forSubdirectories = std::make_shared<platform::ListingHandle>();
    read.found = {"/a/b"};
    EXPECT_EQ(queue_.HandOver(a, read), 0u);
    EXPECT_EQ(queue_.Waiting(), 0u);
    EXPECT_NE(a.listing->forSubdirectories, nullptr);
}

}  // namespace
}  // namespace quarrow
