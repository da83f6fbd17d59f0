// The second half of a first install as a user meets it: the launcher copy
// placed in the install folder starts with --first-install, installs the game
// from the demo release by itself, reaches "Ready to play", and removes the
// launcher file it was copied from. The window runs on a display of its own;
// its state is read through the probe of the launcher's test build.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/launcher_run.hpp"
#include "tests/support/bundled_launcher.hpp"
#include "tests/support/release_builder.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/scratch_folder.hpp"
#include "tests/support/virtual_display.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A launcher run in the background, ended by the test.
class BackgroundProcess {
public:
    BackgroundProcess(std::vector<std::string> argv, const fs::path& working_folder,
                      const std::vector<std::string>& extra_environment) {
        std::vector<std::string> env;
        const auto replaced = [&](std::string_view entry) {
            for (const auto& extra : extra_environment)
                if (entry.substr(0, entry.find('=') + 1) == extra.substr(0, extra.find('=') + 1)) return true;
            return false;
        };
        for (char** e = environ; *e != nullptr; ++e)
            if (!replaced(*e)) env.emplace_back(*e);
        env.insert(env.end(), extra_environment.begin(), extra_environment.end());
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str());
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~BackgroundProcess() {
        if (running()) kill(pid_, SIGKILL);
        reap(true);
    }
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    bool started() const { return pid_ > 0; }
    bool running() {
        reap(false);
        return pid_ > 0 && !exited_;
    }

private:
    void reap(bool wait) {
        if (pid_ <= 0 || exited_) return;
        int status = 0;
        if (waitpid(pid_, &status, wait ? 0 : WNOHANG) == pid_) exited_ = true;
    }
    pid_t pid_ = -1;
    bool exited_ = false;
};

fs::path build_folder() { return fs::path(MB_LAUNCHER_EXE).parent_path(); }

// Waits until `file` holds `text`; the bound only keeps a broken run from hanging.
bool holds(const fs::path& file, const std::string& text, std::chrono::seconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (read_file(file).find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

void write_program(const fs::path& file, const std::string& script) {
    std::ofstream(file) << script;
    fs::permissions(file, static_cast<fs::perms>(0755));
}

// The launcher's test build and the demo release made for it, on a display
// of the test's own.
class FirstInstallWindow : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(observed)) << observed;
        ASSERT_TRUE(fs::exists(release_tool)) << release_tool;
        if (!display.available()) GTEST_SKIP() << "no display: " << display.why_not();
        const auto made = mb::test::run_process(
            {release_tool.string(), (fs::path(MB_SOURCE_DIR) / "demo").string(), release.string(), observed.string()});
        ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
    }

    const fs::path observed = build_folder() / "MarivoltBrondal-observed";
    const fs::path release_tool = build_folder() / "make_demo_release";
    mb::test::VirtualDisplay display;
    mb::test::ScratchFolder scratch;
    const fs::path release = scratch / "release";
};

