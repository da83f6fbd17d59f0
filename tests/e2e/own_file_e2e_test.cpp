// The built launcher finding its own file wherever it lies and however it was
// started: on the file systems users' launchers live on, in folders with any
// byte in their names, started by the system or through the dynamic loader,
// with or without the loader's own options. Each run finds the install beside
// the launcher (no --install), replaces the launcher with the feed's newer
// build and starts that build in its place, the way it was itself started.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <functional>

#include "tests/e2e/launcher_run.hpp"
#include "tests/e2e/mounted_drive.hpp"
#include "tests/support/bundled_launcher.hpp"
#include "tests/support/unprivileged.hpp"
#include "tests/support/virtual_display.hpp"

namespace mb::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ThroughLoaderWithOptions: as a bundle starts a launcher that needs a
// library the system lacks: `ld.so --library-path lib --inhibit-cache
// <launcher>`, from the bundle's folder (the library path is relative to it).
enum class Start { BySystem, ThroughLoader, ThroughLoaderWithOptions };
constexpr Start every_start[] = {Start::BySystem, Start::ThroughLoader, Start::ThroughLoaderWithOptions};

const fs::path system_loader = "/lib64/ld-linux-x86-64.so.2";

class OwnFile : public LauncherRunTest {
protected:
    void SetUp() override {
        LauncherRunTest::SetUp();
        if (IsSkipped()) return;
        if (const auto why_not = test::place_bundle_library(library_folder))
            GTEST_SKIP() << *why_not;
        use_builds(MB_LAUNCHER_EXE);
    }

    // The feed's newer builds of `from`: one that runs as the system starts
    // it, and one that needs the bundle's library. Still launchers that run,
    // yet other bytes than the running ones.
    void use_builds(const fs::path& from) {
        for (const bool bundled : {false, true}) {
            const auto release_folder = release_for(bundled);
            fs::remove_all(release_folder);
            auto& build = newer[bundled];
            build = (bundled ? test::bundled_launcher_bytes(from) : test::read_file(from)) + "\nnewer build";
            const auto built = test::build_release(release_folder, release_with_launcher("1.0.1", build), signer);
            if (!bundled) fresh_status = status_line_for(1000, 1002, 2, fresh_download_bytes(built.feed), true);
        }
    }
    static bool bundled(Start start) { return start == Start::ThroughLoaderWithOptions; }
    fs::path release_for(bool bundled) const { return bundled ? scratch / "release-bundled" : release; }
    fs::path release_for(Start start) const { return release_for(bundled(start)); }
    const std::string& newer_for(Start start) const { return newer[bundled(start)]; }

    // A copy of the launcher `from` at `file`, needing the bundle's library
    // when the bundle starts it; through the loader it need not be allowed to
    // run by itself, as a download is not.
    void place_launcher(const fs::path& file, Start start, const fs::path& from = MB_LAUNCHER_EXE) const {
        fs::create_directories(file.parent_path());
        if (bundled(start))
            test::write_file(file, test::bundled_launcher_bytes(from));
        else
            fs::copy_file(from, file, fs::copy_options::overwrite_existing);
        fs::permissions(file, static_cast<fs::perms>(start == Start::BySystem ? 0755 : 0644));
    }

    // The command that starts `launcher`: itself, or a copy of the loader
    // (kept in the scratch folder beside the bundle's library, never on the
    // drive), run from the scratch folder.
    std::vector<std::string> command(const fs::path& launcher, Start start) {
        if (start == Start::BySystem) return {launcher.string()};
        const auto loader = library_folder / "ld-linux-x86-64.so.2";
        if (!fs::exists(loader)) fs::copy_file(system_loader, loader);
        if (start == Start::ThroughLoader) return {loader.string(), launcher.string()};
        return {loader.string(), "--library-path", "lib", "--inhibit-cache", launcher.string()};
    }

    test::ProcessResult run(const fs::path& launcher, Start start, const std::string& mode,
                            const std::vector<std::string>& more = {}) {
        auto argv = command(launcher, start);
        argv.insert(argv.end(), {"--feed", release_for(start).string(), mode});
        argv.insert(argv.end(), more.begin(), more.end());
        if (!unprivileged) return run_launcher_command(argv, scratch.path());
        return as_nobody([&] { return run_launcher_command(argv, scratch.path()); });
    }

