// Reading a patch manifest of 100,000 entries, next to python3's json module
// loading the same file. Prints a ratio; it does not judge it.

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "feed/manifest.hpp"
#include "feed/sha256.hpp"

extern char** environ;

namespace {

constexpr int entry_count = 100000;

// A manifest shaped like the real ones: mostly object-form entries with
// digests, some with sections, a few in the array form and a few removals.
std::string generate_manifest() {
    // Header fields first, then the entries as the array under "file" whose length
    // BM_ParsePatchManifest checks.
    std::string out = R"({"id": "bench-1001", "version": 1001, "base": 1000, "notes": {"built": "bench"},)";
    out += "\n \"file\": [\n";
    for (int i = 0; i < entry_count; ++i) {
        // Both digests are the SHA-256 of a number's decimal text, so the file is the same on
        // every run; base hashes i + entry_count, which no index in range reaches, so it never
        // equals an entry's own digest.
        const std::string digest = mb::hash_bytes_sha256(std::to_string(i));
        const std::string base = mb::hash_bytes_sha256(std::to_string(i + entry_count));
        if (i > 0) out += ",\n";
        // Indexes ending in 9 are tested first and become array-form removals, so 9 is not merged
        // though divisible by three; of 0 to 9, indexes 0, 3 and 6 are merged and the other six
        // replaced.
        if (i % 10 == 9) {
            out += fmt::format(R"(  ["data/set{}/file{}.dat", "removed", "", 0, "{}"])", i % 97, i, digest);
        } else if (i % 3 == 0) {
            // Doubled braces are literal braces for fmt; the raw string keeps \t as a JSON escape,
            // so the reader must decode a tab inside a section name.
            out += fmt::format(
                R"(  {{"path": "data/set{}/file{}.dat", "kind": "merged", "source": "q7.wdf", "bytes": {}, "sha256": "{}", "sections": ["head", "body\t{}"], "base_sha256": "{}"}})",
                i % 97, i, 1000 + i * 7, digest, i, base);
        } else {
            // Replaced entries carry a JSON null for base_sha256, so the reader meets null as well
            // as strings there.
            out += fmt::format(
                R"(  {{"path": "data/set{}/file{}.dat", "kind": "replaced", "source": "", "bytes": {}, "sha256": "{}", "base_sha256": null}})",
                i % 97, i, 1000 + i * 7, digest);
        }
    }
    out += "\n ]\n}\n";
    return out;
}

struct Fixture {
    std::filesystem::path folder;
    std::filesystem::path file;
    std::string bytes;

    Fixture() {
        // mkdtemp fills in the XXXXXX with a fresh name; without the folder nothing can be timed,
        // so failure aborts.
        std::string pattern = (std::filesystem::temp_directory_path() / "mb-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        folder = pattern;
        file = folder / "manifest.json";
        bytes = generate_manifest();
        // The temporary stream is flushed and closed at the end of this statement, before python3
        // can open the file.
        std::ofstream(file, std::ios::binary) << bytes;
    }
    ~Fixture() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

Fixture& fixture() {
    // Built on first call and shared by both benchmarks and main, so the manifest is generated
    // once; its destruction at exit removes the folder.
    static Fixture f;
    return f;
}

// Seconds that the python3 command takes on the file, or a negative value
// when it cannot run.
double time_python_load(const std::filesystem::path& file) {
    const std::string script = "import json,sys; json.load(open(sys.argv[1]))";
    const std::string path = file.string();
    std::vector<char*> argv = {const_cast<char*>("python3"), const_cast<char*>("-c"), const_cast<char*>(script.c_str()),
                               const_cast<char*>(path.c_str()), nullptr};
    // The clock starts before the spawn, so interpreter start-up is inside the measured time.
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "python3", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    // A failed wait, a signal or a nonzero exit each give -1, which callers read as "could not
    // run".
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ParsePatchManifest(benchmark::State& state) {
    const std::string& bytes = fixture().bytes;
    for (auto _ : state) {
        auto patch = mb::parse_patch_manifest(bytes);
        if (!patch || patch->file.size() != entry_count) {
            state.SkipWithError(patch ? "wrong entry count" : patch.error().text().c_str());
            break;
        }
        benchmark::DoNotOptimize(patch->file.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.counters["entries"] = entry_count;
}
BENCHMARK(BM_ParsePatchManifest)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The whole python3 command, interpreter start included, as a user would time it.
void BM_Python3JsonLoad(benchmark::State& state) {
    for (auto _ : state) {
        const double seconds = time_python_load(fixture().file);
        if (seconds < 0) {
            state.SkipWithError("python3 could not run");
            break;
        }
        // With UseManualTime this child's wall time, not the loop's own, is what the benchmark
        // reports.
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture().bytes.size()));
}
BENCHMARK(BM_Python3JsonLoad)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

template <class F>
double best_of(int runs, F f) {
    // Starts above any real time so the first run always replaces it; with zero runs 1e300 comes
    // back.
    double best = 1e300;
    for (int i = 0; i < runs; ++i) best = std::min(best, f());
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();

    // A one-line summary of the same comparison, best runs on both sides.
    const Fixture& f = fixture();
    // Parse results are not checked here; a wrong count shows up in BM_ParsePatchManifest.
    const double reader = best_of(10, [&] {
        const auto start = std::chrono::steady_clock::now();
        auto patch = mb::parse_patch_manifest(f.bytes);
        benchmark::DoNotOptimize(patch);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
    // best_of keeps the minimum, so a single failed run's -1 wins and the summary reports python3
    // as unable to run.
    const double python = best_of(3, [&] { return time_python_load(f.file); });
    const double megabytes = static_cast<double>(f.bytes.size()) / 1e6;
    std::printf("manifest: %d entries, %.1f MB\n", entry_count, megabytes);
    std::printf("reader:   %.1f ms (%.0f MB/s)\n", reader * 1e3, megabytes / reader);
    if (python > 0) {
        std::printf("python3 json.load (whole command): %.1f ms; the reader is %.1fx as fast\n", python * 1e3,
                    python / reader);
    } else {
        std::printf("python3 json.load: could not run\n");
    }
    benchmark::Shutdown();
    return 0;
}
