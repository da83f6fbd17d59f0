/*
 * Tests how the needed compressed members of a release reach the install's patch cache. A pack is
 * either downloaded whole or fetched with one HTTP range request per member, and the tests also
 * cover the progress callback that paces, limits and pauses each downloaded chunk. FetchPacksTest
 * writes pack files into a release folder served by a test HTTP server, then calls fetch_packs
 * with the wanted files and the pack tables. It then checks the server's request log, the events
 * the sink received and what the cache holds. DownloadProgressTest drives download_progress on a
 * fake clock whose sleep moves time forward, so no test waits for real.
 */
#include "launcher/fetch_packs.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "brondal-patch/patch_cache.hpp"
#include "tests/support/compressed_member.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/release_builder.hpp"
#include "tests/support/scratch_folder.hpp"

namespace mb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ScratchFolder;
using test::TestHttpServer;
using Progress = event::Progress;
using StageStarted = event::StageStarted;

using Member = test::CompressedMember;
using test::compressed_member;

std::string random_bytes(std::size_t size, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::string bytes(size, '\0');
    // One draw of the engine fills eight bytes; the last draw copies only what is left, so a size
    // of 10 takes 8 bytes, then 2. The same seed always gives the same bytes.
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t word = random();
        std::memcpy(bytes.data() + i, &word, std::min<std::size_t>(8, size - i));
    }
    return bytes;
}

// A member whose compressed form takes exactly `frame_size` bytes. Random
// content does not compress, so its frame is the content plus a fixed header.
Member member_with_frame_size(std::size_t frame_size, std::uint64_t seed) {
    // Tries each content length from frame_size down and returns the first whose frame has exactly
    // that size; it throws if no length lands on it.
    for (std::size_t n = frame_size; n > 0; --n) {
        Member m = compressed_member(random_bytes(n, seed));
        if (m.frame.size() == frame_size) return m;
    }
    throw std::runtime_error("no content gives that frame size");
}

// A pack file in the release folder: members laid end to end, then filler up
// to `pack_size` bytes when given.
LoadedPack write_pack(const fs::path& release, const std::string& path, const std::vector<Member>& members,
                      std::size_t pack_size = 0) {
    LoadedPack pack;
    std::string bytes;
    for (const Member& m : members) {
        // Each slice starts where the previous frame ended: frames of 250, 10 and 250 bytes get
        // {0,250}, {250,10} and {260,250}.
        pack.table[m.name] = Slice{bytes.size(), m.frame.size()};
        bytes += m.frame;
    }
    // The digest and size below are taken after the filler, so they describe the file as served; a
    // pack_size below the members' total adds nothing.
    if (bytes.size() < pack_size) bytes.resize(pack_size, 'f');
    test::write_file(release / path, bytes);
    pack.pack.path = path;
    pack.pack.sha256 = test::sha256_of(bytes);
    pack.pack.bytes = bytes.size();
    return pack;
}

// The size is the member's uncompressed content size, the same key that cached() looks members up
// by.
ExpectedFile wants(const std::string& path, const Member& m) { return ExpectedFile{path, m.name, m.content.size()}; }

// The Range header that asks for exactly `slice`.
std::string range_of(const Slice& slice) {
    // HTTP ranges are inclusive at both ends: the slice {250, 10} asks for "bytes=250-259".
    return "bytes=" + std::to_string(slice.at) + "-" + std::to_string(slice.at + slice.len - 1);
}

class FetchPacksTest : public ::testing::Test {
protected:
    ScratchFolder scratch;
    fs::path release = scratch / "release";
    fs::path install = scratch / "install";
    // The comma makes the release folder before the server that serves it is built; members are
    // initialized in declaration order, so release is already set here.
    TestHttpServer server{(fs::create_directories(scratch / "release"), release)};
    // A fresh TransferControl per test, which the pause and speed tests change before fetching.
    JobContext context{install, test::web_source(server), std::make_shared<TransferControl>(), {}};

    std::mutex mutex;
    std::vector<WorkerEvent> events;
    // The lock lets a test read events from another thread while a fetch is still running, as the
    // pause test does.
    EventSink sink = [this](WorkerEvent e) {
        const std::lock_guard lock(mutex);
        events.push_back(std::move(e));
    };

    std::vector<WorkerEvent> events_so_far() {
        const std::lock_guard lock(mutex);
        return events;
    }

