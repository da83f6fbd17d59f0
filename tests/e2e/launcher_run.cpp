/*
 * Helpers the end-to-end tests share. They load the demo signing key, run the built launcher as a
 * terminal user would with proxy variables cleared, describe a sample release and the install it
 * should leave, and check the launcher's output lines and the install folder afterwards.
 * sample_base_only describes the base, program and launcher entries; sample_release adds two
 * chained patches on top, 1000 to 1001 and 1001 to 1002; sample_install lists what the install
 * holds once both are applied. The two archives are built once at static initialisation and used
 * by both the release and the expected install, so both hold the same bytes.
 */
#include "tests/e2e/launcher_run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include <fmt/format.h>

#include "launcher/release_key.hpp"
#include "tests/support/wdf_writer.hpp"

namespace mb::e2e {

namespace fs = std::filesystem;

test::TestSigner release_signer() {
    // The seed comes from the source tree's demo folder, so the tests sign with the key a default
    // build trusts.
    return test::TestSigner::from_seed_hex(test::read_file(fs::path(MB_SOURCE_DIR) / "demo/release-seed.hex"));
}

// Compares only public keys. A build with a key of its own fails this check, and LauncherRunTest
// then skips.
bool launcher_trusts(const test::TestSigner& signer) { return signer.public_key() == release_public_key(); }

test::ProcessResult run_launcher(const fs::path& executable, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{executable.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // No working folder is passed, so the default empty path applies: the run uses the test's own
    // folder.
    return run_launcher_command(argv);
}

test::ProcessResult run_launcher_command(const std::vector<std::string>& argv, const fs::path& working_folder) {
    test::RunOptions options;
    options.working_dir = working_folder;
    // Assigns the list, replacing anything in it; the options are freshly made here, so nothing is
    // lost.
    options.unset_env = {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"};
    return test::run_process(argv, options);
}

// Reads every /proc entry's exe link. Entries that are not processes, or processes whose link
// cannot be read, set ec and are skipped; ec is overwritten on the next read, so one failure skips
// only that entry. Appending "/" keeps a folder "/x/app" from matching a program under "/x/app2".
std::vector<std::string> processes_running_from(const fs::path& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const auto exe = fs::read_symlink(entry.path() / "exe", ec);
        if (!ec && exe.string().starts_with(folder.string() + "/"))
            found.push_back(entry.path().filename().string() + " " + exe.string());
    }
    return found;
}

// Splits on '\n' only, so a '\r' stays in its line. Traces: "a\nb\n" gives {"a","b"}, "a\n\nb"
// gives {"a","","b"}, a last line without '\n' is kept, and empty text gives no lines.
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

namespace {

// banner_v1 is a member of data.wdf in the base; the first patch replaces ui/banner.txt with
// banner_v2, and its expected hash is computed from banner_v1.
const std::string banner_v1 = "MARIVOLT BRONDAL\n";
const std::string banner_v2 = "MARIVOLT BRONDAL - HARBOUR LIGHTS\n";

// Adds the members in the order given and returns the finished archive's bytes.
std::string archive(std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
    test::WdfWriter writer;
    for (const auto& [path, content] : members) writer.add(path, content);
    return writer.bytes();
}

const std::string data_wdf = archive({{"ui/banner.txt", banner_v1}, {"maps/forest.map", "tttt.ttt\n"}});
const std::string q7_wdf = archive({{"quests/first-light.txt", "Bring oil to the keeper.\n"}});

}  // namespace

test::ReleaseSpec release_with_launcher(std::string version, std::string executable) {
    auto spec = sample_release();
    spec.launcher->version = std::move(version);
    spec.launcher->files = {{"MarivoltBrondal", std::move(executable)}};
    // The launcher is large; the fastest level keeps these runs short.
    spec.zstd_level = 1;
    return spec;
}

test::ReleaseSpec sample_base_only() {
    test::ReleaseSpec spec;
    test::BaseSpec base;
    base.files = {
        {"data.wdf", data_wdf},
        {"q7.wdf", q7_wdf},
        {"maps/harbour.map", "harbour in summer\n"},
        {"text/intro.txt", "The lighthouse is dark.\n"},
        {"text/readme.txt", "content 1000\n"},
        {"ini/gamesetup.ini", "[display]\nwidth=1280\n"},
    };
    spec.base = base;
    test::BuildSpec program;
    program.files = {{"PlayMarivolt.exe", "#!/bin/sh\necho playing\n"}};
    spec.program = program;
    test::BuildSpec launcher;
    launcher.version = "1.0.0";
    // The launcher entry is version 1.0.0 with placeholder content, not an executable.
    launcher.files = {{"MarivoltBrondal", "a launcher no newer than the running one"}};
    spec.launcher = launcher;
    return spec;
}

test::ReleaseSpec sample_release() {
    auto spec = sample_base_only();
    using test::sha256_of;
    // Each patch lists its name, the version it starts from, the version it makes, and its files.
    // A file given only path and content is new. Replaced, Merged and Removed files carry the
    // sha256 of the content the file holds before that patch; text/intro.txt, for example, expects
    // the base's "The lighthouse is dark.\n".
    spec.patches = {
        {"1001-harbour-lights",
         1000,
         1001,
         {
             {"maps/lighthouse.map", "lighthouse\n"},
             {"text/intro.txt", "The lighthouse burns.\n", FileKind::Replaced, sha256_of("The lighthouse is dark.\n")},
             {"ui/banner.txt", banner_v2, FileKind::Replaced, sha256_of(banner_v1)},
             {"text/readme.txt", "", FileKind::Removed, sha256_of("content 1000\n")},
         }},
        {"1002-winter-fair",
         1001,
         1002,
         {
             {"maps/harbour.map", "harbour in winter\n", FileKind::Merged, sha256_of("harbour in summer\n")},
             {"text/fair.txt", "The winter fair opens.\n"},
         }},
    };
    return spec;
}

// readme.txt is nullopt because the first patch removes it, and harbour.map holds the second
// patch's winter text. content-version.txt holds two CRLF-ended lines: the final version and the
// last patch's name.
std::map<std::string, std::optional<std::string>> sample_install() {
    return {
        {"data.wdf", data_wdf},
        {"q7.wdf", q7_wdf},
        {"maps/harbour.map", "harbour in winter\n"},
        {"maps/lighthouse.map", "lighthouse\n"},
        {"text/intro.txt", "The lighthouse burns.\n"},
        {"text/fair.txt", "The winter fair opens.\n"},
        {"text/readme.txt", std::nullopt},
        {"ui/banner.txt", banner_v2},
        {"ini/gamesetup.ini", "[display]\nwidth=1280\n"},
        {"PlayMarivolt.exe", "#!/bin/sh\necho playing\n"},
        {"content-version.txt", "1002\r\n1002-winter-fair\r\n"},
    };
}

// status_line_for(1000, 1002, 2, 4096, false) gives "installed 1000, latest 1002: 2 patches, 4096
// bytes to download"; with fresh true, " (fresh install)" is appended.
std::string status_line_for(std::uint32_t installed, std::uint32_t latest, std::uint64_t patches, std::uint64_t bytes,
                            bool fresh) {
    return fmt::format("installed {}, latest {}: {} patches, {} bytes to download{}", installed, latest, patches,
                       bytes, fresh ? " (fresh install)" : "");
}

std::uint64_t fresh_download_bytes(const Feed& feed) {
    // A feed without a base counts 0 for it. Launcher packs are not counted.
    std::uint64_t bytes = feed.base ? feed.base->pack.bytes : 0;
    for (const auto& patch : feed.patches) bytes += patch.pack.bytes;
    if (feed.program) bytes += feed.program->pack.bytes;
    return bytes;
}

void expect_job_lines(const std::vector<std::string>& lines, const std::vector<std::string>& stages,
                      const std::vector<std::string>& other_lines) {
    // Matches stage lines such as "  1.5s download": optional leading spaces, one decimal digit,
    // then one of the three stage names. Progress lines must start with exactly eight spaces, as
    // in "        50% (5 of 10)".
    static const std::regex stage_line(R"(^ *\d+\.\ds (download|apply|verify)$)");
    static const std::regex progress_line(R"(^        (\d+)% \((\d+) of (\d+)\)$)");
    std::vector<std::string> seen_stages;
    // Progress lines before any stage line are collected into the first group, so they face the
    // same rules as the rest.
    std::vector<std::vector<std::uint64_t>> percents(1);  // [0]: before the first stage
    std::vector<std::string> others;
    for (const auto& line : lines) {
        std::smatch match;
        if (std::regex_match(line, match, stage_line)) {
            seen_stages.push_back(match[1]);
            percents.emplace_back();
        } else if (std::regex_match(line, match, progress_line)) {
            const auto percent = std::stoull(match[1]);
            // Integer division means the printed percent must be the floor: 1 of 3 must print 33.
            EXPECT_EQ(percent, std::stoull(match[2]) * 100 / std::stoull(match[3])) << line;
            percents.back().push_back(percent);
        } else {
            others.push_back(line);
        }
    }
    EXPECT_EQ(seen_stages, stages);
    EXPECT_EQ(others, other_lines);
    for (const auto& stage : percents) {
        EXPECT_LE(stage.size(), 10U);
        // Sorted with no two adjacent values equal means strictly rising, so a repeated percent
        // fails the check.
        EXPECT_TRUE(std::ranges::is_sorted(stage) && std::ranges::adjacent_find(stage) == stage.end());
        if (!stage.empty()) {
            EXPECT_GT(stage.front(), 0U);
            EXPECT_EQ(stage.back(), 100U);
        }
    }
}

void expect_install_holds(const fs::path& install, const std::map<std::string, std::optional<std::string>>& expected) {
    for (const auto& [path, content] : expected) {
        if (content) {
            // ASSERT ends the check at the first missing file, since reading it would fail anyway.
            ASSERT_TRUE(fs::is_regular_file(install / path)) << path;
            EXPECT_EQ(test::read_file(install / path), *content) << path;
        } else {
            EXPECT_FALSE(fs::exists(install / path)) << path;
        }
    }
    // The launcher's work folders and any ".patch-tmp" file left anywhere in the install count as
    // unfinished work.
    EXPECT_FALSE(fs::exists(install / "patch-cache"));
    EXPECT_FALSE(fs::exists(install / "patch-backup"));
    for (const auto& entry : fs::recursive_directory_iterator(install))
        EXPECT_FALSE(entry.path().filename().string().ends_with(".patch-tmp")) << entry.path();
}

}  // namespace mb::e2e
