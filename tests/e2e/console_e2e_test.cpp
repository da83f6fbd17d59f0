// --check, --update and --repair of the built launcher on a release folder,
// on the in-process test server and on nginx.

#include <regex>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "tests/e2e/launcher_run.hpp"
#include "tests/e2e/nginx_server.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/scratch_folder.hpp"

namespace mb::e2e {
namespace {

namespace fs = std::filesystem;

class ConsoleModes : public LauncherRunTest {
protected:
    test::ProcessResult launcher(const std::string& feed, const std::string& mode) {
        return run_launcher(MB_LAUNCHER_EXE, {"--feed", feed, "--install", install.string(), mode});
    }

    // A fresh install through --update, then --check, then a damaged file put
    // right by --repair: the whole of what a user does on a new machine.
    void install_check_and_repair(const std::string& feed, const Feed& released) {
        const auto fresh = status_line_for(1000, 1002, 2, fresh_download_bytes(released), true);
        const auto current = status_line_for(1002, 1002, 0, 0, false);

        const auto check = launcher(feed, "--check");
        EXPECT_EQ(check.exit_code, 0);
        EXPECT_EQ(check.out, fresh + "\n");
        EXPECT_EQ(check.err, "");

        const auto update = launcher(feed, "--update");
        EXPECT_EQ(update.exit_code, 0) << update.err;
        EXPECT_EQ(update.err, "");
        auto lines = lines_of(update.out);
        ASSERT_GE(lines.size(), 2U) << update.out;
        EXPECT_EQ(lines.front(), fresh);
        EXPECT_EQ(lines.back(), current);
        // A fresh install is the repair's work: verify, fetch, write.
        expect_job_lines({lines.begin() + 1, lines.end() - 1}, {"verify", "download", "apply"});
        expect_install_holds(install, sample_install());

        const auto again = launcher(feed, "--check");
        EXPECT_EQ(again.exit_code, 0);
        EXPECT_EQ(again.out, current + "\n");

        test::write_file(install / "text/intro.txt", "damaged");
        const auto repair = launcher(feed, "--repair");
        EXPECT_EQ(repair.exit_code, 0) << repair.err;
        EXPECT_EQ(repair.err, "");
        lines = lines_of(repair.out);
        ASSERT_GE(lines.size(), 2U) << repair.out;
        EXPECT_EQ(lines.front(), current);
        EXPECT_EQ(lines.back(), current);
        expect_job_lines({lines.begin() + 1, lines.end() - 1}, {"verify", "download", "apply"}, {"1 files put right"});
        expect_install_holds(install, sample_install());
    }
};

TEST_F(ConsoleModes, FolderFeed) {
    const auto built = test::build_release(release, sample_release(), signer);
    install_check_and_repair(release.string(), built.feed);
}

// The last mode option wins, and the word after --feed is its value even when
// it looks like an option: here a release folder named "--check".
TEST_F(ConsoleModes, ModeAndFeedOptionsAreTakenInTheirOrder) {
    const fs::path odd_release = scratch / "--check";
    const auto built = test::build_release(odd_release, sample_release(), signer);
    const auto fresh = status_line_for(1000, 1002, 2, fresh_download_bytes(built.feed), true);
    const auto run_in_scratch = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), MB_LAUNCHER_EXE);
        test::RunOptions options;
        options.working_dir = scratch.path();
        options.unset_env = {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"};
        return test::run_process(arguments, options);
    };

    const auto check = run_in_scratch({"--install", install.string(), "--update", "--check", "--feed", "--check"});
    EXPECT_EQ(check.exit_code, 0) << check.err;
    EXPECT_EQ(check.out, fresh + "\n");
    EXPECT_TRUE(fs::is_empty(install));

    const auto update = run_in_scratch({"--install", install.string(), "--feed", "--check", "--check", "--update"});
    EXPECT_EQ(update.exit_code, 0) << update.err;
    const auto lines = lines_of(update.out);
    ASSERT_GE(lines.size(), 2U) << update.out;
    EXPECT_EQ(lines.front(), fresh);
    EXPECT_EQ(lines.back(), status_line_for(1002, 1002, 0, 0, false));
    expect_install_holds(install, sample_install());
}

