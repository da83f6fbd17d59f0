// Kills the launcher at hundreds of points of an update or a repair and proves
// that the next --update always brings the install to the newest version with
// every file matching the release, no temporary file and no work folder left.
//
// Kill points are counted in file-system operations, not in time: a small
// preloaded library (shim/fs_op_killer.c) counts every call that changes the
// file system and raises SIGKILL at the chosen one, sometimes after writing
// only half of a write's bytes. The same start state always makes the same
// calls, so a point is reproduced by its number alone. The points are drawn
// from a seed, printed with the count; MB_CRASH_SEED picks another seed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/mounted_drive.hpp"
#include "tests/reliability/reliability_support.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/scratch_folder.hpp"

namespace mb::test::reliability {
namespace {

constexpr std::uint64_t default_seed = 20261213;

std::uint64_t crash_seed() {
    if (const char* text = std::getenv("MB_CRASH_SEED")) return std::strtoull(text, nullptr, 10);
    return default_seed;
}

struct KillPoint {
    std::uint64_t op = 0;
    bool torn = false;                  // die half-way through a write
    std::uint64_t second_kill = 0;      // also kill the first recovery run there (0: no)
};

// `wanted` distinct operation numbers out of 1..total (all of them when there
// are fewer), each with its own choice of a torn write and a second kill.
std::vector<KillPoint> choose_points(std::uint64_t seed, std::uint64_t total, std::size_t wanted) {
    std::mt19937_64 random(seed);
    std::set<std::uint64_t> ops;
    if (total <= wanted) {
        for (std::uint64_t op = 1; op <= total; ++op) ops.insert(op);
    } else {
        std::uniform_int_distribution<std::uint64_t> pick(1, total);
        while (ops.size() < wanted) ops.insert(pick(random));
    }
    std::vector<KillPoint> points;
    std::uniform_int_distribution<std::uint64_t> later(1, total);
    for (const std::uint64_t op : ops) {
        KillPoint point{op, random() % 2 == 0, 0};
        if (random() % 4 == 0) point.second_kill = later(random);
        points.push_back(point);
    }
    return points;
}

RunOptions shim(std::map<std::string, std::string> env) {
    env["LD_PRELOAD"] = MB_FS_OP_KILLER;
    return RunOptions{{}, std::move(env), {}};
}

// Fingerprint of a folder tree: names, sizes and digests.
std::string tree_digest(const fs::path& root) {
    std::string all;
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) all += fs::relative(file, root).string() + ":" + sha256_of(read_file(file)) + "\n";
    return sha256_of(all);
}

class CrashConsistency : public ::testing::Test {
protected:
    void SetUp() override { publish(game_release()); }

    void publish(const ReleaseSpec& spec) {
        fs::remove_all(scratch_ / "release");
        spec_ = spec;
        build_release(scratch_ / "release", spec_, launcher_signer());
        expected_ = expected_install(spec_);
        latest_ = spec_.patches.back().version;
        release_digest_ = tree_digest(scratch_ / "release");
    }

    // The feed the launcher is given: the release folder, or a server's URL.
    std::string release() const { return server_ ? server_->base_url() : (scratch_ / "release").string(); }
    fs::path install() const { return install_root_ / "install"; }