TEST_F(FirstInstallWindow, CopyInstallsByItselfReachesReadyAndRemovesTheOriginal) {
    // What the first-install flow leaves behind: the launcher where the user
    // started it, and its copy in the chosen install folder.
    const fs::path original = scratch / "Downloads/MarivoltBrondal";
    const fs::path install = scratch / "games/MarivoltBrondal";
    const fs::path copy = install / "MarivoltBrondal";
    for (const auto& place : {original, copy}) {
        fs::create_directories(place.parent_path());
        fs::copy_file(observed, place);
    }
    fs::create_directories(scratch / "home");

    const fs::path state_file = scratch / "window-state.txt";
    BackgroundProcess launcher(
        {copy.string(), "--first-install", "--remove-original", original.string(), "--feed", release.string()},
        install, {"MB_WINDOW_STATE_FILE=" + state_file.string(), "HOME=" + (scratch / "home").string()});
    ASSERT_TRUE(launcher.started());

    std::string state;
    const auto deadline = std::chrono::steady_clock::now() + 180s;
    while (std::chrono::steady_clock::now() < deadline && launcher.running()) {
        state = read_file(state_file);
        if (state.find("phase=4\nbusy=0\ntitle=Ready to play\n") != std::string::npos) break;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_NE(state.find("title=Ready to play"), std::string::npos)
        << "last window state:\n" << state << (launcher.running() ? "" : "(the launcher has ended)");

    EXPECT_TRUE(fs::exists(install / "content-version.txt"));
    EXPECT_TRUE(fs::exists(install / "PlayMarivolt.exe"));

    // The copy removes the file it was copied from once it can.
    for (int i = 0; i < 150 && fs::exists(original); ++i) std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(fs::exists(original));
    EXPECT_TRUE(fs::exists(copy));
}

// The first half, as users meet it with a downloaded launcher that may not
// run by itself (no execute bit) and needs a library of its bundle, and so is
// started through the dynamic loader with its options, from the bundle's
// folder: `ld.so --library-path lib --inhibit-cache MarivoltBrondal`. The
// picker is a stand-in on PATH; INSTALL makes the desktop shortcut (on by
// default), whose command is then run as a desktop runs it (gio launch).
class FirstInstallThroughTheLoader : public FirstInstallWindow {
protected:
    void SetUp() override {
        FirstInstallWindow::SetUp();
        if (IsSkipped()) return;
        if (!fs::exists(system_loader)) GTEST_SKIP() << "no " << system_loader;
        if (!fs::exists("/usr/bin/xdotool")) GTEST_SKIP() << "no /usr/bin/xdotool (package xdotool) to press the buttons";
        if (!fs::exists(desktop_launch)) GTEST_SKIP() << "no " << desktop_launch << " (package libglib2.0-bin)";
        for (const auto& folder : {loader.parent_path(), scratch / "bin", scratch / "home"}) fs::create_directories(folder);
        fs::copy_file(system_loader, loader);
    }
    // A copy keeps its window open and is no child of this test; every
    // launcher runs in the loader's copy.
    void TearDown() override {
        for (const auto& running : mb::e2e::processes_running_from(loader.parent_path()))
            ::kill(std::stoi(running), SIGKILL);
    }

    // The launcher as the bundle `folder` ships it, with its library in
    // `folder`/lib.
    void place_bundle(const fs::path& folder) {
        if (const auto why_not = mb::test::place_bundle_library(folder / "lib")) GTEST_SKIP() << *why_not;
        mb::test::write_file(folder / "MarivoltBrondal", mb::test::bundled_launcher_bytes(observed));
        fs::permissions(folder / "MarivoltBrondal", static_cast<fs::perms>(0644));
    }

    // Started from the bundle's folder with the loader's options; the folder
    // picker answers `picked`.
    std::unique_ptr<BackgroundProcess> start_bundle(const fs::path& folder, const fs::path& picked) {
        write_program(scratch / "bin/zenity", "#!/bin/sh\necho '" + picked.string() + "'\n");
        return std::make_unique<BackgroundProcess>(
            std::vector<std::string>{loader.string(), "--library-path", "lib", "--inhibit-cache",
                                     (folder / "MarivoltBrondal").string(), "--feed", release.string()},
            folder,
            std::vector<std::string>{"MB_WINDOW_STATE_FILE=" + state_file.string(),
                                     "HOME=" + (scratch / "home").string(),
                                     "PATH=" + (scratch / "bin").string() + ":/usr/bin:/bin"});
    }

    // "Change..." in the status card, then INSTALL, in the window's points. On
    // a busy machine a press can come before the window has taken the one
    // before it, so the pair is pressed again until `done` holds.
    void change_folder_and_install(const std::function<bool()>& done) {
        ASSERT_TRUE(holds(state_file, "phase=1\nbusy=0\ntitle=Ready to install\n", 120s)) << read_file(state_file);
        std::string window;
        for (int i = 0; i < 100 && window.empty(); ++i) {
            window = mb::test::run_process({"/usr/bin/xdotool", "search", "--name", "MarivoltBrondal"}).out;
            if (window.empty()) std::this_thread::sleep_for(100ms);
        }
        ASSERT_FALSE(window.empty()) << "no window to press";
        window = window.substr(0, window.find('\n'));
        for (int round = 0; round < 3 && !done(); ++round) {
            for (const auto& [x, y] : {std::pair{"638", "712"}, std::pair{"980", "664"}}) {
                const auto pressed =
                    mb::test::run_process({"/usr/bin/xdotool", "mousemove", "--window", window, x, y, "click", "1"});
                ASSERT_EQ(pressed.exit_code, 0) << pressed.err;
                std::this_thread::sleep_for(1s);
            }
            for (int i = 0; i < 200 && !done(); ++i) std::this_thread::sleep_for(100ms);
        }
    }

    // Runs the desktop shortcut as a desktop runs it, from a folder of no
    // concern to it; the launcher it starts shows its window and closes it
    // as its first check starts.
    void expect_install_in_place_starts(const fs::path& folder);

    void expect_shortcut_starts(const fs::path& launcher) {
        const auto shortcut = scratch / "home/Desktop/MarivoltBrondal.desktop";
        ASSERT_TRUE(fs::exists(shortcut));
        const auto entry = read_file(shortcut);
        // A '%' stands doubled in the entry; a program holding one is started
        // through the shell.
        const auto in_entry = [](const fs::path& path) {
            std::string written;
            for (const char c : path.string()) written += c == '%' ? std::string("%%") : std::string(1, c);
            return written;
        };
        const std::string program_first = loader.string().find('%') == std::string::npos ? "Exec=\"" : "\" \"";
        EXPECT_NE(entry.find(program_first + in_entry(loader) + "\" \"--library-path\""), std::string::npos) << entry;
        EXPECT_NE(entry.find("\"" + in_entry(launcher) + "\"\n"), std::string::npos) << entry;
        const auto shortcut_state = scratch / "shortcut-window-state.txt";
        mb::test::RunOptions options;
        options.working_dir = scratch / "home";
        options.env = {{"MB_WINDOW_STATE_FILE", shortcut_state.string()}, {"MB_WINDOW_CLOSE_ON_JOB", "check"},
                       {"HOME", (scratch / "home").string()}};
        const auto launched = mb::test::run_process({desktop_launch.string(), "launch", shortcut.string()}, options);
        EXPECT_EQ(launched.exit_code, 0) << launched.err;
        EXPECT_TRUE(holds(shortcut_state, "phase=", 120s)) << "the shortcut opened no window:\n" << entry;
    }

    const fs::path system_loader = "/lib64/ld-linux-x86-64.so.2";
    const fs::path desktop_launch = "/usr/bin/gio";
    fs::path loader = scratch / "lib/ld-linux-x86-64.so.2";
    const fs::path state_file = scratch / "window-state.txt";
};

// The copy into a picked folder: the folder cannot be written, so INSTALL
// asks for administrator rights to prepare it (a stand-in prompt; an immutable
// parent keeps even root from writing the folder until the prompt lifts it, as
// an agreeing user would), copies the launcher there and starts the copy. The
// preparation, the copy and the shortcut start the way the launcher itself
// was started, from their own working folders.
TEST_F(FirstInstallThroughTheLoader, ThePreparationTheCopyAndTheShortcutStartToo) {
    const fs::path downloads = scratch / "Downloads";
    const fs::path games = scratch / "games";
    const fs::path target = games / "MarivoltBrondal";
    fs::create_directories(downloads);
    fs::create_directories(games);
    place_bundle(downloads);
    if (IsSkipped()) return;
    const fs::path prompted = scratch / "elevated-command";
    write_program(scratch / "bin/pkexec", "#!/bin/sh\necho \"$@\" > '" + prompted.string() +
                                              "'\ncd /\n/usr/bin/chattr -i '" + games.string() + "'\nexec \"$@\"\n");
    if (mb::test::run_process({"/usr/bin/chattr", "+i", games.string()}).exit_code != 0)
        GTEST_SKIP() << "chattr +i is refused here";
    struct Lifted {
        fs::path folder;
        ~Lifted() { mb::test::run_process({"/usr/bin/chattr", "-i", folder.string()}); }
    } lifted{games};

    const auto launcher = start_bundle(downloads, target);
    ASSERT_TRUE(launcher->started());
    change_folder_and_install([&] { return fs::exists(prompted); });

    EXPECT_TRUE(holds(prompted,
                      loader.string() + " --library-path " + (downloads / "lib").string() + " --inhibit-cache " +
                          (downloads / "MarivoltBrondal").string() + " --prepare-folder " + target.string(),
                      60s))
        << read_file(prompted);
    ASSERT_TRUE(holds(state_file, "title=Ready to play", 180s)) << "last window state:\n" << read_file(state_file);
    EXPECT_TRUE(fs::exists(target / "content-version.txt"));
    EXPECT_TRUE(fs::exists(target / "MarivoltBrondal"));
    for (int i = 0; i < 150 && fs::exists(downloads / "MarivoltBrondal"); ++i) std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(fs::exists(downloads / "MarivoltBrondal"));
    expect_shortcut_starts(target / "MarivoltBrondal");
}

// The install in place: the folder picked is the launcher's own, so INSTALL
// installs there and makes the shortcut for the running launcher; also in
// folders whose names hold both '%' and '=', which env(1) would take for a
// variable to set.
TEST_F(FirstInstallThroughTheLoader, AnInstallInPlaceAndItsShortcutStartToo) {
    expect_install_in_place_starts(scratch / "MarivoltBrondal");
}

TEST_F(FirstInstallThroughTheLoader, InFoldersNamedWithPercentAndEqualsTheShortcutStartsToo) {
    loader = scratch / "ld=50%/ld-linux-x86-64.so.2";
    fs::create_directories(loader.parent_path());
    fs::copy_file(system_loader, loader);
    expect_install_in_place_starts(scratch / "Games=50%/MarivoltBrondal");
}

void FirstInstallThroughTheLoader::expect_install_in_place_starts(const fs::path& folder) {
    fs::create_directories(folder);
    place_bundle(folder);
    if (IsSkipped()) return;

    const auto launcher = start_bundle(folder, folder);
    ASSERT_TRUE(launcher->started());
    change_folder_and_install([&] {
        return read_file(state_file).find("busy=1") != std::string::npos || fs::exists(folder / "content-version.txt");
    });

    ASSERT_TRUE(holds(state_file, "title=Ready to play", 180s)) << "last window state:\n" << read_file(state_file);
    EXPECT_TRUE(fs::exists(folder / "content-version.txt"));
    expect_shortcut_starts(folder / "MarivoltBrondal");
}

}  // namespace
