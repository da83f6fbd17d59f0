// The built launcher replacing itself with a newer build from the feed, run
// from a copy so that the build's own executable stays as it is.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "launcher/folder_prep.hpp"
#include "tests/e2e/launcher_run.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/scratch_folder.hpp"

extern char** environ;

namespace mb::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A launcher started in the background, for a test that signals it.
class BackgroundRun {
public:
    BackgroundRun(const fs::path& program, const std::vector<std::string>& arguments, const fs::path& output)
        : BackgroundRun(with_program(program, arguments), output, false) {}
    // `own_group`: in a process group of its own, as a shell starts a job,
    // so that a signal can reach the whole job as a terminal sends it.
    // `blocked`: the signals it starts with blocked, as a supervisor that
    // waits for its own signals starts it.
    BackgroundRun(std::vector<std::string> args, const fs::path& output, bool own_group,
                  const sigset_t* blocked = nullptr) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        short flags = 0;
        if (own_group) {
            posix_spawnattr_setpgroup(&attributes, 0);
            flags |= POSIX_SPAWN_SETPGROUP;
        }
        if (blocked != nullptr) {
            posix_spawnattr_setsigmask(&attributes, blocked);
            flags |= POSIX_SPAWN_SETSIGMASK;
        }
        posix_spawnattr_setflags(&attributes, flags);
        if (::posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), environ) != 0) pid_ = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~BackgroundRun() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            wait();
        }
    }
    BackgroundRun(const BackgroundRun&) = delete;
    BackgroundRun& operator=(const BackgroundRun&) = delete;

    pid_t pid() const { return pid_; }
    int wait() {
        while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
        ended_ = true;
        return status_;
    }

private:
    static std::vector<std::string> with_program(const fs::path& program, const std::vector<std::string>& arguments) {
        std::vector<std::string> args{program.string()};
        args.insert(args.end(), arguments.begin(), arguments.end());
        return args;
    }

    pid_t pid_ = -1;
    int status_ = 0;
    bool ended_ = false;
};

// Every path under `folder` with its size and time of change, to tell whether
// anything wrote there between two looks.
std::string folder_snapshot(const fs::path& folder) {
    std::string snapshot;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        snapshot += fmt::format("{} {} {}.{}\n", it->path().string(), st.st_size, st.st_mtim.tv_sec,
                                st.st_mtim.tv_nsec);
    }
    return snapshot;
}

// Makes a file immutable (chattr +i) until `after` has passed or the test
// ends: nobody can remove it meanwhile, root included.
class ImmutableFor {
public:
    ImmutableFor(fs::path file, std::chrono::milliseconds after) : file_(std::move(file)) {
        const auto set = test::run_process({"/usr/bin/chattr", "+i", file_.string()});
        held_ = set.exit_code == 0;
        why_not_ = set.err;
        if (held_) releaser_ = std::thread([this, after] {
            std::unique_lock lock(mutex_);
            ended_.wait_for(lock, after, [this] { return over_; });
            test::run_process({"/usr/bin/chattr", "-i", file_.string()});
        });
    }
    ~ImmutableFor() {
        {
            std::lock_guard lock(mutex_);
            over_ = true;
        }
        ended_.notify_all();
        if (releaser_.joinable()) releaser_.join();
    }
    ImmutableFor(const ImmutableFor&) = delete;
    ImmutableFor& operator=(const ImmutableFor&) = delete;

    bool held() const { return held_; }
    const std::string& why_not() const { return why_not_; }

private:
    fs::path file_;
    bool held_ = false;
    std::string why_not_;
    std::mutex mutex_;
    std::condition_variable ended_;
    bool over_ = false;
    std::thread releaser_;
};

// Whether strace can make link(2) fail here (it needs to trace its child).
bool links_can_be_refused() {
    const auto probe = test::run_process({"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e",
                                          "inject=link,linkat:error=EPERM", "/bin/true"});
    return probe.exit_code == 0;
}