    Result<void> fetch(const std::vector<ExpectedFile>& needed, const std::vector<LoadedPack>& packs) {
        return fetch_packs(context, needed, packs, sink);
    }

    bool cached(const Member& m) { return cache_lookup(install, m.name, m.content.size()).has_value(); }

    // An entry of nullopt is a request with no Range header, that is, for the whole file.
    std::vector<std::optional<std::string>> ranges_asked() const {
        std::vector<std::optional<std::string>> ranges;
        for (const auto& request : server.requests()) ranges.push_back(request.range);
        return ranges;
    }
};

std::string error_text(const Result<void>& result) {
    // A success becomes "(success)", so comparing it with an expected error message fails with
    // readable text.
    return result ? std::string("(success)") : display_patch_error(result.error());
}

TEST_F(FetchPacksTest, PackWithHalfItsBytesNeededIsDownloadedWhole) {
    // The two frames add up to 500 of the pack's 1000 bytes, exactly half, which is enough to take
    // the whole pack.
    const Member a = member_with_frame_size(250, 1), b = member_with_frame_size(250, 2);
    const Member c = compressed_member("not needed");
    const LoadedPack pack = write_pack(release, "packs/p.pack", {a, c, b}, 1000);

    ASSERT_TRUE(fetch({wants("A.dat", a), wants("b.dat", b)}, {pack}));

    EXPECT_EQ(ranges_asked(), (std::vector<std::optional<std::string>>{std::nullopt}));
    EXPECT_EQ(server.requests().front().name, "packs/p.pack");
    const auto seen = events_so_far();
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), WorkerEvent(StageStarted{Stage::Download}));
    // Progress counts the pack's bytes, 1000, not only the 500 bytes of the needed members.
    EXPECT_EQ(seen[1], WorkerEvent(Progress{0, 1000}));
    EXPECT_EQ(seen.back(), WorkerEvent(Progress{1000, 1000}));
    EXPECT_TRUE(cached(a));
    EXPECT_TRUE(cached(b));
    // Member c came down inside the whole pack, but only needed members are stored.
    EXPECT_FALSE(cached(c));
}

TEST_F(FetchPacksTest, PackWithLessThanHalfNeededIsFetchedByOneRangePerMember) {
    // 250 + 249 = 499 bytes, just under half of 1000, so each member is asked for by its own range
    // and the progress total is 499.
    const Member a = member_with_frame_size(250, 1), b = member_with_frame_size(249, 2);
    const Member c = compressed_member("not needed");
    const LoadedPack pack = write_pack(release, "packs/p.pack", {a, c, b}, 1000);

    ASSERT_TRUE(fetch({wants("b.dat", b), wants("a.dat", a)}, {pack}));

    // In the order first needed, neighbours not merged.
    EXPECT_EQ(ranges_asked(), (std::vector<std::optional<std::string>>{range_of(pack.table.at(b.name)),
                                                                        range_of(pack.table.at(a.name))}));
    const auto seen = events_so_far();
    EXPECT_EQ(seen[1], WorkerEvent(Progress{0, 499}));
    EXPECT_EQ(seen.back(), WorkerEvent(Progress{499, 499}));
    EXPECT_TRUE(cached(a));
    EXPECT_TRUE(cached(b));
}

