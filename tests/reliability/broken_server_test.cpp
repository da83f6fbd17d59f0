// Servers that fail mid-way: connections cut at random body offsets, storms of
// 503, a body that stalls past the read limit, ranges answered with the whole
// file. A job either ends with the exact release or with the URL and its
// cause; and the next run fetches none of the members already cached and
// still sound.

#include <gtest/gtest.h>

#include <iostream>
#include <random>
#include <set>

#include "brondal-patch/events.hpp"
#include "feed/manifest.hpp"
#include "launcher/repair_job.hpp"
#include "launcher/update_job.hpp"
#include "tests/reliability/reliability_support.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/scratch_folder.hpp"

namespace mb::test::reliability {
namespace {

// "bytes=<first>-<last>" -> Slice.
std::optional<Slice> parse_range(const std::optional<std::string>& header) {
    if (!header || !header->starts_with("bytes=")) return std::nullopt;
    const auto dash = header->find('-');
    const std::uint64_t first = std::stoull(header->substr(6, dash - 6));
    const std::uint64_t last = std::stoull(header->substr(dash + 1));
    return Slice{first, last - first + 1};
}

std::set<std::string> cached_members(const fs::path& install) {
    std::set<std::string> names;
    if (!fs::exists(install / "patch-cache")) return names;
    for (const auto& entry : fs::directory_iterator(install / "patch-cache"))
        if (entry.path().extension() != ".part") names.insert(entry.path().filename().string());
    return names;
}

class BrokenServer : public ::testing::Test {
protected:
    void SetUp() override {
        spec_ = game_release();
        built_ = build_release(scratch_ / "release", spec_, library_signer());
        expected_ = expected_install(spec_);
        server_ = std::make_unique<TestHttpServer>(scratch_ / "release");
        for (const PatchRef& patch : built_.feed.patches) packs_.push_back(patch.pack);
        packs_.push_back(built_.feed.base->pack);
        packs_.push_back(built_.feed.program->pack);
    }

    fs::path install() const { return scratch_ / "install"; }
    JobContext context(HttpAgentSettings settings = {}) const {
        return job_context(install(), web_source(*server_, settings));
    }

    // Every file the release serves, with its size.
    std::vector<std::pair<std::string, std::uint64_t>> served_files() const {
        std::vector<std::pair<std::string, std::uint64_t>> files;
        for (const auto& entry : fs::recursive_directory_iterator(scratch_ / "release"))
            if (entry.is_regular_file())
                files.emplace_back(fs::relative(entry.path(), scratch_ / "release").generic_string(), entry.file_size());
        return files;
    }

    // The members a pack request of the log asked for: one for a range, all
    // of the pack's for a whole download.
    std::set<std::string> members_requested(const RecordedRequest& request) const {
        std::set<std::string> names;
        for (const PackRef& pack : packs_) {
            if (request.name != pack.path) continue;
            const auto table = parse_pack_table(read_file(scratch_ / "release" / pack.table));
            const auto range = parse_range(request.range);
            for (const auto& [name, slice] : *table)
                if (!range || *range == slice) names.insert(name);
        }
        return names;
    }

    // Runs the update again on a sound server: it must finish the install and
    // fetch no member that was cached and still sound.
    void expect_next_run_reuses_the_cache() {
        const std::set<std::string> cached = cached_members(install());
        server_->clear_log();
        auto updated = update_job(context(), silent_notify);
        ASSERT_TRUE(updated) << display_patch_error(updated.error());
        EXPECT_EQ(install_problems(install(), expected_), "");
        for (const RecordedRequest& request : server_->requests()) {
            const auto members = members_requested(request);
            if (members.empty()) continue;
            if (request.range) {
                EXPECT_FALSE(cached.contains(*members.begin())) << "refetched " << request.name << " " << *request.range;
            } else {
                // A whole pack is only worth it when something in it was missing.
                bool missing = false;
                for (const std::string& name : members) missing = missing || !cached.contains(name);
                EXPECT_TRUE(missing) << "refetched all of " << request.name;
            }
        }
    }