// Turns a release file into a named pipe that hands the launcher its bytes only
// once `ready` holds (or the run is over), so that a run lasts as long as
// something beside it needs, on any machine. The file is put back once the
// bytes are handed over, so later reads find it as it was.
class FeedHeldUntil {
public:
    FeedHeldUntil(fs::path file, std::function<bool()> ready)
        : file_(std::move(file)), bytes_(test::read_file(file_)), ready_(std::move(ready)) {
        fs::remove(file_);
        if (::mkfifo(file_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
        writer_ = std::thread([this] { feed(); });
    }
    FeedHeldUntil(const FeedHeldUntil&) = delete;
    FeedHeldUntil& operator=(const FeedHeldUntil&) = delete;
    ~FeedHeldUntil() {
        run_over();
        writer_.join();
        put_back();
    }

    // The launcher has ended: nobody will read the pipe any more.
    void run_over() { over_ = true; }

private:
    void feed() {
        // A launcher that goes away mid-read must fail the test, not kill it.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        // A bound only so that a launcher that never cleans up fails the test
        // instead of hanging it; the copy's removal takes seconds at most.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!over_ && !ready_() && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Non-blocking until the launcher has the pipe open, so a run that ended
        // before reading it does not leave this thread waiting for a reader.
        int fd = -1;
        while (!over_ && (fd = ::open(file_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (fd < 0) return;
        ::fcntl(fd, F_SETFL, 0);
        for (std::size_t written = 0; written < bytes_.size();) {
            const ssize_t n = ::write(fd, bytes_.data() + written, bytes_.size() - written);
            if (n <= 0) break;
            written += static_cast<std::size_t>(n);
        }
        // While the reader still waits for the pipe's end: whoever opens the
        // name after it gets the file.
        put_back();
        ::close(fd);
    }

    void put_back() {
        if (put_back_) return;
        const auto staged = fs::path(file_.string() + ".back");
        test::write_file(staged, bytes_);
        fs::rename(staged, file_);
        put_back_ = true;
    }

    fs::path file_;
    std::string bytes_;
    std::function<bool()> ready_;
    std::atomic<bool> over_{false};
    bool put_back_ = false;  // the writer's until it is joined
    std::thread writer_;
};

class SelfUpdate : public LauncherRunTest {
protected:
    void SetUp() override {
        LauncherRunTest::SetUp();
        if (IsSkipped()) return;
        fs::create_directories(app);
        fs::copy_file(MB_LAUNCHER_EXE, launcher);
        fs::permissions(launcher, static_cast<fs::perms>(0755));
        running = test::read_file(launcher);
        // Still a launcher that runs, yet other bytes than the running one.
        newer = running + "\nnewer build";
    }

    test::ProcessResult run(const std::string& feed, const std::vector<std::string>& mode) {
        std::vector<std::string> args{"--feed", feed, "--install", install.string()};
        args.insert(args.end(), mode.begin(), mode.end());
        return run_launcher(launcher, args);
    }

    fs::path app = scratch / "app";
    fs::path launcher = app / "MarivoltBrondal";
    std::string running;
    std::string newer;
};

TEST_F(SelfUpdate, UpdateSwapsInTheNewBuildAndReturnsItsExitCode) {
    // A stand-in for the newer build that tells what it found and how it was started.
    test::write_file(scratch / "expected-old", running);
    const std::string stand_in =
        "#!/bin/sh\n"
        "d=$(dirname \"$0\")\n"
        "cmp -s \"$d/MarivoltBrondal.old\" \"$d/../expected-old\" && echo old-is-the-previous-build\n"
        "printf '[%s]' \"$@\"; echo\n"
        "exit 7\n";
    test::build_release(release, release_with_launcher("1.0.1", stand_in), signer);

    const auto update = run(release.string(), {"--update"});
    EXPECT_EQ(update.exit_code, 7);
    EXPECT_EQ(update.err, "");
    EXPECT_EQ(update.out, "old-is-the-previous-build\n[--feed][" + release.string() + "][--install][" +
                              install.string() + "][--update]\n");

    EXPECT_EQ(test::read_file(launcher), stand_in);
    struct stat st {};
    ASSERT_EQ(::stat(launcher.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755U);
    EXPECT_EQ(test::read_file(app / "MarivoltBrondal.old"), running);
    EXPECT_FALSE(fs::exists(app / "MarivoltBrondal.new"));
    // Nothing ran the job but the stand-in.
    EXPECT_TRUE(fs::is_empty(install));
}

TEST_F(SelfUpdate, TheRestartedLauncherRunsTheJobAndClearsTheOldFile) {
    const auto built = test::build_release(release, release_with_launcher("1.0.1", newer), signer);

    const auto update = run(release.string(), {"--update"});
    EXPECT_EQ(update.exit_code, 0) << update.err;
    EXPECT_EQ(update.err, "");
    const auto lines = lines_of(update.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), status_line_for(1000, 1002, 2, fresh_download_bytes(built.feed), true));
    EXPECT_EQ(lines.back(), status_line_for(1002, 1002, 0, 0, false));
    expect_install_holds(install, sample_install());

    // The restarted launcher is the next start: it removed the previous build
    // and, its own bytes being the feed's, updated nothing again.
    EXPECT_EQ(test::read_file(launcher), newer);
    EXPECT_FALSE(fs::exists(app / "MarivoltBrondal.old"));
    EXPECT_FALSE(fs::exists(app / "MarivoltBrondal.new"));
    // The swap was made under a lock that leaves nothing beside the launcher.
    EXPECT_EQ(std::distance(fs::directory_iterator(app), fs::directory_iterator()), 1);

    const auto check = run(release.string(), {"--check"});
    EXPECT_EQ(check.exit_code, 0);
    EXPECT_EQ(check.out, status_line_for(1002, 1002, 0, 0, false) + "\n");
    EXPECT_EQ(test::read_file(launcher), newer);
}

TEST_F(SelfUpdate, TwoLaunchersStartedTogetherBothCarryOnWithTheNewBuild) {
    const auto built = test::build_release(release, release_with_launcher("1.0.1", newer), signer);
    const auto final_status = status_line_for(1002, 1002, 0, 0, false);
    for (int round = 0; round < 20; ++round) {
        const auto folder = scratch / fmt::format("round-{}", round);
        fs::create_directories(folder);
        const auto shared = folder / "MarivoltBrondal";
        fs::copy_file(launcher, shared);
        // Each with an install of its own: only the launcher's file is shared.
        const auto run_in = [&](std::string_view name) {
            return run_launcher(shared, {"--feed", release.string(), "--install", (folder / name).string(), "--update"});
        };
        std::array<test::ProcessResult, 2> runs;
        std::barrier start(2);
        std::thread other([&] {
            start.arrive_and_wait();
            runs[1] = run_in("install-b");
        });
        start.arrive_and_wait();
        runs[0] = run_in("install-a");
        other.join();

        for (const auto& run : runs) {
            EXPECT_EQ(run.exit_code, 0) << "round " << round << ": " << run.err;
            EXPECT_EQ(run.err, "") << "round " << round;
            EXPECT_TRUE(run.out.ends_with(final_status + "\n")) << "round " << round << ":\n" << run.out;
        }
        EXPECT_EQ(test::read_file(shared), newer) << "round " << round;
        EXPECT_FALSE(fs::exists(folder / "MarivoltBrondal.new")) << "round " << round;
        if (HasFailure()) return;
        fs::remove_all(folder);
    }
}

TEST_F(SelfUpdate, ALauncherFindingTheSwapDoneByAnotherStartsTheNewBuild) {
    const std::string stand_in = "#!/bin/sh\necho the new build runs \"$@\"\nexit 7\n";
    test::build_release(release, release_with_launcher("1.0.1", stand_in), signer);
    // The launcher removes this file as it starts; the swap then happens while
    // it waits for the feed, as another launcher beside it would make it.
    test::write_file(app / "MarivoltBrondal.old", "left by an earlier update");
    bool swapped = false;
    FeedHeldUntil held(release / "feed.json", [&] {
        if (!swapped && !fs::exists(app / "MarivoltBrondal.old")) {
            fs::create_hard_link(launcher, app / "MarivoltBrondal.old");
            test::write_file(app / "MarivoltBrondal.new", stand_in);
            fs::permissions(app / "MarivoltBrondal.new", static_cast<fs::perms>(0755));
            fs::rename(app / "MarivoltBrondal.new", launcher);
            swapped = true;
        }
        return swapped;
    });

    const auto update = run(release.string(), {"--update"});
    held.run_over();
    EXPECT_EQ(update.exit_code, 7) << update.err;
    EXPECT_EQ(update.err, "");
    EXPECT_EQ(update.out, "the new build runs --feed " + release.string() + " --install " + install.string() +
                              " --update\n");
    EXPECT_EQ(test::read_file(launcher), stand_in);
    EXPECT_EQ(test::read_file(app / "MarivoltBrondal.old"), running);
    EXPECT_FALSE(fs::exists(app / "MarivoltBrondal.new"));
}

TEST_F(SelfUpdate, EndingTheFirstProcessEndsTheRestartedOneWithIt) {
    test::build_release(release, release_with_launcher("1.0.1", newer), signer);
    test::TestHttpServer server(release);
    // The restarted launcher's install waits on a base pack that never comes in time.
    server.slow_body("base/files.pack", 1, 500ms, 1000);

    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(strsignal(signal));
        fs::remove_all(install);
        fs::create_directories(install);
        fs::remove(launcher);
        fs::copy_file(MB_LAUNCHER_EXE, launcher);
        fs::permissions(launcher, static_cast<fs::perms>(0755));
        const auto base_requests = server.count("base/files.pack");

        BackgroundRun first(launcher, {"--feed", server.base_url(), "--install", install.string(), "--update"},
                            scratch / "first-output");
        ASSERT_GT(first.pid(), 0);
        const auto give_up = std::chrono::steady_clock::now() + 120s;
        while (server.count("base/files.pack") == base_requests && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(10ms);
        ASSERT_GT(server.count("base/files.pack"), base_requests) << test::read_file(scratch / "first-output");
        ASSERT_TRUE(test::read_file(launcher) == newer) << "the restarted launcher is at work";

        ::kill(first.pid(), signal);
        const int status = first.wait();
        // SIGTERM reached the launcher doing the work, and its end is the run's:
        // the caller sees the same end as from a run without a restart.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal)
            << status << "\n" << test::read_file(scratch / "first-output");

        // "A moment": well under the 30 s a stalled download would take to fail by itself.
        auto left = processes_running_from(app);
        for (int i = 0; i < 100 && !left.empty(); ++i) {
            std::this_thread::sleep_for(50ms);
            left = processes_running_from(app);
        }
        EXPECT_EQ(left, std::vector<std::string>{});
        const auto after_the_end = folder_snapshot(install);
        std::this_thread::sleep_for(1s);
        EXPECT_EQ(folder_snapshot(install), after_the_end);
        EXPECT_FALSE(fs::exists(install / "content-version.txt"));
    }
}

TEST_F(SelfUpdate, WhereLinksAreRefusedTheRunningFileMovesAside) {
    if (!links_can_be_refused()) GTEST_SKIP() << "strace cannot trace a child here, so link(2) cannot be refused";
    test::build_release(release, release_with_launcher("1.0.1", newer), signer);
    test::TestHttpServer server(release);

    // Every link(2) of the launcher and of the launcher it restarts is refused,
    // as exFAT, FAT and many network and FUSE mounts refuse them.
    const auto update = test::run_process({"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e",
                                           "inject=link,linkat:error=EPERM", launcher.string(), "--feed",
                                           server.base_url(), "--install", install.string(), "--update"});
    EXPECT_EQ(update.exit_code, 0) << update.err;
    EXPECT_EQ(update.err, "");
    EXPECT_EQ(lines_of(update.out).back(), status_line_for(1002, 1002, 0, 0, false));
    EXPECT_TRUE(test::read_file(launcher) == newer);
    struct stat st {};
    ASSERT_EQ(::stat(launcher.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755U);
    EXPECT_FALSE(fs::exists(app / "MarivoltBrondal.new"));
    EXPECT_FALSE(fs::exists(app / "MarivoltBrondal.old"));
    EXPECT_EQ(server.count("launcher/files.pack"), 1U);

    const auto again = run(server.base_url(), {"--update"});
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(server.count("launcher/files.pack"), 1U);
    EXPECT_TRUE(test::read_file(launcher) == newer);
}

TEST_F(SelfUpdate, WhatStandsAtTheOldLockNameDoesNotMatter) {
    test::build_release(release, release_with_launcher("1.0.1", newer), signer);
    // A link that cannot be followed, where earlier builds kept a lock file.
    fs::create_symlink(app / "MarivoltBrondal.lock", app / "MarivoltBrondal.lock");

    const auto update = run(release.string(), {"--update"});
    EXPECT_EQ(update.exit_code, 0) << update.err;
    EXPECT_EQ(update.err, "");
    EXPECT_TRUE(test::read_file(launcher) == newer);
    EXPECT_TRUE(fs::is_symlink(app / "MarivoltBrondal.lock"));
}

TEST_F(SelfUpdate, InAReadOnlyFolderTheWarningNamesTheNewFile) {
    test::build_release(release, release_with_launcher("1.0.1", newer), signer);
    // The folder made read-only by a mount of its own, seen only by the launcher:
    // permission bits alone do not stop a launcher run as root.
    const std::string read_only_then_run =
        "mount --bind \"$1\" \"$1\" && mount -o remount,ro,bind \"$1\" \"$1\" || exit 99\n"
        "shift\n"
        "exec \"$@\"\n";
    const auto update = test::run_process({"/usr/bin/unshare", "-m", "--", "/bin/sh", "-c", read_only_then_run,
                                           "sh", app.string(), launcher.string(), "--feed", release.string(),
                                           "--install", install.string(), "--update"});
    if (update.exit_code == 99 || update.err.starts_with("unshare:"))
        GTEST_SKIP() << "no read-only mount can be made here: " << update.err;
    EXPECT_EQ(update.exit_code, 0) << update.err;
    EXPECT_EQ(update.err, "launcher update: " + (app / "MarivoltBrondal.new").string() +
                              ": Read-only file system (os error 30)\n");
    EXPECT_EQ(lines_of(update.out).back(), status_line_for(1002, 1002, 0, 0, false));
    EXPECT_TRUE(test::read_file(launcher) == running);
    EXPECT_EQ(std::distance(fs::directory_iterator(app), fs::directory_iterator()), 1);
}

TEST_F(SelfUpdate, CheckNeverUpdatesTheLauncher) {
    test::build_release(release, release_with_launcher("2", "another build"), signer);
    const auto check = run(release.string(), {"--check"});
    EXPECT_EQ(check.exit_code, 0);
    EXPECT_EQ(test::read_file(launcher), running);
    EXPECT_FALSE(fs::exists(app / "MarivoltBrondal.new"));
    EXPECT_FALSE(fs::exists(app / "MarivoltBrondal.old"));
}

TEST_F(SelfUpdate, VersionsThatAreNotNewerLeaveTheLauncherAlone) {
    for (const auto* version : {"1.0.0", "1.0", "0.9.9", "", "x1"}) {
        fs::remove_all(release);
        test::build_release(release, release_with_launcher(version, "another build"), signer);
        const auto update = run(release.string(), {"--update"});
        EXPECT_EQ(update.exit_code, 0) << version << ": " << update.err;
        EXPECT_EQ(test::read_file(launcher), running) << version;
        EXPECT_FALSE(fs::exists(app / "MarivoltBrondal.old")) << version;
    }
}

TEST_F(SelfUpdate, ANewerVersionWithTheRunningBytesIsNotDownloaded) {
    test::build_release(release, release_with_launcher("1.0.1", running), signer);
    test::TestHttpServer server(release);

    const auto update = run(server.base_url(), {"--update"});
    EXPECT_EQ(update.exit_code, 0) << update.err;
    EXPECT_EQ(server.count("launcher/files.pack"), 0U);
    EXPECT_EQ(server.count("launcher/files.table.json"), 0U);
    EXPECT_FALSE(fs::exists(app / "MarivoltBrondal.old"));
}

TEST_F(SelfUpdate, AFailedSelfUpdateWarnsAndRunsTheJobWithTheRunningLauncher) {
    test::build_release(release, release_with_launcher("1.0.1", "another build"), signer);
    fs::remove(release / "launcher/files.table.json");

    const auto update = run(release.string(), {"--update"});
    EXPECT_EQ(update.exit_code, 0);
    EXPECT_EQ(update.err, "launcher update: " + (release / "launcher/files.table.json").string() +
                              ": No such file or directory (os error 2)\n");
    EXPECT_EQ(lines_of(update.out).back(), status_line_for(1002, 1002, 0, 0, false));
    EXPECT_EQ(test::read_file(launcher), running);
    EXPECT_FALSE(fs::exists(app / "MarivoltBrondal.old"));
}

TEST_F(SelfUpdate, RemoveOriginalDeletesTheCopyTheLauncherCameFrom) {
    // The first-install flow: the launcher copied into the install folder runs
    // with the path of the file it was copied from.
    const auto original = scratch / "Downloads/MarivoltBrondal";
    fs::create_directories(original.parent_path());
    fs::copy_file(launcher, original);
    const auto differing = scratch / "Downloads/MarivoltBrondal-other";
    test::write_file(differing, running + "x");
    test::build_release(release, sample_release(), signer);

    // The check ends the process, and the clean-up thread with it. However
    // slow the machine, the run waits in its feed read until the copy is gone.
    {
        FeedHeldUntil held(release / "feed.json", [&] {
            std::error_code ec;
            return !fs::exists(original, ec) && !ec;
        });
        const auto check = run(release.string(), {"--check", "--remove-original", original.string()});
        held.run_over();
        EXPECT_EQ(check.exit_code, 0) << check.err;
        EXPECT_EQ(check.err, "");
    }
    EXPECT_FALSE(fs::exists(original));

    const auto other = run(release.string(), {"--check", "--remove-original", differing.string()});
    EXPECT_EQ(other.exit_code, 0);
    EXPECT_TRUE(fs::exists(differing));
    EXPECT_TRUE(fs::exists(launcher));
}

TEST_F(SelfUpdate, RemoveOriginalIsSeenThroughByACopyThatReplacedItself) {
    // The first-install flow's copy, started in window mode, finds a newer
    // launcher and restarts as it; the file it was copied from cannot be
    // removed during the first moments (still in use, slow storage).
    const auto original = scratch / "Downloads/MarivoltBrondal";
    fs::create_directories(original.parent_path());
    fs::copy_file(launcher, original);
    const auto report = scratch / "new-build-ran";
    const std::string stand_in = "#!/bin/sh\necho \"$0 $*\" > '" + report.string() + "'\n";
    test::build_release(release, release_with_launcher("1.0.1", stand_in), signer);
    const std::vector<std::string> arguments{"--feed",          release.string(), "--install", install.string(),
                                             "--first-install", "--remove-original", original.string()};

    {
        ImmutableFor locked(original, 1500ms);
        if (!locked.held()) GTEST_SKIP() << "chattr +i is refused here: " << locked.why_not();
        const auto first = run_launcher(launcher, arguments);
        EXPECT_EQ(first.exit_code, 0) << first.err;
        EXPECT_EQ(first.err, "");
        // The run's end waited for the removal, which took its retries.
        EXPECT_FALSE(fs::exists(original));
    }
    for (int i = 0; i < 500 && !fs::exists(report); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(test::read_file(report), launcher.string() + " " + fmt::format("{}", fmt::join(arguments, " ")) + "\n");
    EXPECT_TRUE(test::read_file(launcher) == stand_in);
    // Only the launcher and the build it replaced stand in its folder.
    EXPECT_FALSE(fs::exists(app / "MarivoltBrondal.new"));
    EXPECT_FALSE(fs::exists(app / "MarivoltBrondal.lock"));
    EXPECT_EQ(std::distance(fs::directory_iterator(app), fs::directory_iterator()), 2);

    // A file at the original's place that is neither the copy's build nor the
    // new one stays, whoever looks at it.
    fs::remove(report);
    fs::remove(launcher);
    fs::remove(app / "MarivoltBrondal.old");
    fs::copy_file(MB_LAUNCHER_EXE, launcher);
    fs::permissions(launcher, static_cast<fs::perms>(0755));
    test::write_file(original, running + "x");
    const auto second = run_launcher(launcher, arguments);
    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_TRUE(test::read_file(original) == running + "x");
}

// Runs of the launcher as real callers start them: through other programs,
// with signals ignored, under a lock, through the dynamic loader.
class CallerStarts : public SelfUpdate {
protected:
    void SetUp() override {
        SelfUpdate::SetUp();
        if (IsSkipped()) return;
        test::build_release(release, release_with_launcher("1.0.1", newer), signer);
    }

    // The running build at the launcher's path again, and an empty install.
    void start_over() {
        fs::remove_all(install);
        fs::create_directories(install);
        for (const auto& entry : fs::directory_iterator(app)) fs::remove(entry.path());
        fs::copy_file(MB_LAUNCHER_EXE, launcher);
        fs::permissions(launcher, static_cast<fs::perms>(0755));
    }

    std::vector<std::string> launcher_update(const std::string& feed) const {
        return {launcher.string(), "--feed", feed, "--install", install.string(), "--update"};
    }

    // Waits until the restarted launcher asks for the base pack: it is at work.
    static bool asked_for(const test::TestHttpServer& server, const std::string& name, std::size_t before) {
        const auto give_up = std::chrono::steady_clock::now() + 120s;
        while (server.count(name) == before && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(10ms);
        return server.count(name) > before;
    }

    std::string final_status = status_line_for(1002, 1002, 0, 0, false);
    fs::path output = scratch / "output";
};

std::vector<std::string> joined(std::vector<std::string> first, const std::vector<std::string>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

TEST_F(CallerStarts, SignalsTheCallerIgnoresStayIgnoredThroughTheRestart) {
    test::TestHttpServer server(release);
    const auto base_pack = fs::file_size(release / "base/files.pack");
    struct Case {
        const char* caller;
        std::vector<std::string> start;
        int signal;
    };
    // nohup, then the terminal closes; a script's background job (the shell
    // ignores SIGINT for it), then Ctrl-C. Either reaches the whole job.
    const Case cases[] = {{"nohup", {"/usr/bin/nohup"}, SIGHUP},
                          {"background job", {"/usr/bin/env", "--ignore-signal=INT"}, SIGINT}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caller);
        start_over();
        // The restarted launcher's base pack comes in pieces, time for the signal.
        server.slow_body("base/files.pack", base_pack / 4 + 1, 250ms);
        const auto before = server.count("base/files.pack");
        BackgroundRun run(joined(c.start, launcher_update(server.base_url())), output, true);
        ASSERT_GT(run.pid(), 0);
        ASSERT_TRUE(asked_for(server, "base/files.pack", before)) << test::read_file(output);
        ASSERT_TRUE(test::read_file(launcher) == newer) << "the restarted launcher is at work";

        ::kill(-run.pid(), c.signal);
        const int status = run.wait();
        const auto said = test::read_file(output);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << said;
        EXPECT_TRUE(said.ends_with(final_status + "\n")) << said;
        expect_install_holds(install, sample_install());
    }
}

TEST_F(CallerStarts, SignalsTheCallerBlocksStayBlockedWithOrWithoutARestart) {
    test::TestHttpServer server(release);
    const auto base_pack = fs::file_size(release / "base/files.pack");
    // A supervisor that waits for its own signals starts its jobs with them blocked.
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&blocked, signal);
    for (const bool restart : {false, true}) {
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
            SCOPED_TRACE(fmt::format("{}, signal {}", restart ? "with a restart" : "without a restart", signal));
            start_over();
            // The feed's build already in place: nothing to restart into.
            if (!restart) test::write_file(launcher, newer);
            server.slow_body("base/files.pack", base_pack / 4 + 1, 250ms);
            const auto before = server.count("base/files.pack");
            BackgroundRun run(launcher_update(server.base_url()), output, true, &blocked);
            ASSERT_GT(run.pid(), 0);
            ASSERT_TRUE(asked_for(server, "base/files.pack", before)) << test::read_file(output);
            ASSERT_TRUE(test::read_file(launcher) == newer);

            // The signal stays pending in every process of the job, which finishes.
            ::kill(-run.pid(), signal);
            const int status = run.wait();
            const auto said = test::read_file(output);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << said;
            EXPECT_TRUE(said.ends_with(final_status + "\n")) << said;
            expect_install_holds(install, sample_install());
        }
    }
}

TEST_F(CallerStarts, ACallerIgnoringSigchldGetsTheOutcomeOfEveryWait) {
    // The first launcher waits for the restarted one.
    const auto update = test::run_process(joined({"/usr/bin/env", "--ignore-signal=CHLD"},
                                                 launcher_update(release.string())));
    EXPECT_EQ(update.exit_code, 0) << update.err;
    EXPECT_EQ(update.err, "");
    EXPECT_TRUE(update.out.ends_with(final_status + "\n")) << update.out;
    EXPECT_TRUE(test::read_file(launcher) == newer);

    // The folder preparation waits for setfacl.
    if (!fs::exists(acl_tool)) GTEST_SKIP() << acl_tool << " is not installed";
    const auto prepared = scratch / "prepared";
    const auto prepare = test::run_process(
        {"/usr/bin/env", "--ignore-signal=CHLD", launcher.string(), "--prepare-folder", prepared.string()});
    EXPECT_EQ(prepare.exit_code, 0) << prepare.err;
    EXPECT_EQ(prepare.err, "");
    EXPECT_TRUE(fs::is_directory(prepared));
}

TEST_F(CallerStarts, ALockTheCallerHoldsOnTheFolderIsWaitedForABoundedTime) {
    // flock(1) guarding against overlapping scheduled runs holds the lock on
    // the launcher's folder, and its command inherits it, for the whole run.
    const auto update = test::run_process(joined({"/usr/bin/flock", app.string()}, launcher_update(release.string())));
    EXPECT_EQ(update.exit_code, 0) << update.err;
    EXPECT_EQ(update.err, "launcher update: " + app.string() +
                              ": locked by another process (flock) for 5 s; the running launcher goes on\n");
    EXPECT_TRUE(update.out.ends_with(final_status + "\n")) << update.out;
    EXPECT_TRUE(test::read_file(launcher) == running);
    // Nothing left beside the launcher.
    EXPECT_EQ(std::distance(fs::directory_iterator(app), fs::directory_iterator()), 1);
}

// A name beside the launcher that earlier builds locked is anyone's: a FIFO
// planted there, a file of the game's release (the game installs beside the
// launcher by default), a folder. None is opened, waited on, changed or
// removed, and the launcher replaces itself. (timeout(1) ends a run that
// would block for good.)
TEST_F(CallerStarts, WhatStandsAtTheNameEarlierBuildsLockedIsLeftAsItIs) {
    const auto name = app / "MarivoltBrondal.lock";
    const std::vector<std::pair<std::string, std::function<void()>>> planted{
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(name.c_str(), 0644), 0); }},
        {"a release's file",
         [&] {
             test::write_file(name, "a file of the game's release");
             fs::permissions(name, static_cast<fs::perms>(0600));
         }},
        {"a folder", [&] { test::write_file(name / "inside", "a file in it"); }},
    };
    const auto state = [&] {
        struct stat info {};
        if (::lstat(name.c_str(), &info) != 0) return std::string("gone");
        const auto content = S_ISREG(info.st_mode) ? test::read_file(name) : std::string();
        return fmt::format("mode {:o} inode {} {:?}", info.st_mode, info.st_ino, content);
    };
    for (const auto& [what, plant] : planted) {
        SCOPED_TRACE(what);
        fs::remove_all(name);
        start_over();
        plant();
        const auto before = state();

        const auto update = test::run_process(joined({"/usr/bin/timeout", "60"}, launcher_update(release.string())));
        EXPECT_EQ(update.exit_code, 0) << update.err;
        EXPECT_EQ(update.err, "");
        EXPECT_TRUE(update.out.ends_with(final_status + "\n")) << update.out;
        EXPECT_TRUE(test::read_file(launcher) == newer) << "the launcher was not replaced";
        EXPECT_EQ(state(), before);
        // The launcher and what stood there, nothing else.
        EXPECT_EQ(std::distance(fs::directory_iterator(app), fs::directory_iterator()), 2);
    }
}

// flock(1) guarding against overlapping scheduled runs, on a file beside the
// launcher (which flock makes when it is missing) or on the launcher itself:
// the guard is the caller's, and no launcher waits for it.
TEST_F(CallerStarts, ACallersGuardOnAFileIsNoLauncherSwapping) {
    for (const auto& guard : {app / "MarivoltBrondal.lock", launcher}) {
        SCOPED_TRACE(guard.string());
        fs::remove(app / "MarivoltBrondal.lock");
        start_over();
        const auto update = test::run_process(
            joined({"/usr/bin/timeout", "60", "/usr/bin/flock", guard.string()}, launcher_update(release.string())));
        EXPECT_EQ(update.exit_code, 0) << update.err;
        EXPECT_EQ(update.err, "");
        EXPECT_TRUE(update.out.ends_with(final_status + "\n")) << update.out;
        EXPECT_TRUE(test::read_file(launcher) == newer) << "the launcher was not replaced";
        // flock's own file stays the caller's.
        EXPECT_TRUE(fs::exists(guard));
    }
}

TEST_F(CallerStarts, ThroughTheDynamicLoaderTheLauncherFileIsTheRunningProgram) {
    const fs::path system_loader = "/lib64/ld-linux-x86-64.so.2";
    if (!fs::exists(system_loader)) GTEST_SKIP() << "no " << system_loader;
    // A copy, so that a launcher writing over it harms nothing else.
    fs::create_directories(scratch / "lib");
    const auto loader = scratch / "lib/ld-linux-x86-64.so.2";
    fs::copy_file(system_loader, loader);
    const auto loader_bytes = test::read_file(loader);

    // The install in the launcher's own folder, found there without --install.
    const auto update = test::run_process(
        {loader.string(), launcher.string(), "--feed", release.string(), "--install", app.string(), "--update"});
    EXPECT_EQ(update.exit_code, 0) << update.err;
    EXPECT_EQ(update.err, "");
    EXPECT_TRUE(update.out.ends_with(final_status + "\n")) << update.out;
    EXPECT_TRUE(test::read_file(loader) == loader_bytes);
    EXPECT_TRUE(test::read_file(launcher) == newer);
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch / "lib"), fs::directory_iterator()), 1);