TEST_F(ConsoleModes, InProcessServerWithARetriedPack) {
    const auto built = test::build_release(release, sample_release(), signer);
    test::TestHttpServer server(release);
    server.fail_status("base/files.pack", 503);
    install_check_and_repair(server.base_url(), built.feed);

    std::size_t ranged = 0;
    for (const auto& request : server.requests()) ranged += request.range.has_value();
    EXPECT_GT(ranged, 0U) << "members are fetched by byte range";
}

TEST_F(ConsoleModes, NginxServingByteRanges) {
    if (!NginxServer::available()) GTEST_SKIP() << "nginx is not installed";
    const auto built = test::build_release(release, sample_release(), signer);
    NginxServer nginx(release, scratch / "nginx");
    install_check_and_repair(nginx.base_url(), built.feed);
    EXPECT_GT(nginx.partial_responses(), 0U) << "nginx answered no byte range with 206";
}

TEST_F(ConsoleModes, UpdateAppliesThePatchChainToAnExistingInstall) {
    const auto base_only = test::build_release(scratch / "release-1000", sample_base_only(), signer);
    const auto installed = launcher((scratch / "release-1000").string(), "--update");
    ASSERT_EQ(installed.exit_code, 0) << installed.err;
    EXPECT_EQ(lines_of(installed.out).back(), status_line_for(1000, 1000, 0, 0, false));

    const auto built = test::build_release(release, sample_release(), signer);
    std::uint64_t patch_bytes = 0;
    for (const auto& patch : built.feed.patches) patch_bytes += patch.pack.bytes;

    const auto update = launcher(release.string(), "--update");
    EXPECT_EQ(update.exit_code, 0) << update.err;
    EXPECT_EQ(update.err, "");
    const auto lines = lines_of(update.out);
    ASSERT_GE(lines.size(), 2U) << update.out;
    EXPECT_EQ(lines.front(), status_line_for(1000, 1002, 2, patch_bytes, false));
    EXPECT_EQ(lines.back(), status_line_for(1002, 1002, 0, 0, false));
    // The patch phase: fetch, apply, the check after it; the program files already match.
    expect_job_lines({lines.begin() + 1, lines.end() - 1}, {"download", "apply", "verify"});
    // The archives are never written: the banner's new content is a loose file.
    expect_install_holds(install, sample_install());
}

TEST_F(ConsoleModes, AFailingStatusJobEndsTheUpdateBeforeAnyDownload) {
    test::build_release(release, sample_release(), signer);
    test::write_file(install / "content-version.txt", "1500\r\nsomething else\r\n");

    const auto update = launcher(release.string(), "--update");
    EXPECT_EQ(update.exit_code, 1);
    EXPECT_EQ(update.out, "");
    EXPECT_EQ(update.err, "the live feed has no patch from 1500 (it is at 1002)\n");
    EXPECT_FALSE(fs::exists(install / "patch-cache"));
}

TEST_F(ConsoleModes, AnUnsignedFeedStopsTheSelfUpdateAndTheJob) {
    test::build_release(release, sample_release(), signer);
    test::write_file(release / "feed.json.sig", std::string(64, '\0'));

    const auto check = launcher(release.string(), "--check");
    EXPECT_EQ(check.exit_code, 1);
    EXPECT_EQ(check.out, "");
    EXPECT_EQ(check.err, "feed.json: not signed with the release key\n");

    // --update asks about a newer launcher first, which warns and goes on.
    const auto update = launcher(release.string(), "--update");
    EXPECT_EQ(update.exit_code, 1);
    EXPECT_EQ(update.out, "");
    EXPECT_EQ(update.err,
              "launcher update: feed.json: not signed with the release key\n"
              "feed.json: not signed with the release key\n");
    EXPECT_TRUE(fs::is_empty(install));
}

