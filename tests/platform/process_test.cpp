// The running program's own name and file, seen from a copy of a small
// program onto whose name another file is moved while it runs, as a launcher
// beside it does when it updates itself.

#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/release_builder.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/scratch_folder.hpp"

namespace mb::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Waits for `file` to appear; the bound only keeps a broken run from hanging.
bool appears(const fs::path& file) {
    for (int i = 0; i < 6000; ++i) {
        if (fs::exists(file)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(ExecutablePath, NamesTheFileStartedFromAfterANewerOneTookItsName) {
    test::ScratchFolder scratch;
    const auto program = scratch / "MarivoltBrondal";
    fs::copy_file(MB_REPORT_PROGRAM, program);
    const auto program_bytes = fs::file_size(program);
    const auto report = scratch / "report";

    test::ProcessResult copy;
    std::thread run([&] { copy = test::run_process({program.string(), report.string()}); });
    const bool ready = appears(report.string() + ".ready");
    if (ready) {
        fs::create_hard_link(program, scratch / "MarivoltBrondal.old");
        test::write_file(scratch / "MarivoltBrondal.new", "a newer build");
        fs::rename(scratch / "MarivoltBrondal.new", program);
    }
    test::write_file(report.string() + ".go", "");
    run.join();
    ASSERT_TRUE(ready) << copy.out << copy.err;
    ASSERT_EQ(copy.exit_code, 0) << copy.out << copy.err;

    // The name it was started from, where the newer build now stands; its own
    // bytes are still those it runs.
    EXPECT_EQ(test::read_file(report), program.string() + "\n" + std::to_string(program_bytes));
}

TEST(ExecutablePath, IsTheProgramNotTheDynamicLoaderThatRunsIt) {
    const fs::path system_loader = "/lib64/ld-linux-x86-64.so.2";
    if (!fs::exists(system_loader)) GTEST_SKIP() << "no " << system_loader;
    test::ScratchFolder scratch;
    const auto loader = scratch / "ld.so";
    fs::copy_file(system_loader, loader);
    const auto program = scratch / "MarivoltBrondal";
    fs::copy_file(MB_REPORT_PROGRAM, program);
    const auto report = scratch / "report";
    test::write_file(report.string() + ".go", "");

    const auto run = test::run_process({loader.string(), program.string(), report.string()});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(test::read_file(report), program.string() + "\n" + std::to_string(fs::file_size(program)));
}

}  // namespace
}  // namespace mb::platform