    // Kills `mode` at each point from the start state in `start`, then
    // finishes with --update; returns the points that did not end right.
    void sweep(const std::string& name, const fs::path& start, const std::string& mode, std::size_t wanted,
               std::uint64_t seed) {
        copy_tree(start, install());
        const fs::path count_file = scratch_ / "op-count";
        const auto counted = run_launcher(release(), install(), {mode}, shim({{"MB_OP_COUNT_FILE", count_file.string()}}));
        ASSERT_EQ(counted.exit_code, 0) << counted.err;
        ASSERT_EQ(install_problems(install(), expected_, kept_), "");
        const std::uint64_t total = std::stoull(read_file(count_file));
        ASSERT_GT(total, 0u);

        const auto points = choose_points(seed, total, wanted);
        std::cout << fmt::format("[ crash    ] {} {}: seed {}, {} kill points among {} file-system operations\n", name,
                                 mode, seed, points.size(), total)
                  << std::flush;
        RecordProperty(name + "_seed", std::to_string(seed));
        RecordProperty(name + "_points", std::to_string(points.size()));
        RecordProperty(name + "_operations", std::to_string(total));

        std::vector<std::string> faults;
        for (const KillPoint& point : points) {
            const std::string where = fmt::format("{} {} killed at operation {}{}{}", name, mode, point.op,
                                                  point.torn ? " (torn write)" : "",
                                                  point.second_kill ? fmt::format(", then at {}", point.second_kill) : "");
            copy_tree(start, install());
            std::map<std::string, std::string> env{{"MB_KILL_AT_OP", std::to_string(point.op)}};
            if (point.torn) env["MB_KILL_TORN"] = "1";
            const auto killed = run_launcher(release(), install(), {mode}, shim(env));
            if (killed.exit_code != -1) {
                faults.push_back(where + ": the run was not killed (exit " + std::to_string(killed.exit_code) + ")");
                continue;
            }
            if (point.second_kill)
                run_launcher(release(), install(), {"--update"},
                             shim({{"MB_KILL_AT_OP", std::to_string(point.second_kill)}}));

            const auto finished = run_launcher(release(), install(), {"--update"});
            if (finished.exit_code != 0) {
                faults.push_back(where + ": --update ended with " + std::to_string(finished.exit_code) + ": " +
                                 finished.err);
                continue;
            }
            if (const std::string problems = install_problems(install(), expected_, kept_); !problems.empty()) {
                faults.push_back(where + ": after --update:\n" + problems);
                continue;
            }
            // The run ends with the status job's line, the one --check prints;
            // every fourth point asks --check itself as well.
            if (!finished.out.ends_with(up_to_date_line(latest_))) {
                faults.push_back(where + ": --update ends with " + finished.out);
                continue;
            }
            if (point.op % 4 == 0) {
                const auto checked = run_launcher(release(), install(), {"--check"});
                if (checked.exit_code != 0 || checked.out != up_to_date_line(latest_))
                    faults.push_back(where + ": --check says " + checked.out + checked.err);
            }
        }
        EXPECT_EQ(tree_digest(scratch_ / "release"), release_digest_) << "the release folder was changed";
        for (const auto& entry : fs::directory_iterator(scratch_.path())) {
            const std::string leaf = entry.path().filename().string();
            EXPECT_TRUE(leaf == "release" || leaf == "install" || leaf == "op-count" || leaf.starts_with("start") ||
                        leaf == "drive")
                << "something was written outside the install: " << leaf;
        }
        std::string report;
        for (std::size_t i = 0; i < faults.size() && i < 20; ++i) report += faults[i] + "\n";
        EXPECT_TRUE(faults.empty()) << faults.size() << " of " << points.size() << " kill points failed (seed " << seed
                                    << "):\n"
                                    << report;
    }