// OPENSSL_CONF naming a configuration that leaves only the legacy provider, or
// one whose provider module is not installed: guides lead users to both. The
// release is checked as it is everywhere else: signed feeds read as signed,
// digests hold, and a feed not signed is still refused as such.
TEST_F(ConsoleModes, ACryptoConfigurationOfTheSystemChangesNoReleaseCheck) {
    const auto built = test::build_release(release, sample_release(), signer);
    const std::string settings = "openssl_conf = openssl_init\n"
                                 "[openssl_init]\n"
                                 "providers = provider_sect\n"
                                 "[provider_sect]\n";
    const auto legacy_only = scratch.write("legacy-only.cnf", settings + "legacy = legacy_sect\n[legacy_sect]\nactivate = 1\n");
    const auto missing_module = scratch.write("missing-module.cnf", settings + "extra = extra_sect\n[extra_sect]\nmodule = " +
                                                                      (scratch / "no-such-provider.so").string() +
                                                                      "\nactivate = 1\n");
    const auto fresh = status_line_for(1000, 1002, 2, fresh_download_bytes(built.feed), true);
    const auto current = status_line_for(1002, 1002, 0, 0, false);
    for (const auto& configuration : {legacy_only, missing_module}) {
        SCOPED_TRACE(configuration.filename().string());
        fs::remove_all(install);
        fs::create_directories(install);
        test::RunOptions options;
        options.env = {{"OPENSSL_CONF", configuration.string()}};
        const auto run = [&](const std::string& mode) {
            return test::run_process({MB_LAUNCHER_EXE, "--feed", release.string(), "--install", install.string(), mode},
                                     options);
        };

        const auto check = run("--check");
        EXPECT_EQ(check.exit_code, 0) << check.err;
        EXPECT_EQ(check.err, "");
        EXPECT_EQ(check.out, fresh + "\n");
        const auto update = run("--update");
        EXPECT_EQ(update.exit_code, 0) << update.err;
        EXPECT_EQ(update.err, "");
        EXPECT_TRUE(update.out.ends_with(current + "\n")) << update.out;
        expect_install_holds(install, sample_install());

        const auto signature = test::read_file(release / "feed.json.sig");
        test::write_file(release / "feed.json.sig", std::string(64, '\0'));
        const auto unsigned_check = run("--check");
        test::write_file(release / "feed.json.sig", signature);
        EXPECT_EQ(unsigned_check.exit_code, 1);
        EXPECT_EQ(unsigned_check.err, "feed.json: not signed with the release key\n");
    }
}

// What scripts/demo does on a machine without a display: the demo release made
// by its tool, installed with --update, then --check finds nothing to do.
TEST_F(ConsoleModes, DemoReleaseInstallsFromTheConsoleWithNothingLeftToDo) {
    const fs::path tool = fs::path(MB_LAUNCHER_EXE).parent_path() / "make_demo_release";
    ASSERT_TRUE(fs::exists(tool)) << tool;
    const auto made =
        test::run_process({tool.string(), (fs::path(MB_SOURCE_DIR) / "demo").string(), release.string(), MB_LAUNCHER_EXE});
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;

    const auto update = launcher(release.string(), "--update");
    EXPECT_EQ(update.exit_code, 0) << update.err;
    EXPECT_EQ(update.err, "");
    const auto lines = lines_of(update.out);
    ASSERT_GE(lines.size(), 2U) << update.out;
    static const std::regex current(R"(^installed (\d+), latest \1: 0 patches, 0 bytes to download$)");
    EXPECT_TRUE(std::regex_match(lines.back(), current)) << lines.back();
    EXPECT_NE(lines.front().find("(fresh install)"), std::string::npos) << lines.front();

    const auto check = launcher(release.string(), "--check");
    EXPECT_EQ(check.exit_code, 0) << check.err;
    EXPECT_EQ(check.out, lines.back() + "\n");
}

// A program started without a console may have no standard output or error at
// all; the files the update writes then take their numbers first. Many files
// written side by side give the apply stage's lines every chance to meet one,
// so each round must leave every file whole.
TEST_F(ConsoleModes, AnUpdateStartedWithoutStandardStreamsLeavesEveryFileWhole) {
    auto spec = sample_release();
    auto expected = sample_install();
    for (int i = 0; i < 2000; ++i) {
        const std::string path = fmt::format("many/f{}.txt", i);
        std::string content = fmt::format("file {}\n", i);
        content.append(static_cast<std::size_t>(1000 + i % 4000), static_cast<char>('a' + i % 26));
        spec.base->files.push_back({path, content});
        expected[path] = content;
    }
    test::build_release(release, spec, signer);

    for (int round = 0; round < 3; ++round) {
        fs::remove_all(install);
        fs::create_directories(install);
        const auto update = test::run_process({"/bin/sh", "-c", R"(exec "$0" "$@" <&- >&- 2>&-)", MB_LAUNCHER_EXE,
                                               "--feed", release.string(), "--install", install.string(), "--update"});
        ASSERT_EQ(update.exit_code, 0) << "round " << round;
        expect_install_holds(install, expected);
        if (HasFailure()) return;
    }
}

}  // namespace
}  // namespace mb::e2e