    ScratchFolder scratch_;
    ReleaseSpec spec_;
    BuiltRelease built_;
    ExpectedInstall expected_;
    std::unique_ptr<TestHttpServer> server_;
    std::vector<PackRef> packs_;
};

TEST_F(BrokenServer, ConnectionsCutAtRandomOffsetsEndInTheReleaseOrTheUrlsCause) {
    const std::uint64_t seed = 4242;
    std::mt19937_64 random(seed);
    const auto files = served_files();
    int succeeded = 0, failed = 0, cuts = 0;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::remove_all(install());
        install_base(install(), spec_);
        std::set<std::string> hopeless;  // cut on every attempt
        for (const auto& [name, size] : files) {
            if (random() % 5 != 0 || size < 2) continue;
            const std::uint64_t dice = random() % 10;
            const int times = dice < 5 ? 1 : dice < 8 ? 2 : 3;
            server_->cut_after(name, random() % size, times);
            cuts += times;
            if (times == 3) hopeless.insert(name);
        }
        server_->clear_log();
        auto updated = update_job(context(), silent_notify);
        if (updated) {
            ++succeeded;
            EXPECT_EQ(install_problems(install(), expected_), "");
        } else {
            ++failed;
            const std::string error = display_patch_error(updated.error());
            bool named = false;
            for (const std::string& name : hopeless) named = named || error.starts_with(server_->url(name) + ": ");
            EXPECT_TRUE(named) << error;
            // Pending cuts of files the run never reached must not spill into the next one.
            server_ = std::make_unique<TestHttpServer>(scratch_ / "release");
            expect_next_run_reuses_the_cache();
        }
    }
    std::cout << fmt::format("[ faults   ] seed {}: {} connection cuts, {} runs ended whole, {} failed with the URL\n",
                             seed, cuts, succeeded, failed);
}

TEST_F(BrokenServer, A503StormFailsOnlyWhenEveryAttemptMeetsIt) {
    const std::string pack = built_.feed.patches[1].pack.path;
    for (const int storm : {1, 2, 3}) {
        SCOPED_TRACE(std::to_string(storm) + " answers of 503");
        fs::remove_all(install());
        install_base(install(), spec_);
        server_ = std::make_unique<TestHttpServer>(scratch_ / "release");
        server_->fail_status(pack, 503, storm);
        auto updated = update_job(context(), silent_notify);
        EXPECT_EQ(server_->count(pack), static_cast<std::size_t>(std::min(storm + 1, 3)));
        if (storm < 3) {
            ASSERT_TRUE(updated) << display_patch_error(updated.error());
            EXPECT_EQ(install_problems(install(), expected_), "");
        } else {
            ASSERT_FALSE(updated);
            EXPECT_EQ(display_patch_error(updated.error()), server_->url(pack) + ": http status: 503");
            server_ = std::make_unique<TestHttpServer>(scratch_ / "release");
            expect_next_run_reuses_the_cache();
        }
    }
}

TEST_F(BrokenServer, ABodyStalledPastTheReadLimitIsRetriedAndThenFails) {
    // The read limit scaled down from 30 s to 300 ms; the server stalls 2 s (the
    // client looks at its clock at least once a second while idle).
    HttpAgentSettings settings;
    settings.read_timeout = std::chrono::milliseconds(300);
    const std::string pack = built_.feed.patches[1].pack.path;
    for (const int stalls : {1, 3}) {
        SCOPED_TRACE(std::to_string(stalls) + " stalled answers");
        fs::remove_all(install());
        install_base(install(), spec_);
        server_ = std::make_unique<TestHttpServer>(scratch_ / "release");
        server_->slow_body(pack, 4096, std::chrono::milliseconds(2000), stalls);
        auto updated = update_job(context(settings), silent_notify);
        if (stalls < 3) {
            ASSERT_TRUE(updated) << display_patch_error(updated.error());
            EXPECT_EQ(install_problems(install(), expected_), "");
            EXPECT_EQ(server_->count(pack), 2u);
        } else {
            ASSERT_FALSE(updated);
            const std::string error = display_patch_error(updated.error());
            EXPECT_TRUE(error.starts_with(server_->url(pack) + ": ")) << error;
            EXPECT_EQ(server_->count(pack), 3u);
            server_ = std::make_unique<TestHttpServer>(scratch_ / "release");
            expect_next_run_reuses_the_cache();
        }
    }
}

TEST_F(BrokenServer, AnIgnoredRangeEndsTheFetchAtOnce) {
    // An install at the newest version missing a few base files: the repair
    // fetches them by range from the base pack, which is much larger.
    install_base(install(), spec_);
    ASSERT_TRUE(update_job(context(), silent_notify));
    ASSERT_EQ(install_problems(install(), expected_), "");
    const std::vector<std::string> lost = {"Data/Map/m00.dds", "Data/Map/m01.dds", "Data/Map/m02.dds",
                                           "sound/wave1.ogg", "sound/wave2.ogg"};
    for (const std::string& path : lost) fs::remove(install() / path);

    const std::string pack = built_.feed.base->pack.path;
    server_->ignore_range(pack, 1);
    auto broken = repair_job(context(), silent_notify);
    ASSERT_FALSE(broken);
    EXPECT_EQ(display_patch_error(broken.error()), server_->url(pack) + ": the server ignored the byte range");
    EXPECT_EQ(server_->count(pack), 1u);
    for (const std::string& path : lost) EXPECT_FALSE(fs::exists(install() / path));

    server_->clear_log();
    auto fixed = repair_job(context(), silent_notify);
    ASSERT_TRUE(fixed) << display_patch_error(fixed.error());
    EXPECT_EQ(*fixed, lost.size());
    std::size_t ranges = 0;
    for (const RecordedRequest& request : server_->requests()) ranges += request.name == pack && request.range;
    EXPECT_EQ(ranges, lost.size());
    EXPECT_EQ(install_problems(install(), expected_), "");
}

TEST_F(BrokenServer, ADamagedCachedMemberIsFetchedAgain) {
    install_base(install(), spec_);
    // The oldest patch's pack is fetched last, after the others are stored.
    const std::string pack = built_.feed.patches[0].pack.path;
    server_->fail_status(pack, 503, 3);
    ASSERT_FALSE(update_job(context(), silent_notify));
    const auto cached = cached_members(install());
    ASSERT_FALSE(cached.empty());
    // Cut one stored member short and replace another's bytes.
    const fs::path first = install() / "patch-cache" / *cached.begin();
    write_file(first, read_file(first).substr(0, 5));
    const fs::path last = install() / "patch-cache" / *cached.rbegin();
    write_file(last, "not a zstd frame");
    fs::remove(first.string() + ".part");

    server_ = std::make_unique<TestHttpServer>(scratch_ / "release");
    auto updated = update_job(context(), silent_notify);
    ASSERT_TRUE(updated) << display_patch_error(updated.error());
    EXPECT_EQ(install_problems(install(), expected_), "");
}

}  // namespace
}  // namespace mb::test::reliability