TEST_F(FetchPacksTest, NothingToFetchAnnouncesTheStageAndMakesNoRequest) {
    const Member a = compressed_member("already here");
    const LoadedPack pack = write_pack(release, "packs/p.pack", {a});
    // Storing a's frame under its name and content size makes a count as already fetched.
    ASSERT_TRUE(cache_store(install, a.name, a.content.size(), as_bytes(a.frame)));

    // No files at all, a member already in the cache, and a file that is expected to be absent and
    // so names no member: none of them needs a download.
    const std::vector<std::vector<ExpectedFile>> cases = {
        {},
        {wants("a.dat", a)},
        {ExpectedFile{"must-be-absent.dat", std::nullopt, 0}},
    };
    for (const auto& needed : cases) {
        // Cleared on each pass so every case sees only its own events; no other thread is running
        // here.
        events.clear();
        ASSERT_TRUE(fetch(needed, {pack}));
        EXPECT_EQ(events, (std::vector<WorkerEvent>{StageStarted{Stage::Download}, Progress{0, 0}, Progress{0, 0}}));
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(FetchPacksTest, EachMemberIsFetchedOnceFromTheFirstPackThatHoldsIt) {
    const Member shared = compressed_member(random_bytes(3000, 5)), other = compressed_member(random_bytes(3000, 6));
    const Member big = compressed_member(random_bytes(20'000, 7));
    const LoadedPack first = write_pack(release, "packs/first.pack", {big, shared});
    const LoadedPack second = write_pack(release, "packs/second.pack", {shared, other});

    // shared is wanted under two paths but asked for only once, and only from first.pack.
    ASSERT_TRUE(fetch({wants("x/one.dat", shared), wants("y/two.dat", shared), wants("other.dat", other)},
                      {first, second}));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].name, "packs/first.pack");
    EXPECT_EQ(requests[0].range, range_of(first.table.at(shared.name)));  // not the whole of first.pack
    EXPECT_EQ(requests[1].name, "packs/second.pack");
    EXPECT_EQ(requests[1].range, std::nullopt);  // other is more than half of it
    EXPECT_TRUE(cached(shared));
    EXPECT_TRUE(cached(other));
}

TEST_F(FetchPacksTest, DamagedCachedMemberIsFetchedAgainAndReplaced) {
    const Member a = compressed_member(random_bytes(5000, 9)), filler = compressed_member(random_bytes(20'000, 10));
    const LoadedPack pack = write_pack(release, "packs/p.pack", {filler, a});
    const fs::path file = install / "patch-cache" / a.name;
    // Two kinds of damage: the right frame one byte short, and another member's whole frame in its
    // place. Each time the cache file ends up holding a's frame after a single request.
    for (const std::string& damage : {a.frame.substr(0, a.frame.size() - 1), filler.frame}) {
        server.clear_log();
        test::write_file(file, damage);
        ASSERT_TRUE(fetch({wants("a.dat", a)}, {pack}));
        EXPECT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(test::read_file(file), a.frame);
    }
}

TEST_F(FetchPacksTest, MemberThatNoPackHoldsFailsBeforeAnyRequest) {
    const Member a = compressed_member("listed"), missing = compressed_member("listed nowhere");
    const LoadedPack pack = write_pack(release, "packs/p.pack", {a});

    // The name is reported as it was given, backslash included, and the check runs before any
    // download starts.
    EXPECT_EQ(error_text(fetch({wants("a.dat", a), wants("Sub\\Missing.dat", missing)}, {pack})),
              "no pack in the feed holds Sub\\Missing.dat");
    EXPECT_EQ(error_text(fetch({wants("a.dat", a)}, {})), "no pack in the feed holds a.dat");
    EXPECT_TRUE(server.requests().empty());
    // Each failing call announces the download stage and nothing more, with no progress event.
    EXPECT_EQ(events, (std::vector<WorkerEvent>{StageStarted{Stage::Download}, StageStarted{Stage::Download}}));
}

TEST_F(FetchPacksTest, DamagedDownloadsStopTheFetch) {
    struct Case {
        const char* what;
        std::function<void(LoadedPack&, const Member&, const Member&)> damage;
        std::function<std::string(const LoadedPack&, const Member&, const Member&)> message;
        // Whether a's member reaches the cache before b's failure stops the fetch. It does when
        // members are cut out one by one, and it does not when the whole pack's digest fails or
        // the pack is missing.
        bool first_member_stored;
    };
    const Case cases[] = {
        {"whole pack with another digest", [](LoadedPack& p, const Member&, const Member&) { p.pack.sha256[0] ^= 1; },
         [](const LoadedPack& p, const Member&, const Member&) { return "downloaded " + p.pack.path + " is damaged"; },
         false},
        {"member range past the end of the whole pack",
         [](LoadedPack& p, const Member&, const Member& b) { p.table[b.name].len += 1; },
         [](const LoadedPack& p, const Member&, const Member& b) { return p.pack.path + " has no file " + b.name; },
         true},
        {"member range overflowing",
         [](LoadedPack& p, const Member&, const Member& b) { p.table[b.name] = Slice{~std::uint64_t{0} - 2, 8}; },
         [](const LoadedPack& p, const Member&, const Member& b) { return p.pack.path + " has no file " + b.name; },
         true},
        {"member cut at the wrong place",
         [](LoadedPack& p, const Member&, const Member& b) { p.table[b.name].at -= 1; },
         [](const LoadedPack&, const Member&, const Member& b) { return "file " + b.name + " is damaged"; }, true},
        {"member fetched by range that is damaged",
         [](LoadedPack& p, const Member&, const Member& b) {
             // At 1 MiB the two small members are far below half of the pack, so the fetch asks
             // for ranges.
             p.pack.bytes = 1 << 20;  // forces ranges
             p.table[b.name].len -= 1;
         },
         [](const LoadedPack&, const Member&, const Member& b) { return "file " + b.name + " is damaged"; }, true},
        {"pack missing on the server",
         [](LoadedPack& p, const Member&, const Member&) { p.pack.path = "packs/gone.pack"; },
         [this](const LoadedPack& p, const Member&, const Member&) {
             return server.url(p.pack.path) + ": http status: 404";
         },
         false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Member a = compressed_member("first " + std::to_string(n));
        const Member b = compressed_member("second " + std::to_string(n));
        // Every case gets its own pack file and its own contents, so a case does not reuse the
        // previous case's pack or members.
        LoadedPack pack = write_pack(release, "packs/p" + std::to_string(n++) + ".pack", {a, b});
        c.damage(pack, a, b);
        events.clear();

        EXPECT_EQ(error_text(fetch({wants("a.dat", a), wants("b.dat", b)}, {pack})), c.message(pack, a, b));
        EXPECT_EQ(cached(a), c.first_member_stored);
        EXPECT_FALSE(cached(b));
        // A failed member leaves not even a partial file in the cache folder.
        EXPECT_FALSE(fs::exists(install / "patch-cache" / b.name));
    }
}

TEST_F(FetchPacksTest, PausedFetchCountsNoByteUntilThePauseClears) {
    const Member a = compressed_member(random_bytes(300'000, 11));
    const LoadedPack pack = write_pack(release, "packs/p.pack", {a});
    // The pause is set before the fetch starts, so the only progress allowed is the first report
    // of 0 bytes.
    context.control->paused = true;

    Result<void> result;
    // result is captured by reference and is read only after join.
    std::thread fetching([&] { result = fetch({wants("a.dat", a)}, {pack}); });
    std::this_thread::sleep_for(400ms);
    const auto while_paused = events_so_far();
    const bool cached_while_paused = cached(a);
    context.control->paused = false;
    fetching.join();

    EXPECT_EQ(while_paused, (std::vector<WorkerEvent>{StageStarted{Stage::Download}, Progress{0, pack.pack.bytes}}));
    EXPECT_FALSE(cached_while_paused);
    ASSERT_TRUE(result) << error_text(result);
    EXPECT_EQ(events_so_far().back(), WorkerEvent(Progress{pack.pack.bytes, pack.pack.bytes}));
    EXPECT_TRUE(cached(a));
}

TEST_F(FetchPacksTest, SpeedLimitHoldsTheAverageRateOfTheCall) {
    constexpr std::uint64_t mib = 1 << 20;
    const Member a = compressed_member(random_bytes(20 * mib, 12));
    const LoadedPack pack = write_pack(release, "packs/big.pack", {a});
    // 20 MiB under a 10 MiB/s limit; the check below is only a lower bound, with 100 ms of slack.
    context.control->speed_limit = 10 * mib;

    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(fetch({wants("big.dat", a)}, {pack}));
    const auto took = std::chrono::steady_clock::now() - start;

    // 20 MiB at 10 MiB/s: no sooner than about two seconds.
    EXPECT_GE(took, 1900ms);
    EXPECT_TRUE(cached(a));
}

// --- The chunk callback on a clock of its own -----------------------------

class DownloadProgressTest : public ::testing::Test {
protected:
    using Clock = std::chrono::steady_clock;
    // The paths and source are never used here; only the TransferControl matters to
    // download_progress.
    JobContext job{"unused", ReleaseSource{location::Folder{"unused"}}, std::make_shared<TransferControl>(), {}};
    std::vector<WorkerEvent> events;
    EventSink sink = [this](WorkerEvent e) { events.push_back(std::move(e)); };
    // Starting an hour past the epoch leaves room for the test to move the clock back 10 s.
    Clock::time_point now = Clock::time_point{} + 1h;
    std::vector<std::chrono::nanoseconds> sleeps;
    std::function<void()> on_sleep = [] {};
    DownloadContext context{.job_context = job, .sink = sink, .total = 1000};

    void SetUp() override {
        context.start = context.last_report = now;
        // The fake sleep records each pause, moves now forward by it, then runs on_sleep so a test
        // can act between sleeps.
        context.clock = DownloadClock{
            .now = [this] { return now; },
            .sleep_for =
                [this](std::chrono::nanoseconds pause) {
                    sleeps.push_back(pause);
                    now += pause;
                    on_sleep();
                },
        };
    }
};

TEST_F(DownloadProgressTest, ProgressIsPacedAndHeldAtTheTotal) {
    download_progress(context, 100);  // no time has passed
    now += 49ms;
    // After 49 ms nothing is reported; at 50 ms the three chunks of 100 bytes show up as one
    // report of 300.
    download_progress(context, 100);
    EXPECT_TRUE(events.empty());

    now += 1ms;
    download_progress(context, 100);
    EXPECT_EQ(events, (std::vector<WorkerEvent>{Progress{300, 1000}}));

    // A clock that reads earlier counts as no time.
    now -= 10s;
    download_progress(context, 100);
    EXPECT_EQ(events.size(), 1u);

    // More than the total (a pack larger than the feed said) shows the total.
    now += 20s;
    download_progress(context, 5000);
    // done keeps counting (100 × 4 + 5000 = 5400 bytes), but the report is capped at the total.
    EXPECT_EQ(events.back(), WorkerEvent(Progress{1000, 1000}));
    EXPECT_EQ(context.done, 5400u);
    EXPECT_TRUE(sleeps.empty());
}

TEST_F(DownloadProgressTest, SpeedLimitSleepsOnceForTheTimeTheAverageNeeds) {
    constexpr std::uint64_t mib = 1 << 20;
    job.control->speed_limit = 10 * mib;
    context.total = 40 * mib;

    now += 1s;
    // 20 MiB at 10 MiB/s needs 2 s from the start. Only 1 s has passed, so the call sleeps the
    // missing 1 s.
    download_progress(context, 20 * mib);  // 20 MiB after 1 s: 1 s early
    ASSERT_EQ(sleeps.size(), 1u);
    EXPECT_EQ(sleeps[0], 1s);

    now += 3s;  // already slower than the limit
    // By now 5 s have passed for 21 MiB, which needs only 2.1 s, so there is no sleep.
    download_progress(context, mib);
    EXPECT_EQ(sleeps.size(), 1u);

    job.control->speed_limit = 0;
    // A limit of 0 means no limit, however many bytes come in.
    download_progress(context, 100 * mib);
    EXPECT_EQ(sleeps.size(), 1u);
}

TEST_F(DownloadProgressTest, PauseHoldsTheChunkUntilItClears) {
    job.control->paused = true;
    // done must still be 0 during each sleep; the third sleep clears the pause, so the chunk is
    // counted only after 300 ms.
    on_sleep = [this] {
        EXPECT_EQ(context.done, 0u);
        if (sleeps.size() == 3) job.control->paused = false;
    };
    download_progress(context, 400);

    EXPECT_EQ(sleeps, (std::vector<std::chrono::nanoseconds>{100ms, 100ms, 100ms}));
    EXPECT_EQ(context.done, 400u);
    // 300 ms have gone by, so the first chunk after the pause reports at once.
    EXPECT_EQ(events, (std::vector<WorkerEvent>{Progress{400, 1000}}));
}

TEST(FetchPlanTest, WholePackRuleAndItsSums) {
    // The pack is taken whole when the needed bytes are at least half of it: 500 of 1000 and 501
    // of 1001 are, while 500 of 1001 is not. An empty pack counts as whole.
    EXPECT_TRUE(fetch_whole_pack(500, 1000));
    EXPECT_FALSE(fetch_whole_pack(499, 1000));
    EXPECT_TRUE(fetch_whole_pack(501, 1001));
    EXPECT_FALSE(fetch_whole_pack(500, 1001));
    EXPECT_TRUE(fetch_whole_pack(0, 0));
    const std::uint64_t top = ~std::uint64_t{0};
    // Near the top of the range the rule still splits exactly at half without overflowing.
    EXPECT_TRUE(fetch_whole_pack(top / 2 + 1, top));
    EXPECT_FALSE(fetch_whole_pack(top / 2, top));

    LoadedPack pack;
    pack.table = {{"a", Slice{0, top}}, {"b", Slice{0, 10}}};
    const FetchPlan plan = {{{"a", 1}, {"b", 1}}};
    // top + 10 would wrap around to 9.
    EXPECT_EQ(sum_file_bytes(plan, std::span(&pack, 1), 0), top);  // saturates
}

}  // namespace
}  // namespace mb
