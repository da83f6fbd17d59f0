// The running program's own name and file, seen from a copy of a small
// program onto whose name another file is moved while it runs, as a launcher
// beside it does when it updates itself.

#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/release_builder.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/scratch_folder.hpp"
#include "tests/support/unprivileged.hpp"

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

// Starts the report program with `start` (its path last or followed by the
// loader's arguments), moves a newer file onto its name as a launcher beside it
// does when it updates itself, and gives back what it reported.
std::string report_after_replacement(std::vector<std::string> start, const fs::path& program) {
    const auto folder = program.parent_path();
    const auto report = folder / "report";
    start.push_back(report.string());
    test::ProcessResult copy;
    std::thread run([&] { copy = test::run_process(start); });
    const bool ready = appears(report.string() + ".ready");
    std::error_code replaced;
    if (ready) {
        fs::create_hard_link(program, program.string() + ".old", replaced);
        if (!replaced) test::write_file(program.string() + ".new", "a newer build");
        if (!replaced) fs::rename(program.string() + ".new", program, replaced);
    }
    test::write_file(report.string() + ".go", "");
    run.join();
    if (replaced) return "not replaced: " + replaced.message();
    if (!ready || copy.exit_code != 0) return "the program failed: " + copy.out + copy.err;
    return test::read_file(report);
}

TEST(ExecutablePath, NamesTheFileStartedFromAfterANewerOneTookItsName) {
    test::ScratchFolder scratch;
    const auto program = scratch / "MarivoltBrondal";
    fs::copy_file(MB_REPORT_PROGRAM, program);
    const auto program_bytes = fs::file_size(program);

    // The name it was started from, where the newer build now stands; its own
    // bytes are still those it runs.
    EXPECT_EQ(report_after_replacement({program.string()}, program),
              program.string() + "\n" + std::to_string(program_bytes));
}

// The same started by the system and through the dynamic loader, from a
// folder whose name holds a line break, as root and as a user without
// privileges (who may read where the system's links point, not follow all).
TEST(ExecutablePath, IsTheStartedFileHoweverStartedAndWhoeverRunsIt) {
    const fs::path system_loader = "/lib64/ld-linux-x86-64.so.2";
    if (!fs::exists(system_loader)) GTEST_SKIP() << "no " << system_loader;
    test::ScratchFolder scratch;
    scratch.open_to_others();
    const auto loader = scratch / "ld.so";
    fs::copy_file(system_loader, loader);
    for (const bool through_loader : {false, true}) {
        for (const bool privileged : {true, false}) {
            SCOPED_TRACE(std::string(through_loader ? "through the loader" : "started by the system") +
                         (privileged ? ", as root" : ", without privileges"));
            const auto folder = scratch / ("Games\nMarivolt" + std::to_string(through_loader) + std::to_string(privileged));
            fs::create_directories(folder);
            fs::permissions(folder, fs::perms::all);
            const auto program = folder / "MarivoltBrondal";
            fs::copy_file(MB_REPORT_PROGRAM, program);
            fs::permissions(program, static_cast<fs::perms>(0755));
            // Only its owner may give the file a second name.
            constexpr uid_t nobody = 65534;
            if (!privileged) {
                ASSERT_EQ(::chown(program.c_str(), nobody, nobody), 0);
            }
            std::vector<std::string> start{program.string()};
            if (through_loader) start.insert(start.begin(), loader.string());
            const auto report = [&] { return report_after_replacement(start, program); };
            EXPECT_EQ(privileged ? report() : test::run_unprivileged(report),
                      program.string() + "\n" + std::to_string(fs::file_size(MB_REPORT_PROGRAM)));
        }
    }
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
