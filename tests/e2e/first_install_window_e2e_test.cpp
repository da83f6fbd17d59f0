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
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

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
        for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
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

TEST(FirstInstallWindow, CopyInstallsByItselfReachesReadyAndRemovesTheOriginal) {
    const fs::path observed = build_folder() / "MarivoltBrondal-observed";
    const fs::path release_tool = build_folder() / "make_demo_release";
    ASSERT_TRUE(fs::exists(observed)) << observed;
    ASSERT_TRUE(fs::exists(release_tool)) << release_tool;

    mb::test::VirtualDisplay display;
    if (!display.available()) GTEST_SKIP() << "no display: " << display.why_not();

    mb::test::ScratchFolder scratch;
    const fs::path release = scratch / "release";
    const auto made = mb::test::run_process(
        {release_tool.string(), (fs::path(MB_SOURCE_DIR) / "demo").string(), release.string(), observed.string()});
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;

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

}  // namespace