    // Runs `run` as a user without privileges (when the tests run as root).
    static test::ProcessResult as_nobody(const std::function<test::ProcessResult()>& run) {
        const auto said = test::run_unprivileged([&] {
            const auto result = run();
            return std::to_string(result.exit_code) + '\0' + result.out + '\0' + result.err;
        });
        const auto first = said.find('\0');
        const auto second = said.find('\0', first + 1);
        if (first == std::string::npos || second == std::string::npos) return {-1, "", said};
        return {std::stoi(said.substr(0, first)), said.substr(first + 1, second - first - 1), said.substr(second + 1)};
    }

    bool unprivileged = false;

    // `--update` twice and `--check`, none with --install: the first run
    // replaces the launcher and its new build installs the game beside it, the
    // second finds both current, the check reads that install.
    void expect_updates_itself_beside(const fs::path& launcher, Start start) {
        const auto folder = launcher.parent_path();
        const auto& newer = newer_for(start);
        const auto first = run(launcher, start, "--update");
        EXPECT_EQ(first.exit_code, 0) << first.err;
        EXPECT_EQ(first.err, "");
        EXPECT_TRUE(first.out.ends_with(final_status + "\n")) << first.out;
        EXPECT_TRUE(test::read_file(launcher) == newer) << "the launcher was not replaced";
        if (HasFailure()) return;
        expect_install_holds(folder, sample_install());

        const auto second = run(launcher, start, "--update");
        EXPECT_EQ(second.exit_code, 0) << second.err;
        EXPECT_EQ(second.err, "");
        EXPECT_TRUE(second.out.ends_with(final_status + "\n")) << second.out;
        EXPECT_TRUE(test::read_file(launcher) == newer);
        EXPECT_FALSE(fs::exists(launcher.string() + ".old"));
        EXPECT_FALSE(fs::exists(launcher.string() + ".new"));

        const auto check = run(launcher, start, "--check");
        EXPECT_EQ(check.exit_code, 0) << check.err;
        EXPECT_EQ(check.err, "");
        EXPECT_EQ(check.out, final_status + "\n");
    }

    fs::path library_folder = scratch / "lib";
    std::string newer[2];  // [bundled]
    std::string final_status = status_line_for(1002, 1002, 0, 0, false);
    std::string fresh_status;
};

std::string start_name(Start start) {
    switch (start) {
        case Start::BySystem: return "started by the system";
        case Start::ThroughLoader: return "through the loader";
        case Start::ThroughLoaderWithOptions: return "through the loader with --library-path and --inhibit-cache";
    }
    return "";
}

// ---- file systems

class OwnFileOnDrive : public OwnFile, public testing::WithParamInterface<DriveKind> {
protected:
    void SetUp() override {
        OwnFile::SetUp();
        if (IsSkipped()) return;
        if (!fs::exists(system_loader)) GTEST_SKIP() << "no " << system_loader;
        if (const auto reason = MountedDrive::cannot_make(GetParam())) GTEST_SKIP() << *reason;
    }
    void TearDown() override { drive_.reset(); }

    // The launcher placed on a fresh drive of the kind under test, in a
    // folder of its own; on overlayfs it starts in the lower layer, as a
    // system image's files do, and is copied up when it is replaced.
    std::optional<fs::path> launcher_on_drive(Start start, const fs::path& from = MB_LAUNCHER_EXE) {
        drive_.reset();
        const auto place = scratch / fmt::format("drive-{}", static_cast<int>(start));
        const auto in_lower_layer = place / "lower/Games/MarivoltBrondal";
        if (GetParam() == DriveKind::Overlay) place_launcher(in_lower_layer, start, from);
        drive_.emplace(GetParam(), place);
        if (!drive_->failure().empty()) return std::nullopt;
        const auto launcher = drive_->root() / "Games/MarivoltBrondal";
        if (GetParam() != DriveKind::Overlay) place_launcher(launcher, start, from);
        return launcher;
    }

    std::optional<MountedDrive> drive_;
};

TEST_P(OwnFileOnDrive, UpdatesItselfAndFindsItsFolder) {
    for (const Start start : every_start) {
        SCOPED_TRACE(start_name(start));
        const auto launcher = launcher_on_drive(start);
        if (!launcher) GTEST_SKIP() << "no drive: " << drive_->failure();
        expect_updates_itself_beside(*launcher, start);
    }
}

