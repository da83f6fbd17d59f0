#include "platform/spawn.hpp"
#include "platform/signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using mb::platform::ProcessSpec;

namespace {

class SpawnTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in the string's own buffer, which is why pattern.data() is
        // passed and pattern is read back afterwards.
        std::string pattern = (fs::temp_directory_path() / "mb-spawn-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write_script(const std::string& name, const std::string& body) {
        const auto path = dir_ / name;
        // The temporary ofstream is destroyed at the end of this statement, so the script is
        // flushed and closed before its permissions change.
        std::ofstream(path) << "#!/bin/sh\n" << body;
        // owner_all sets read, write and execute for the owner only, which is enough for the test
        // process to run the script.
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }

    static std::string read(const fs::path& path) {
        std::ifstream in(path);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // A detached child writes its report in its own time.
    static std::string wait_for_file(const fs::path& path) {
        // Waits up to 500 × 10 ms = 5 s for the file to appear, then up to another 5 s for the
        // closing "end" line, because the child may still be writing. Whatever was last read is
        // returned, so an incomplete report shows up in the comparison.
        for (int i = 0; i < 500 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::string text;
        for (int i = 0; i < 500; ++i) {
            text = read(path);
            if (text.ends_with("end\n")) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return text;
    }

    fs::path dir_;
};

TEST_F(SpawnTest, DetachedChildGetsArgumentsFolderAndEnvironment) {
    const auto report = dir_ / "report.txt";
    const auto script = write_script("child.sh",
                                     "{ pwd; echo \"$MB_SPAWN_MARK\"; for a in \"$@\"; do echo \"[$a]\"; done;"
                                     " echo end; } > '" + report.string() + "'\n");
    const auto work = dir_ / "work folder";
    fs::create_directory(work);

    // The arguments carry a space, shell syntax and an empty string. The expected report shows
    // each reaching the child as one literal argv entry, with "$(touch pwned)" never evaluated and
    // "" kept as "[]".
    ProcessSpec spec{.program = script,
                     .arguments = {"two words", "$(touch pwned)", "--flag", ""},
                     .working_folder = work,
                     .environment = {{"MB_SPAWN_MARK", "1"}}};
    ASSERT_TRUE(mb::platform::spawn_detached(spec).has_value());

    EXPECT_EQ(wait_for_file(report), work.string() + "\n1\n[two words]\n[$(touch pwned)]\n[--flag]\n[]\nend\n");
    EXPECT_FALSE(fs::exists(work / "pwned"));
}

TEST_F(SpawnTest, WaitGivesTheExitCodeOrTheSignal) {
    struct Case {
        std::string body;
        int code;
        int signal;
    };
    const Case cases[] = {{"exit 0\n", 0, 0}, {"exit 7\n", 7, 0}, {"kill -9 $$\n", 128 + 9, 9},
                          {"kill -INT $$\n", 128 + SIGINT, SIGINT}};
    for (const auto& c : cases) {
        const auto script = write_script("exit.sh", c.body);
        auto code = mb::platform::spawn_and_wait({.program = script});
        ASSERT_TRUE(code.has_value()) << c.body;
        EXPECT_EQ(*code, c.code) << c.body;
        auto stand_in = mb::platform::spawn_stand_in_and_wait({.program = script});
        ASSERT_TRUE(stand_in.has_value()) << c.body;
        EXPECT_EQ(stand_in->exit_code, c.code) << c.body;
        EXPECT_EQ(stand_in->signal, c.signal) << c.body;
    }
}

TEST_F(SpawnTest, StartFailuresCarryTheSystemError) {
    const auto ok = write_script("ok.sh", "exit 0\n");
    std::ofstream(dir_ / "plain.txt") << "not a program";

    struct Case {
        ProcessSpec spec;
        std::errc error;
    };
    // The same failures must come back from all three start functions as the system's error, not
    // as a child exit code. plain.txt exists but has no execute bit (permission_denied). The third
    // case fails even though ok.sh exists, because the working folder is missing.
    const Case cases[] = {
        {{.program = dir_ / "missing"}, std::errc::no_such_file_or_directory},
        {{.program = dir_ / "plain.txt"}, std::errc::permission_denied},
        {{.program = ok, .working_folder = dir_ / "no-such-folder"}, std::errc::no_such_file_or_directory},
        {{.program = "mb-no-such-tool-anywhere", .search_path = true}, std::errc::no_such_file_or_directory},
    };
    for (const auto& c : cases) {
        auto started = mb::platform::spawn_detached(c.spec);
        ASSERT_FALSE(started.has_value()) << c.spec.program;
        // Comparing the error_code with a std::errc value goes through the generic category, so
        // the check does not depend on which category the function used.
        EXPECT_TRUE(started.error() == c.error) << c.spec.program << ": " << started.error().message();
        auto waited = mb::platform::spawn_and_wait(c.spec);
        ASSERT_FALSE(waited.has_value());
        EXPECT_TRUE(waited.error() == c.error) << waited.error().message();
        auto stand_in = mb::platform::spawn_stand_in_and_wait(c.spec);
        ASSERT_FALSE(stand_in.has_value());
        EXPECT_TRUE(stand_in.error() == c.error) << stand_in.error().message();
    }
}

// here.sh exists only in dir_, the caller's current folder, not in "elsewhere". Exit code 3
// therefore shows the relative program was resolved before the child changed folder.
TEST_F(SpawnTest, RelativeProgramIsTakenFromTheCallersFolderNotTheChilds) {
    write_script("here.sh", "exit 3\n");
    fs::create_directory(dir_ / "elsewhere");
    const auto previous = fs::current_path();
    fs::current_path(dir_);
    auto code = mb::platform::spawn_and_wait({.program = "here.sh", .working_folder = "elsewhere"});
    // The current folder is restored before the assertions, so an early return cannot leave the
    // test process in dir_.
    fs::current_path(previous);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 3);
}

TEST_F(SpawnTest, EnvironmentOverrideReplacesTheInheritedValue) {
    ASSERT_EQ(setenv("MB_SPAWN_OVERRIDDEN", "old", 1), 0);
    auto out = mb::platform::spawn_and_read_output(
        {.program = "/usr/bin/env", .environment = {{"MB_SPAWN_OVERRIDDEN", "new"}}});
    // Unset before asserting, so a failure does not leave the variable set for later tests.
    unsetenv("MB_SPAWN_OVERRIDDEN");
    ASSERT_TRUE(out.has_value());
    EXPECT_NE(out->out.find("MB_SPAWN_OVERRIDDEN=new\n"), std::string::npos);
    EXPECT_EQ(out->out.find("MB_SPAWN_OVERRIDDEN=old"), std::string::npos);
    EXPECT_NE(out->out.find("HOME="), std::string::npos) << "the rest of the environment is inherited";
}

TEST_F(SpawnTest, ReadsOutputAndExitCode) {
    // printf adds no trailing newline, so the output must come back byte for byte, with nothing
    // appended.
    const auto script = write_script("talk.sh", "printf 'line one\\nline two'\nexit 4\n");
    auto out = mb::platform::spawn_and_read_output({.program = script});
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->out, "line one\nline two");
    EXPECT_EQ(out->exit_code, 4);
}

TEST_F(SpawnTest, OnlyTheStandardStreamsAreInherited) {
    // Asserting at least 3 ensures the descriptor is not one of the standard streams. The child
    // shell's exit code 1 from test -e then means it did not receive it.
    const int leaked = open(dir_.c_str(), O_RDONLY);  // no O_CLOEXEC on purpose
    ASSERT_GE(leaked, 3);
    const ProcessSpec spec{.program = "/bin/sh", .arguments = {"-c", "test -e /dev/fd/" + std::to_string(leaked)}};
    auto code = mb::platform::spawn_and_wait(spec);
    auto stand_in = mb::platform::spawn_stand_in_and_wait(spec);
    close(leaked);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 1);
    ASSERT_TRUE(stand_in.has_value());
    EXPECT_EQ(stand_in->exit_code, 1);
}