    const auto check = test::run_process({loader.string(), launcher.string(), "--feed", release.string(), "--check"});
    EXPECT_EQ(check.exit_code, 0) << check.err;
    EXPECT_EQ(check.out, final_status + "\n");
    EXPECT_TRUE(test::read_file(loader) == loader_bytes);
}

TEST_F(CallerStarts, CtrlCInAScriptStopsItAfterARestartAsWithout) {
    test::TestHttpServer server(release);
    // The restarted launcher's install waits on a base pack that never comes in time.
    server.slow_body("base/files.pack", 1, 500ms, 1000);
    BackgroundRun script(joined({"/bin/bash", "-c", "\"$@\"; echo next", "script"}, launcher_update(server.base_url())),
                         output, true);
    ASSERT_GT(script.pid(), 0);
    ASSERT_TRUE(asked_for(server, "base/files.pack", 0)) << test::read_file(output);
    ASSERT_TRUE(test::read_file(launcher) == newer) << "the restarted launcher is at work";

    // Ctrl-C: the terminal signals the foreground job, the script and the launchers.
    ::kill(-script.pid(), SIGINT);
    const int status = script.wait();
    const auto said = test::read_file(output);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status << "\n" << said;
    EXPECT_EQ(said.find("next"), std::string::npos) << said;
}

