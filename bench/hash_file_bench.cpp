// hash_file_sha256 on a 1 GiB file, side by side with `openssl dgst -sha256`
// and `sha256sum` on the same file in the same run, page cache warm for all.
// The counter "ratio" is our throughput over openssl's, "ratio_sha256sum" over
// sha256sum's; 1.0 means as fast.
//
// The file goes to $MB_BENCH_DIR, else the system's temporary folder, and is
// removed at the end.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include <benchmark/benchmark.h>

#include "brondal-patch/file_ops.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t file_size = std::uint64_t{1} << 30;

class BigFile {
public:
    BigFile() {
        const char* dir = std::getenv("MB_BENCH_DIR");
        path_ = fs::path(dir != nullptr ? dir : fs::temp_directory_path().string()) /
                ("mb-hash-bench-" + std::to_string(::getpid()) + ".bin");
        std::vector<char> block(1 << 20);
        std::uint64_t state = 0x9E3779B97F4A7C15ULL;
        std::ofstream out(path_, std::ios::binary);
        for (std::uint64_t written = 0; written < file_size; written += block.size()) {
            for (char& c : block) {
                state = state * 6364136223846793005ULL + 1442695040888963407ULL;
                c = static_cast<char>(state >> 56);
            }
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    ~BigFile() {
        std::error_code ec;
        fs::remove(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

const BigFile& big_file() {
    static const BigFile file;
    return file;
}

// Runs `openssl dgst -sha256 <file>` (or `sha256sum <file>`) with its output
// discarded; false when it could not.
bool run_tool(const fs::path& file, bool sha256sum = false) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::string program = sha256sum ? "sha256sum" : "openssl", command = "dgst", algorithm = "-sha256",
                path = file.string();
    char* openssl_argv[] = {program.data(), command.data(), algorithm.data(), path.data(), nullptr};
    char* sha256sum_argv[] = {program.data(), path.data(), nullptr};
    char** argv = sha256sum ? sha256sum_argv : openssl_argv;
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void BM_HashFileVsOpensslDgst(benchmark::State& state) {
    const fs::path& file = big_file().path();
    // Warm the page cache so that both read memory, not the disk.
    if (!mb::hash_file_sha256(file) || !run_tool(file) || !run_tool(file, true)) {
        state.SkipWithError("hashing, openssl or sha256sum failed");
        return;
    }
    double ours_total = 0, tool_total = 0, sha256sum_total = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        auto digest = mb::hash_file_sha256(file);
        const double ours = seconds_since(start);
        benchmark::DoNotOptimize(digest);
        start = Clock::now();
        run_tool(file);
        const double tool = seconds_since(start);
        start = Clock::now();
        run_tool(file, true);
        sha256sum_total += seconds_since(start);
        state.SetIterationTime(ours);
        ours_total += ours;
        tool_total += tool;
    }
    const double bytes = static_cast<double>(file_size) * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["ours_GBps"] = bytes / ours_total / 1e9;
    state.counters["openssl_GBps"] = bytes / tool_total / 1e9;
    state.counters["ratio"] = tool_total / ours_total;
    state.counters["sha256sum_GBps"] = bytes / sha256sum_total / 1e9;
    state.counters["ratio_sha256sum"] = sha256sum_total / ours_total;
}
BENCHMARK(BM_HashFileVsOpensslDgst)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