// A window start: the launcher replaces itself, starts the new build without
// waiting and ends with 0; the new build opens its window. The test build's
// probe writes the window's state and closes it as its first check starts.
TEST_P(OwnFileOnDrive, AWindowStartHandsOverToTheNewBuild) {
    const fs::path observed = fs::path(MB_LAUNCHER_EXE).parent_path() / "MarivoltBrondal-observed";
    ASSERT_TRUE(fs::exists(observed)) << observed;
    test::VirtualDisplay display;
    if (!display.available()) GTEST_SKIP() << "no display: " << display.why_not();
    use_builds(observed);
    fs::create_directories(scratch / "home");

    for (const Start start : every_start) {
        SCOPED_TRACE(start_name(start));
        const auto launcher = launcher_on_drive(start, observed);
        if (!launcher) GTEST_SKIP() << "no drive: " << drive_->failure();
        const auto state = scratch / fmt::format("window-state-{}", static_cast<int>(start));
        auto argv = command(*launcher, start);
        argv.insert(argv.end(), {"--feed", release_for(start).string()});
        test::RunOptions options;
        options.working_dir = scratch.path();
        options.env = {{"MB_WINDOW_STATE_FILE", state.string()},
                       {"MB_WINDOW_CLOSE_ON_JOB", "check"},
                       {"HOME", (scratch / "home").string()}};
        const auto first = test::run_process(argv, options);
        EXPECT_EQ(first.exit_code, 0) << first.err;
        EXPECT_EQ(first.err, "");
        EXPECT_TRUE(test::read_file(*launcher) == newer_for(start)) << "the launcher was not replaced";
        if (first.exit_code != 0) continue;

        for (int i = 0; i < 600 && !fs::exists(state); ++i) std::this_thread::sleep_for(100ms);
        EXPECT_TRUE(fs::exists(state)) << "the new build opened no window";
        // The new build ends once its window closed; the drive is unmounted after it.
        auto left = processes_running_from(launcher->parent_path());
        for (int i = 0; i < 600 && !left.empty(); ++i) {
            std::this_thread::sleep_for(100ms);
            left = processes_running_from(launcher->parent_path());
        }
        EXPECT_TRUE(left.empty()) << fmt::format("{}", fmt::join(left, "\n"));
    }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, OwnFileOnDrive,
                         testing::Values(DriveKind::Btrfs, DriveKind::BtrfsSubvolume, DriveKind::Xfs, DriveKind::Tmpfs,
                                         DriveKind::Overlay, DriveKind::Exfat),
                         [](const testing::TestParamInfo<DriveKind>& info) {
                             return std::string(drive_kind_name(info.param));
                         });

// ---- names

// A folder name may hold any byte but '/' and NUL: a line break (which
// /proc/self/maps writes as "\012"), a backslash, bytes that are not UTF-8. A
// file name may end in the mark the system adds to a name whose file is gone.
TEST_F(OwnFile, AnyByteInTheFolderNameIsTheFolder) {
    if (!fs::exists(system_loader)) GTEST_SKIP() << "no " << system_loader;
    const std::vector<std::pair<std::string, std::string>> names{{"Games\nMarivolt", "MarivoltBrondal"},
                                                                 {"Games\\012Marivolt", "MarivoltBrondal"},
                                                                 {"Games\xff\xfe Marivolt", "MarivoltBrondal"},
                                                                 {"Games", "MarivoltBrondal (deleted)"}};
    for (const auto& [name, file] : names) {
        for (const Start start : every_start) {
            SCOPED_TRACE(fmt::format("{:?}/{}, {}", name, file, start_name(start)));
            const auto folder = scratch / fmt::format("{}-{}", name, static_cast<int>(start));
            const auto launcher = folder / file;
            place_launcher(launcher, start);
            (void)command(launcher, start);  // the loader's copy, made before the count
            const auto entries = [&] { return std::distance(fs::directory_iterator(scratch.path()), {}); };
            const auto before = entries();
            expect_updates_itself_beside(launcher, start);
            // Nothing was made under a name the system escaped.
            EXPECT_EQ(entries(), before);
            fs::remove_all(folder);
        }
    }
}

// ---- rights

