// The patch chain: which patches it takes, in which order, and where it stops.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "feed/records.hpp"

namespace mb {
namespace {

// Builds a PatchRef with only its id, base and version set, which are the only fields the chain
// tests look at; every other field keeps its default.
PatchRef patch(std::string id, std::uint32_t base, std::uint32_t version) {
    PatchRef ref;
    ref.id = std::move(id);
    ref.base = ContentVersion{base};
    ref.version = ContentVersion{version};
    return ref;
}

// Sets format 3 and channel "live"; the channel name is what appears in a failure's text, as in
// "the live feed has no patch from 1000".
Feed feed_of(std::uint32_t latest, std::vector<PatchRef> patches) {
    Feed feed;
    feed.format = 3;
    feed.channel = "live";
    feed.latest = ContentVersion{latest};
    feed.patches = std::move(patches);
    return feed;
}

// The ids taken, or the failure's text.
std::string chain_of(const Feed& feed, std::uint32_t from) {
    auto chain = patch_chain(feed, ContentVersion{from});
    // A failure comes back as its display text instead of stopping the test, so each check
    // compares one string whether the chain succeeds or not; a success is printed as the ids in
    // chain order, so an empty chain reads "[]".
    if (!chain) return display_patch_error(chain.error());
    std::string ids;
    for (const PatchRef* ref : *chain) {
        if (!ids.empty()) ids += ",";
        ids += ref->id;
    }
    return "[" + ids + "]";
}

TEST(PatchChain, IsEmptyAtTheLatestVersion) {
    EXPECT_EQ(chain_of(feed_of(1002, {}), 1002), "[]");
    // Starting at the latest version takes nothing, even when the feed lists patches that lead up
    // to it.
    EXPECT_EQ(chain_of(feed_of(1002, {patch("a", 1000, 1001), patch("b", 1001, 1002)}), 1002), "[]");
}

TEST(PatchChain, FollowsTheFeedFromAnyStart) {
    // The patches are listed out of order, so the chain must be found by matching each patch's
    // base to the current version, not by list position.
    const Feed feed = feed_of(1003, {patch("c", 1002, 1003), patch("a", 1000, 1001), patch("b", 1001, 1002)});
    EXPECT_EQ(chain_of(feed, 1000), "[a,b,c]");
    EXPECT_EQ(chain_of(feed, 1001), "[b,c]");
    // The pointers are into the feed itself.
    auto chain = patch_chain(feed, ContentVersion{1002});
    ASSERT_TRUE(chain);
    ASSERT_EQ(chain->size(), 1u);
    // The pointer must equal the address of the patch inside the feed, so the feed has to outlive
    // any chain taken from it.
    EXPECT_EQ((*chain)[0], &feed.patches[0]);
}

TEST(PatchChain, TakesTheEarlierOfTwoPatchesFromOneVersion) {
    // The first patch from 1000 jumps straight to 1002; the later one is never taken.
    const Feed feed = feed_of(1002, {patch("jump", 1000, 1002), patch("step", 1000, 1001), patch("b", 1001, 1002)});
    // "jump" is listed before "step", so from 1000 it is chosen and the chain ends at 1002 in one
    // patch.
    EXPECT_EQ(chain_of(feed, 1000), "[jump]");
    const Feed down = feed_of(1002, {patch("down", 1001, 999), patch("up", 1001, 1002)});
    // "down" is listed first and takes 1001 to 999, where nothing starts, so the chain fails even
    // though "up" would have reached 1002.
    EXPECT_EQ(chain_of(down, 1001), "the live feed has no patch from 999 (it is at 1002)");
}

TEST(PatchChain, NamesTheVersionWhereItBroke) {
    EXPECT_EQ(chain_of(feed_of(1003, {}), 1000), "the live feed has no patch from 1000 (it is at 1003)");
    // After "a" takes 1000 to 1001 there is no patch from 1001, so the error names 1001, not the
    // starting version.
    EXPECT_EQ(chain_of(feed_of(1003, {patch("a", 1000, 1001)}), 1000),
              "the live feed has no patch from 1001 (it is at 1003)");
    Feed beta = feed_of(1003, {patch("a", 1000, 1001)});
    beta.channel = "beta";
    // A start above the latest version, 1005 against 1003, is a plain break at 1005, reported with
    // this feed's own channel name.
    EXPECT_EQ(chain_of(beta, 1005), "the beta feed has no patch from 1005 (it is at 1003)");
}

TEST(PatchChain, StopsALoopAfterUsingEveryPatchOnce) {
    // From 1000, "a" and "b" cycle between 1000 and 1001 and never reach 1002, so the chain stops
    // and reports a loop.
    const Feed loop = feed_of(1002, {patch("a", 1000, 1001), patch("b", 1001, 1000)});
    EXPECT_EQ(chain_of(loop, 1000), "the feed's patches loop");
    const Feed self = feed_of(1001, {patch("same", 1000, 1000)});
    // A patch whose base equals its version never advances, so it counts as a loop.
    EXPECT_EQ(chain_of(self, 1000), "the feed's patches loop");
}

TEST(PatchChain, AllowsAStraightLineThroughEveryPatch) {
    std::vector<PatchRef> patches;
    // Fifty patches each step one version, 1000 to 1001 up to 1049 to 1050.
    for (std::uint32_t v = 1000; v < 1050; ++v) patches.push_back(patch(std::to_string(v), v, v + 1));
    auto chain = patch_chain(feed_of(1050, patches), ContentVersion{1000});
    ASSERT_TRUE(chain);
    // The chain uses all fifty patches, so a chain that takes every patch once must not be
    // reported as a loop.
    EXPECT_EQ(chain->size(), 50u);
    // A chain that passes the latest version on its way is followed as the feed says.
    const Feed overshoot = feed_of(1001, {patch("a", 1000, 1002), patch("b", 1002, 1001)});
    // "a" jumps from 1000 past the latest, 1001, to 1002, and "b" brings it back to 1001; the
    // chain is still accepted.
    EXPECT_EQ(chain_of(overshoot, 1000), "[a,b]");
}

}  // namespace
}  // namespace mb