TEST_F(SpawnTest, ProgramsStartWithSigpipeAsTheSystemSetsIt) {
    // The launcher ignores SIGPIPE for itself; what it starts must not.
    const auto previous = signal(SIGPIPE, SIG_IGN);
    // SigIgn is a hex mask in which bit n stands for signal n + 1. SIGPIPE is signal 13, so 0x1000
    // is its bit, and the shell exits 0 only when that bit is clear.
    const ProcessSpec spec{.program = "/bin/sh",
                           .arguments = {"-c", "ignored=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status)\n"
                                               "[ $(( 0x$ignored & 0x1000 )) -eq 0 ]"}};
    const auto waited = mb::platform::spawn_and_wait(spec);
    const auto stand_in = mb::platform::spawn_stand_in_and_wait(spec);
    const auto read_out = mb::platform::spawn_and_read_output(spec);
    signal(SIGPIPE, previous);
    ASSERT_TRUE(waited && stand_in && read_out);
    EXPECT_EQ(*waited, 0);
    EXPECT_EQ(stand_in->exit_code, 0);
    EXPECT_EQ(read_out->exit_code, 0);
}

// What the caller of the process ignored, with SIGCHLD among it: each start
// gets those signals ignored, SIGPIPE (ignored by the process, not the caller)
// by default, and every wait still gets the child's status.
TEST_F(SpawnTest, ProgramsKeepWhatTheCallerIgnoredAndWaitsGetTheirStatus) {
    // The order matters: SIGHUP and SIGCHLD are ignored before note_caller_signals records the
    // caller's state, and SIGPIPE after it. The child should therefore inherit the first two as
    // ignored and get SIGPIPE at its default.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous_hup {}, previous_chld {}, previous_pipe {};
    sigaction(SIGHUP, &ignore, &previous_hup);
    // With SIGCHLD ignored, POSIX lets the system reap children by itself, so the waits below
    // check that the exit status 5 still arrives.
    sigaction(SIGCHLD, &ignore, &previous_chld);
    mb::platform::note_caller_signals();
    sigaction(SIGPIPE, &ignore, &previous_pipe);

    // Not a shell: shells take SIGCHLD back for themselves. SIGHUP is bit 0,
    // SIGPIPE bit 12, SIGCHLD bit 16 of the mask.
    const auto mask =
        mb::platform::spawn_and_read_output({.program = "/bin/grep", .arguments = {"^SigIgn", "/proc/self/status"}});
    const ProcessSpec spec{.program = "/bin/sh", .arguments = {"-c", "exit 5"}};
    const auto waited = mb::platform::spawn_and_wait(spec);
    const auto stand_in = mb::platform::spawn_stand_in_and_wait(spec);

    sigaction(SIGPIPE, &previous_pipe, nullptr);
    sigaction(SIGHUP, &previous_hup, nullptr);
    sigaction(SIGCHLD, &previous_chld, nullptr);
    // Recorded again after restoring, so later tests start from the restored dispositions.
    mb::platform::note_caller_signals();
    ASSERT_TRUE(waited) << waited.error().message();
    EXPECT_EQ(*waited, 5);
    ASSERT_TRUE(stand_in) << stand_in.error().message();
    EXPECT_EQ(stand_in->exit_code, 5);
    ASSERT_TRUE(mask) << mask.error().message();
    EXPECT_EQ(mask->exit_code, 0);
    // 0x10001 sets bit 0 (SIGHUP) and bit 16 (SIGCHLD) with bit 12 (SIGPIPE) clear, matching the
    // order above.
    EXPECT_EQ(mask->out, "SigIgn:\t0000000000010001\n");
}

