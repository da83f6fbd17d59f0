// Downloading a whole 1 GiB pack through source_fetch from nginx on
// 127.0.0.1, side by side with `curl -o /dev/null` of the same URL in the same
// run, and the peak resident memory of a process that does one such fetch.
//
// Needs a web server: MB_BENCH_URL is the base URL ("http://127.0.0.1:port/")
// that serves the folder MB_BENCH_DIR. bench/run sets both up.

#include <mimalloc-new-delete.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/bench_support.hpp"
#include "feed/release_source.hpp"
#include "feed/source_fetch.hpp"
#include "launcher/fetch_packs.hpp"

namespace {

using namespace mb::bench;

constexpr std::uint64_t pack_size = std::uint64_t{1} << 30;
constexpr const char* fetch_once_flag = "--fetch-once";

std::optional<std::string> base_url() {
    const char* url = std::getenv("MB_BENCH_URL");
    if (url == nullptr || *url == '\0') return std::nullopt;
    return mb::base_url(url);
}

// The pack file in the served folder, written once per run and removed at exit.
class ServedPack {
public:
    ServedPack() : path_(data_folder() / ("mb-fetch-bench-" + std::to_string(::getpid()) + ".pack")) {
        std::string block(1 << 20, '\0');
        std::FILE* out = std::fopen(path_.c_str(), "wb");
        if (out == nullptr) std::abort();
        for (std::uint64_t written = 0; written < pack_size; written += block.size()) {
            fill_game_like(block, written >> 20);
            if (std::fwrite(block.data(), 1, block.size(), out) != block.size()) std::abort();
        }
        if (std::fclose(out) != 0) std::abort();
    }
    ~ServedPack() {
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
    std::string name() const { return path_.filename().string(); }

private:
    fs::path path_;
};

const ServedPack& served_pack() {
    static const ServedPack pack;
    return pack;
}

// One whole-file fetch with the download callback the jobs use; the bytes
// received, or none on failure.
std::optional<std::uint64_t> fetch_through_source(const std::string& url, const std::string& name) {
    auto source = mb::open_release_source(url);
    if (!source) return std::nullopt;
    const mb::JobContext context{data_folder(), std::move(*source), std::make_shared<mb::TransferControl>(), {}};
    const mb::EventSink sink = [](mb::WorkerEvent) {};
    mb::DownloadContext download{.job_context = context, .sink = sink, .total = pack_size};
    download.start = download.last_report = download.clock.now();
    const mb::ProgressFn progress = [&download](std::uint64_t n) { mb::download_progress(download, n); };
    auto bytes = mb::source_fetch(context.release_source, name, std::nullopt, progress);
    if (!bytes) {
        std::fprintf(stderr, "%s\n", mb::display_patch_error(bytes.error()).c_str());
        return std::nullopt;
    }
    return bytes->size();
}

std::optional<double> run_curl(const std::string& url) { return time_tool({"curl", "-s", "-f", "-o", "/dev/null", url}); }

void BM_SourceFetchVsCurl(benchmark::State& state) {
    const auto url = base_url();
    if (!url) {
        state.SkipWithError("MB_BENCH_URL is not set (bench/run starts nginx and sets it)");
        return;
    }
    const std::string name = served_pack().name();
    if (fetch_through_source(*url, name) != pack_size || !run_curl(*url + name)) {
        state.SkipWithError("the fetch or curl failed");
        return;
    }
    double ours_total = 0, tool_total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto got = fetch_through_source(*url, name);
        const double ours = seconds_since(start);
        const auto tool = run_curl(*url + name);
        if (got != pack_size || !tool) {
            state.SkipWithError("the fetch or curl failed");
            return;
        }
        state.SetIterationTime(ours);
        ours_total += ours;
        tool_total += *tool;
    }
    const double bytes = static_cast<double>(pack_size) * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["ours_GBps"] = bytes / ours_total / 1e9;
    state.counters["curl_GBps"] = bytes / tool_total / 1e9;
    state.counters["ratio"] = tool_total / ours_total;
}
BENCHMARK(BM_SourceFetchVsCurl)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// Peak resident memory in MiB of a fresh process running argv, as
// /usr/bin/time reports it (a spawned child's own rusage would also count the
// memory of this process, whose pages it shares until it starts the program).
std::optional<double> peak_memory_of(std::vector<std::string> argv) {
    const fs::path report = data_folder() / ("mb-fetch-bench-" + std::to_string(::getpid()) + ".rss");
    argv.insert(argv.begin(), {"/usr/bin/time", "-f", "%M", "-o", report.string()});
    const bool ran = time_tool(argv).has_value();
    std::FILE* in = std::fopen(report.c_str(), "r");
    long kib = -1;
    if (in != nullptr) {
        if (std::fscanf(in, "%ld", &kib) != 1) kib = -1;
        std::fclose(in);
    }
    std::error_code ignored;
    fs::remove(report, ignored);
    if (!ran || kib < 0) return std::nullopt;
    return static_cast<double>(kib) / 1024;
}

// A fresh process that fetches the pack once: its peak resident memory, and
// that of curl doing the same.
void BM_SourceFetchPeakMemory(benchmark::State& state) {
    const auto url = base_url();
    if (!url) {
        state.SkipWithError("MB_BENCH_URL is not set (bench/run starts nginx and sets it)");
        return;
    }
    const std::string name = served_pack().name();
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    double ours_peak = 0, curl_peak = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto ours = peak_memory_of({self, fetch_once_flag, *url, name});
        state.SetIterationTime(seconds_since(start));
        const auto curl = peak_memory_of({"curl", "-s", "-f", "-o", "/dev/null", *url + name});
        if (!ours || !curl) {
            state.SkipWithError("the fetch or curl failed (needs /usr/bin/time)");
            return;
        }
        ours_peak = std::max(ours_peak, *ours);
        curl_peak = std::max(curl_peak, *curl);
    }
    state.counters["pack_MiB"] = static_cast<double>(pack_size >> 20);
    state.counters["peak_rss_MiB"] = ours_peak;
    state.counters["curl_peak_rss_MiB"] = curl_peak;
    state.counters["over_pack_MiB"] = ours_peak - static_cast<double>(pack_size >> 20);
}
BENCHMARK(BM_SourceFetchPeakMemory)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], fetch_once_flag) == 0)
        return fetch_through_source(argv[2], argv[3]) == pack_size ? 0 : 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