TEST_F(CallerStarts, ASignalBetweenTheSwapsRenamesLeavesALauncherAtItsPath) {
    if (!links_can_be_refused()) GTEST_SKIP() << "strace cannot trace a child here, so link(2) cannot be refused";
    // Links refused, as exFAT, FAT and many network and FUSE mounts refuse
    // them, and the first rename (the running file moving aside) held back a
    // while, so that a signal lands between the two renames.
    const auto trace = scratch / "trace";
    BackgroundRun run(joined({"/usr/bin/strace", "-f", "-qq", "-o", trace.string(), "-e",
                              "trace=link,linkat,rename,renameat,renameat2",
                              "-e", "inject=link,linkat:error=EPERM", "-e",
                              "inject=rename,renameat,renameat2:delay_exit=1000000:when=1"},
                             launcher_update(release.string())),
                      output, false);
    ASSERT_GT(run.pid(), 0);
    const auto between = [&] { return fs::exists(app / "MarivoltBrondal.old") && !fs::exists(launcher); };
    for (int i = 0; i < 12000 && !between(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(between()) << test::read_file(output) << test::read_file(trace);
    const auto running_launchers = processes_running_from(app);
    ASSERT_EQ(running_launchers.size(), 1U) << fmt::format("{}", fmt::join(running_launchers, "\n"));

    ::kill(std::stoi(running_launchers.front()), SIGTERM);
    run.wait();
    ASSERT_TRUE(fs::exists(launcher)) << test::read_file(output) << test::read_file(trace);
    EXPECT_TRUE(test::read_file(launcher) == newer);
    EXPECT_FALSE(fs::exists(app / "MarivoltBrondal.new"));
}

}  // namespace
}  // namespace mb::e2e