// A folder the user may write but not list (mode 0311): creating and renaming
// files there is all an update of the launcher needs, however it was started.
// (The game goes elsewhere: its install lists its folder.)
TEST_F(OwnFile, InAFolderTheUserMayWriteButNotListItUpdatesItself) {
    if (!fs::exists(system_loader)) GTEST_SKIP() << "no " << system_loader;
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the folder to another user";
    scratch.open_to_others();
    unprivileged = true;
    constexpr uid_t nobody = 65534;
    for (const Start start : every_start) {
        SCOPED_TRACE(start_name(start));
        const auto folder = scratch / fmt::format("Games-{}", static_cast<int>(start));
        const auto launcher = folder / "MarivoltBrondal";
        place_launcher(launcher, start);
        (void)command(launcher, start);
        ASSERT_EQ(::chown(folder.c_str(), nobody, nobody), 0);
        ASSERT_EQ(::chown(launcher.c_str(), nobody, nobody), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 0311), 0);
        const auto game = scratch / fmt::format("game-{}", static_cast<int>(start));
        fs::create_directories(game);
        ASSERT_EQ(::chown(game.c_str(), nobody, nobody), 0);

        const auto update = run(launcher, start, "--update", {"--install", game.string()});
        EXPECT_EQ(update.exit_code, 0) << update.err;
        EXPECT_EQ(update.err, "");
        EXPECT_TRUE(update.out.ends_with(final_status + "\n")) << update.out;
        EXPECT_TRUE(test::read_file(launcher) == newer_for(start)) << "the launcher was not replaced";
        expect_install_holds(game, sample_install());
        // The restarted launcher removed the build it replaced; nothing else
        // was left beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), {}), 1);
    }
}

// ---- a root of its own

// How a process is given a root of its own that is an ordinary folder, not a
// mount, with /proc mounted inside: chroot(8) (in a mount namespace of its
// own, which keeps the proc mount from the test's tree), and unshare(1)
// --root with its working folder elsewhere. The file system the launcher
// lies on has its root outside the process's root, so mountinfo lists no
// mount of the launcher.
enum class Enter { Chroot, UnshareRoot };

std::string enter_name(Enter enter) { return enter == Enter::Chroot ? "chroot" : "unshare --root"; }

// A folder that serves as a root: the launcher's libraries and the system's
// loader at their own paths, and empty folders for /proc and a working folder.
std::optional<std::string> make_root(const fs::path& root) {
    const auto listed = test::run_process({"/usr/bin/ldd", MB_LAUNCHER_EXE});
    if (listed.exit_code != 0) return "ldd: " + listed.err;
    static const std::regex library(R"((/[^ ]+) \(0x)");
    for (std::sregex_iterator it(listed.out.begin(), listed.out.end(), library), end; it != end; ++it) {
        const fs::path path = (*it)[1].str();
        fs::create_directories(root / path.relative_path().parent_path());
        fs::copy_file(path, root / path.relative_path(), fs::copy_options::overwrite_existing);
    }
    for (const auto* folder : {"proc", "away", "game"}) fs::create_directories(root / folder);
    return std::nullopt;
}

