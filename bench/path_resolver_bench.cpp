// Resolving the paths of a 50,000-file install whose names on disk are in
// mixed letter case: requests spelled as on disk (probes only), and requests
// in lower case (each folder listed once, then looked up).

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "brondal-patch/path_resolver.hpp"

namespace {

namespace fs = std::filesystem;

// Fifty folders of 1000 files each give the 50,000 requests that every benchmark iteration
// resolves.
constexpr int folder_count = 50;
constexpr int files_per_folder = 1000;

// Lowers only the ASCII letters A to Z and leaves every other byte as it is, so
// "Data/Map3/Tile_1.DDS" becomes "data/map3/tile_1.dds".
std::string lowered(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

class MixedCaseInstall {
public:
    // Odd folders are named "Map" and even ones "ui", so f=3 gives "Data/Map3". Files with i a
    // multiple of 3 are "icon_" and odd i end in ".DDS", so i=1 gives "Data/Map3/Tile_1.DDS". Both
    // request lists are filled in the same order, so index k in either names the same one-byte
    // file.
    MixedCaseInstall() {
        // The process id in the folder name keeps runs that happen at the same time apart.
        root_ = fs::temp_directory_path() / ("mb-resolver-bench-" + std::to_string(::getpid()));
        for (int f = 0; f < folder_count; ++f) {
            const std::string folder = "Data/" + std::string(f % 2 ? "Map" : "ui") + std::to_string(f);
            fs::create_directories(root_ / folder);
            for (int i = 0; i < files_per_folder; ++i) {
                const std::string file =
                    folder + (i % 3 ? "/Tile_" : "/icon_") + std::to_string(i) + (i % 2 ? ".DDS" : ".png");
                std::ofstream(root_ / file).put('x');
                on_disk_.push_back(file);
                lower_case_.push_back(lowered(file));
            }
        }
    }
    // Uses the error_code overload so that removing the tree cannot throw from the destructor.
    ~MixedCaseInstall() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    const fs::path& root() const { return root_; }
    const std::vector<std::string>& on_disk() const { return on_disk_; }
    const std::vector<std::string>& lower_case() const { return lower_case_; }

private:
    fs::path root_;
    std::vector<std::string> on_disk_, lower_case_;
};

// The function-local static builds the 50,000 files on the first call only, shares them between
// both benchmarks and deletes them at program exit.
const MixedCaseInstall& install() {
    static const MixedCaseInstall instance;
    return instance;
}

void resolve_all(benchmark::State& state, const std::vector<std::string>& requests) {
    for (auto _ : state) {
        // A new resolver in each iteration throws away anything it learned in the one before, so
        // every iteration is timed from cold.
        mb::InstallPathResolver resolver(install().root());
        std::size_t found = 0;
        for (const std::string& request : requests) {
            auto resolved = mb::resolve_install_path(resolver, request);
            // A request counts only when both the result and the value it holds test true.
            found += resolved && *resolved ? 1 : 0;
        }
        // Any miss marks the run as an error, so a timing that skipped files is never reported.
        if (found != requests.size()) state.SkipWithError("a file was not found");
    }
    // Items are iterations times 50,000 requests.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * requests.size()));
}

void BM_ResolveAsOnDisk(benchmark::State& state) { resolve_all(state, install().on_disk()); }
BENCHMARK(BM_ResolveAsOnDisk)->Unit(benchmark::kMillisecond);

void BM_ResolveLowerCase(benchmark::State& state) { resolve_all(state, install().lower_case()); }
BENCHMARK(BM_ResolveLowerCase)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
