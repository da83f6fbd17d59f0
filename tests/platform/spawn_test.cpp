#include "platform/spawn.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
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
        std::string pattern = (fs::temp_directory_path() / "mb-spawn-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write_script(const std::string& name, const std::string& body) {
        const auto path = dir_ / name;
        std::ofstream(path) << "#!/bin/sh\n" << body;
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
    };
    const Case cases[] = {{"exit 0\n", 0}, {"exit 7\n", 7}, {"kill -9 $$\n", 128 + 9}};
    for (const auto& c : cases) {
        const auto script = write_script("exit.sh", c.body);
        auto code = mb::platform::spawn_and_wait({.program = script});
        ASSERT_TRUE(code.has_value()) << c.body;
        EXPECT_EQ(*code, c.code) << c.body;
    }
}

TEST_F(SpawnTest, StartFailuresCarryTheSystemError) {
    const auto ok = write_script("ok.sh", "exit 0\n");
    std::ofstream(dir_ / "plain.txt") << "not a program";

    struct Case {
        ProcessSpec spec;
        std::errc error;
    };
    const Case cases[] = {
        {{.program = dir_ / "missing"}, std::errc::no_such_file_or_directory},
        {{.program = dir_ / "plain.txt"}, std::errc::permission_denied},
        {{.program = ok, .working_folder = dir_ / "no-such-folder"}, std::errc::no_such_file_or_directory},
        {{.program = "mb-no-such-tool-anywhere", .search_path = true}, std::errc::no_such_file_or_directory},
    };
    for (const auto& c : cases) {
        auto started = mb::platform::spawn_detached(c.spec);
        ASSERT_FALSE(started.has_value()) << c.spec.program;
        EXPECT_TRUE(started.error() == c.error) << c.spec.program << ": " << started.error().message();
        auto waited = mb::platform::spawn_and_wait(c.spec);
        ASSERT_FALSE(waited.has_value());
        EXPECT_TRUE(waited.error() == c.error) << waited.error().message();
    }
}

TEST_F(SpawnTest, RelativeProgramIsTakenFromTheCallersFolderNotTheChilds) {
    write_script("here.sh", "exit 3\n");
    fs::create_directory(dir_ / "elsewhere");
    const auto previous = fs::current_path();
    fs::current_path(dir_);
    auto code = mb::platform::spawn_and_wait({.program = "here.sh", .working_folder = "elsewhere"});
    fs::current_path(previous);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 3);
}

TEST_F(SpawnTest, EnvironmentOverrideReplacesTheInheritedValue) {
    ASSERT_EQ(setenv("MB_SPAWN_OVERRIDDEN", "old", 1), 0);
    auto out = mb::platform::spawn_and_read_output(
        {.program = "/usr/bin/env", .environment = {{"MB_SPAWN_OVERRIDDEN", "new"}}});
    unsetenv("MB_SPAWN_OVERRIDDEN");
    ASSERT_TRUE(out.has_value());
    EXPECT_NE(out->out.find("MB_SPAWN_OVERRIDDEN=new\n"), std::string::npos);
    EXPECT_EQ(out->out.find("MB_SPAWN_OVERRIDDEN=old"), std::string::npos);
    EXPECT_NE(out->out.find("HOME="), std::string::npos) << "the rest of the environment is inherited";
}

TEST_F(SpawnTest, ReadsOutputAndExitCode) {
    const auto script = write_script("talk.sh", "printf 'line one\\nline two'\nexit 4\n");
    auto out = mb::platform::spawn_and_read_output({.program = script});
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->out, "line one\nline two");
    EXPECT_EQ(out->exit_code, 4);
}

TEST_F(SpawnTest, OnlyTheStandardStreamsAreInherited) {
    const int leaked = open(dir_.c_str(), O_RDONLY);  // no O_CLOEXEC on purpose
    ASSERT_GE(leaked, 3);
    auto code = mb::platform::spawn_and_wait(
        {.program = "/bin/sh", .arguments = {"-c", "test -e /dev/fd/" + std::to_string(leaked)}});
    close(leaked);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 1);
}

}  // namespace