// A stand-in started from a process of its own (forked from the test), which
// ends with the code the start gave. The stand-in writes its process id to
// `pid_file` and then waits to be ended; each signal that ends a run has its
// own exit code.
class StandIn : public SpawnTest {
protected:
    pid_t start_starter() {
        // The traps give each ending signal its own exit code. The process id is written to a .tmp
        // file and then moved into place, so stand_in_pid never reads a half-written number.
        const auto script = write_script(
            "stand-in.sh",
            "trap 'exit 10' INT\ntrap 'exit 11' TERM\ntrap 'exit 12' HUP\n"
            "echo $$ > '" + pid_file().string() + ".tmp'\nmv '" + pid_file().string() + ".tmp' '" +
                pid_file().string() + "'\nwhile :; do sleep 0.02; done\n");
        const pid_t starter = fork();
        if (starter == 0) {
            auto code = mb::platform::spawn_stand_in_and_wait({.program = script});
            _exit(code ? code->exit_code : 99);
        }
        return starter;
    }
    fs::path pid_file() const { return dir_ / "stand-in.pid"; }
    // Waits up to 1000 × 5 ms = 5 s. If the file never appears, or holds no number, atoi gives 0,
    // which the callers' ASSERT_GT rejects.
    pid_t stand_in_pid() {
        for (int i = 0; i < 1000 && !fs::exists(pid_file()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return static_cast<pid_t>(std::atoi(read(pid_file()).c_str()));
    }
    // Gone, or ended and waiting only to be reaped by whoever adopted it.
    static bool ended(pid_t pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The process name in /proc/<pid>/stat is wrapped in parentheses and may itself contain ")
        // ", so the state letter is found after the last one. Empty text means the process is
        // gone, and 'Z' means it is a zombie.
        const auto after_name = text.rfind(") ");
        return text.empty() || after_name == std::string::npos || text[after_name + 2] == 'Z';
    }
};

TEST_F(StandIn, TheSignalsThatEndARunArePassedOnAndItsCodeIsTheRuns) {
    const std::pair<int, int> cases[] = {{SIGINT, 10}, {SIGTERM, 11}, {SIGHUP, 12}};
    for (const auto& [signal, code] : cases) {
        fs::remove(pid_file());
        const pid_t starter = start_starter();
        ASSERT_GT(starter, 0);
        ASSERT_GT(stand_in_pid(), 0);
        kill(starter, signal);
        int status = 0;
        ASSERT_EQ(waitpid(starter, &status, 0), starter);
        EXPECT_TRUE(WIFEXITED(status)) << strsignal(signal);
        EXPECT_EQ(WEXITSTATUS(status), code) << strsignal(signal);
    }
}

TEST_F(StandIn, EndsWhenItsStarterIsKilledOutright) {
    const pid_t starter = start_starter();
    ASSERT_GT(starter, 0);
    const pid_t stand_in = stand_in_pid();
    ASSERT_GT(stand_in, 0);
    kill(starter, SIGKILL);
    ASSERT_EQ(waitpid(starter, nullptr, 0), starter);
    bool gone = ended(stand_in);
    for (int i = 0; i < 500 && !gone; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        gone = ended(stand_in);
    }
    EXPECT_TRUE(gone);
    if (!gone) kill(stand_in, SIGKILL);
}

}  // namespace