    ScratchFolder scratch_;
    // Where the install lies: beside the release, or on a drive of its own.
    fs::path install_root_ = scratch_.path();
    ReleaseSpec spec_;
    ExpectedInstall expected_;
    std::uint32_t latest_ = 0;
    std::string release_digest_;
    // Files of the user's in the start states, by path: their digests.
    std::map<std::string, std::string> kept_;
    std::unique_ptr<TestHttpServer> server_;
};

// An install at the base version brought up by the patch chain, its packs
// fetched partly whole and partly by range.
TEST_F(CrashConsistency, UpdateOfAPatchChainSurvivesAKillAnywhere) {
    const fs::path start = scratch_ / "start-base";
    install_base(start, spec_);
    sweep("base", start, "--update", 140, crash_seed());
}

// The same over plain http from this machine: members come by byte range
// and whole packs through the HTTP client.
TEST_F(CrashConsistency, UpdateFromAServerSurvivesAKillAnywhere) {
    server_ = std::make_unique<TestHttpServer>(scratch_ / "release");
    const fs::path start = scratch_ / "start-base";
    install_base(start, spec_);
    sweep("web", start, "--update", 60, crash_seed() + 4);
}

// The same install put right by a repair, which rewrites every file.
TEST_F(CrashConsistency, RepairSurvivesAKillAnywhere) {
    const fs::path start = scratch_ / "start-base";
    install_base(start, spec_);
    sweep("base", start, "--repair", 60, crash_seed() + 1);
}

// An empty folder installed from nothing; the first run may die before the
// version file or the archives exist.
TEST_F(CrashConsistency, FreshInstallSurvivesAKillAnywhere) {
    const fs::path start = scratch_ / "start-empty";
    fs::create_directories(start);
    sweep("fresh", start, "--update", 60, crash_seed() + 2);
}

// Patches that only add files apply over anything that lacks those files, so
// a fresh install cut off after its archives were written must not pass for
// an existing install whose missing base files nothing brings back.
TEST_F(CrashConsistency, FreshInstallWithAddOnlyPatchesSurvivesAKillAnywhere) {
    ReleaseSpec spec = game_release();
    spec.patches = {PatchSpec{"p1001", 1000, 1001, {new_file("Sounds\\New.ogg", patterned_content(9000, 101))}},
                    PatchSpec{"p1002", 1001, 1002, {new_file("zz/late.txt", "added late")}}};
    publish(spec);
    const fs::path start = scratch_ / "start-empty";
    fs::create_directories(start);
    sweep("add-only", start, "--update", 40, crash_seed() + 3);
}

// A release that holds files named like other files' temporaries: writes go
// through the names after those, which a cut-off run leaves where the
// repair's clean-up finds them, in an update, a repair and a fresh install.
TEST_F(CrashConsistency, WritesBesideFilesNamedLikeTemporariesSurviveAKillAnywhere) {
    ReleaseSpec spec = game_release();
    for (const char* path : {"big/world.bin.patch-tmp", "README.txt.patch-tmp", "Data/Map/m03.dds.patch-tmp",
                             "data/map/M07.DDS.PATCH-TMP-1", "content-version.txt.patch-tmp"})
        spec.base->files.push_back({path, std::string("a file of the game: ") + path});
    spec.base->files.push_back({"Data/Map/m07.dds.patch-tmp", "and the name before it"});
    publish(spec);
    const fs::path base = scratch_ / "start-base";
    install_base(base, spec_);
    sweep("named-like-temporaries", base, "--update", 40, crash_seed() + 5);
    sweep("named-like-temporaries", base, "--repair", 30, crash_seed() + 6);
    const fs::path empty = scratch_ / "start-empty";
    fs::create_directories(empty);
    sweep("named-like-temporaries, fresh", empty, "--update", 30, crash_seed() + 7);
}

// Runs cut off while they write beside names the release holds in other
// folders ("Sounds/m03.dds.patch-tmp", a folder "other/world.bin.patch-tmp")
// and beside names of 240 to 255 bytes, which an update patches and adds;
// files of the user's shaped like the temporaries of another folder's files,
// or of the version file, stay through every run.
TEST_F(CrashConsistency, WritesBesideNamesHeldElsewhereAndNearTheLimitSurviveAKillAnywhere) {
    const auto repeated = [](const std::string& piece, std::size_t times) {
        std::string text;
        for (std::size_t i = 0; i < times; ++i) text += piece;
        return text;
    };
    ReleaseSpec spec = game_release();
    const std::string longest = "long/" + repeated("w", 255);
    const std::string cut = "long/" + repeated("\u00e9", 120) + "x";  // 241 bytes
    spec.base->files.push_back({"Sounds/m03.dds.patch-tmp", "named like another folder's temporary"});
    spec.base->files.push_back({"other/world.bin.patch-tmp/readme.txt", "a folder named so"});
    spec.base->files.push_back({longest, "255 bytes"});
    spec.base->files.push_back({cut, "241 bytes"});
    spec.base->files.push_back({"long/" + repeated("i", 120) + "x.patch-tmp", "where its temporary would go first"});
    spec.patches[0].entries.push_back(changed_file(longest, FileKind::Replaced, "255 bytes, patched", "255 bytes"));
    spec.patches[2].entries.push_back(changed_file(cut, FileKind::Merged, patterned_content(7000, 404), "241 bytes"));
    spec.patches[2].entries.push_back(new_file("LONG/" + repeated("z", 246), "246 bytes, new"));
    publish(spec);
    const std::map<std::string, std::string> users = {{"big/m03.dds.patch-tmp", "the user's"},
                                                      {"big/content-version.txt.patch-tmp", "the user's too"},
                                                      {"Data/Map/world.bin.patch-tmp-1", "and this"}};
    for (const auto& [path, content] : users) kept_[path] = sha256_of(content);

    const fs::path base = scratch_ / "start-base";
    install_base(base, spec_);
    for (const auto& [path, content] : users) write_file(base / path, content);
    sweep("held-elsewhere-and-long", base, "--update", 40, crash_seed() + 8);
    sweep("held-elsewhere-and-long", base, "--repair", 20, crash_seed() + 9);
    const fs::path empty = scratch_ / "start-empty";
    for (const auto& [path, content] : users) write_file(empty / path, content);
    sweep("held-elsewhere-and-long, fresh", empty, "--update", 20, crash_seed() + 10);
}

// The chain's first patch writes in folders that its later patches turn into
// files ("t1", "t2/s", a folder it made itself, "u/v"), and beside files whose
// temporaries' names a later patch gives to folders ("b/n.patch-tmp/",
// "c/N.PATCH-TMP/"): whatever a run cut off there leaves, the next run clears
// it before it writes there.
ReleaseSpec release_whose_later_patches_fold_what_earlier_ones_wrote() {
    ReleaseSpec spec = game_release();
    const std::vector<std::string> written = {"t1/n", "t2/s/n", "b/n", "c/n"};
    const auto patched = [&](std::size_t i) { return patterned_content(40'000, 500 + static_cast<int>(i)); };
    PatchSpec& p1 = spec.patches[0];
    for (std::size_t i = 0; i < written.size(); ++i) {
        spec.base->files.push_back({written[i], "base of " + written[i]});
        p1.entries.push_back(changed_file(written[i], FileKind::Replaced, patched(i), "base of " + written[i]));
    }
    p1.entries.push_back(new_file("u/v/w", "made by the first patch"));
    PatchSpec& p2 = spec.patches[1];
    p2.entries.push_back(removed_file("t1/n", patched(0)));
    p2.entries.push_back(new_file("t1", "a folder once"));
    p2.entries.push_back(new_file("b/n.patch-tmp/x", "a folder named like a temporary"));
    PatchSpec& p3 = spec.patches[2];
    p3.entries.push_back(removed_file("T2/S/N", patched(1)));
    p3.entries.push_back(new_file("t2/s", "a folder once, two deep"));
    p3.entries.push_back(removed_file("u/v/w", "made by the first patch"));
    p3.entries.push_back(new_file("u/v", "a folder the first patch made"));
    p3.entries.push_back(new_file("c/N.PATCH-TMP/y", "in other letters"));
    return spec;
}

TEST_F(CrashConsistency, WritesInFoldersThatLaterPatchesFoldSurviveAKillAnywhere) {
    publish(release_whose_later_patches_fold_what_earlier_ones_wrote());
    const fs::path base = scratch_ / "start-base";
    install_base(base, spec_);
    sweep("folds", base, "--update", 60, crash_seed() + 11);
    sweep("folds", base, "--repair", 20, crash_seed() + 12);
}

// The same on a drive that ignores letter case and refuses hard links.
TEST_F(CrashConsistency, WritesInFoldersThatLaterPatchesFoldSurviveAKillAnywhereOnExfat) {
    if (const auto reason = e2e::MountedDrive::cannot_make(e2e::DriveKind::Exfat)) GTEST_SKIP() << *reason;
    const e2e::MountedDrive drive(e2e::DriveKind::Exfat, scratch_ / "drive");
    if (!drive.failure().empty()) GTEST_SKIP() << "no exFAT drive: " << drive.failure();
    install_root_ = drive.root();
    publish(release_whose_later_patches_fold_what_earlier_ones_wrote());
    const fs::path base = scratch_ / "start-base";
    install_base(base, spec_);
    sweep("folds on exFAT", base, "--update", 30, crash_seed() + 13);
}

}  // namespace
}  // namespace mb::test::reliability