// `argv` run in `root`, from a working folder other than the launcher's.
std::vector<std::string> entered(Enter enter, const fs::path& root, const std::vector<std::string>& argv) {
    std::vector<std::string> command;
    if (enter == Enter::Chroot)
        command = {"/usr/bin/unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                   "mount -t proc proc \"$0/proc\" && exec /usr/sbin/chroot \"$0\" \"$@\"", root.string()};
    else
        command = {"/usr/bin/unshare", "--mount-proc", "--root", root.string(), "--wd", "/away", "--"};
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

// In a root of its own the launcher's file has the path it has there: with no
// --install, the install is the one beside it, and the launcher replaces
// itself with the feed's newer build, however it was started.
TEST_F(OwnFile, InARootOfItsOwnItFindsItsFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to change the root folder";
    for (const auto* tool : {"/usr/bin/unshare", "/usr/sbin/chroot", "/usr/bin/ldd"})
        if (!fs::exists(tool)) GTEST_SKIP() << "no " << tool;
    if (!fs::exists(system_loader)) GTEST_SKIP() << "no " << system_loader;
    const auto probe = test::run_process({"/usr/bin/unshare", "--mount", "--", "/bin/true"});
    if (probe.exit_code != 0) GTEST_SKIP() << "no mount namespace can be made here: " << probe.err;

    for (const Enter enter : {Enter::Chroot, Enter::UnshareRoot}) {
        for (const Start start : every_start) {
            SCOPED_TRACE(enter_name(enter) + ", " + start_name(start));
            const auto root = scratch / fmt::format("root-{}-{}", static_cast<int>(enter), static_cast<int>(start));
            if (const auto why_not = make_root(root)) GTEST_SKIP() << *why_not;
            place_launcher(root / "game/MarivoltBrondal", start);
            fs::copy(release_for(start), root / "release", fs::copy_options::recursive);
            if (bundled(start)) (void)test::place_bundle_library(root / "bundle/lib");
            std::vector<std::string> argv{"/game/MarivoltBrondal", "--feed", "/release"};
            if (start != Start::BySystem) argv.insert(argv.begin(), system_loader.string());
            if (bundled(start)) argv.insert(argv.begin() + 1, {"--library-path", "/bundle/lib", "--inhibit-cache"});
            const auto run_in_root = [&](const std::string& mode) {
                auto command = argv;
                command.push_back(mode);
                return run_launcher_command(entered(enter, root, command));
            };

            const auto update = run_in_root("--update");
            EXPECT_EQ(update.exit_code, 0) << update.err;
            EXPECT_EQ(update.err, "");
            EXPECT_TRUE(update.out.ends_with(final_status + "\n")) << update.out;
            EXPECT_TRUE(test::read_file(root / "game/MarivoltBrondal") == newer_for(start))
                << "the launcher was not replaced";
            expect_install_holds(root / "game", sample_install());
            EXPECT_TRUE(fs::is_empty(root / "away"));

            const auto check = run_in_root("--check");
            EXPECT_EQ(check.exit_code, 0) << check.err;
            EXPECT_EQ(check.out, final_status + "\n");
            fs::remove_all(root);
        }
    }
}

// ---- a file with no folder

// The absolute paths that the traced processes gave to the system outside
// `allowed` (the first path of each call; relative ones stay in the
// working folder).
std::vector<std::string> paths_outside(const std::string& trace, const std::vector<std::string>& allowed) {
    static const std::regex first_path(R"(^\d+ +\w+\((?:AT_FDCWD, |\d+, )?"(/[^"]*)\")");
    std::vector<std::string> outside;
    std::size_t start = 0;
    while (start < trace.size()) {
        auto end = trace.find('\n', start);
        if (end == std::string::npos) end = trace.size();
        const std::string line = trace.substr(start, end - start);
        start = end + 1;
        std::smatch match;
        if (!std::regex_search(line, match, first_path)) continue;
        const std::string path = match[1];
        const bool in = std::ranges::any_of(allowed, [&](const std::string& a) {
            return path == a || (a.ends_with('/') && path.starts_with(a));
        });
        if (!in) outside.push_back(line);
    }
    return outside;
}

// Run from a memory file, the launcher has no folder of its own: the install
// folder is the working folder, the self-update stops without a word, and
// nothing outside that folder is looked at or written, but the system's own
// files (libraries, settings, /proc) and the program it was started from.
TEST_F(OwnFile, FromAMemoryFileItHasNoFolderAndLooksNowhereElse) {
    if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "no /usr/bin/strace";
    if (::geteuid() == 0) scratch.open_to_others();
    const auto folder = scratch / "here";
    fs::create_directories(folder);
    fs::copy(release, folder / "release", fs::copy_options::recursive);
    ::chown(folder.c_str(), 65534, 65534);
    const auto traces = scratch / "traces";
    fs::create_directories(traces);
    ::chown(traces.c_str(), 65534, 65534);
    const auto trace = traces / "trace";
    const std::vector<std::string> allowed{folder.string() + "/", "/proc/", "/sys/", "/dev/", "/etc/", "/usr/",
                                           "/lib/", "/lib64/", MB_LAUNCHER_EXE, MB_MEMORY_RUNNER};
    const auto run_from_memory = [&](const std::string& mode) {
        fs::remove(trace);
        return as_nobody([&] {
            test::RunOptions options;
            options.working_dir = folder;
            options.unset_env = {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"};
            return test::run_process({"/usr/bin/strace", "-f", "-qq", "-o", trace.string(), "-e", "trace=%file",
                                      MB_MEMORY_RUNNER, "MarivoltBrondal", MB_LAUNCHER_EXE, "--feed",
                                      (folder / "release").string(), mode},
                                     options);
        });
    };

    const auto check = run_from_memory("--check");
    EXPECT_EQ(check.exit_code, 0) << check.err;
    EXPECT_EQ(check.err, "");
    EXPECT_EQ(check.out, fresh_status + "\n");
    EXPECT_EQ(paths_outside(test::read_file(trace), allowed), std::vector<std::string>{});

    // The feed offers a newer launcher: nothing to replace, the job runs.
    const auto update = run_from_memory("--update");
    EXPECT_EQ(update.exit_code, 0) << update.err;
    EXPECT_EQ(update.err, "");
    EXPECT_TRUE(update.out.ends_with(final_status + "\n")) << update.out;
    EXPECT_EQ(paths_outside(test::read_file(trace), allowed), std::vector<std::string>{});
    expect_install_holds(folder, sample_install());
}

}  // namespace
}  // namespace mb::e2e
