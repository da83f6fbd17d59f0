// The archive path hash and member lookups: uids of ASCII and GBK paths,
// opening archives of 100,000 and of 4,194,304 entries (the most accepted),
// and finding members by uid.

#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "brondal-data/path_hash.hpp"
#include "brondal-data/wdf_archive.hpp"
#include "tests/support/wdf_writer.hpp"

namespace {

namespace fs = std::filesystem;

// The path is 38 ASCII bytes. Bytes processed is iterations times that length, and DoNotOptimize
// keeps each hash call from being removed.
void BM_WdfPathUidAscii(benchmark::State& state) {
    const std::string path = "Data/Map/City/Tiles/Tile_0123_0456.DDS";
    for (auto _ : state) benchmark::DoNotOptimize(mb::wdf_path_uid(path));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * path.size()));
}
BENCHMARK(BM_WdfPathUidAscii);

void BM_WdfPathUidGbk(benchmark::State& state) {
    const std::string path = "data/\u5730\u56FE/\u957F\u5B89\u57CE/\u74E6\u7247_0123.dds";
    for (auto _ : state) benchmark::DoNotOptimize(mb::wdf_path_uid(path));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * path.size()));
}
BENCHMARK(BM_WdfPathUidGbk);

// An archive of `count` one-byte members under uids 0, 7, 14, ...
class ArchiveFile {
public:
    // Member i gets uid i*7 and the one-byte content "x", so count=3 writes uids 0, 7 and 14. The
    // process id and the count in the file name let both archive sizes exist at once.
    explicit ArchiveFile(std::uint32_t count) {
        path_ = fs::temp_directory_path() /
                ("mb-wdf-bench-" + std::to_string(::getpid()) + "-" + std::to_string(count) + ".wdf");
        mb::test::WdfWriter writer;
        for (std::uint32_t i = 0; i < count; ++i) writer.add_uid(i * 7, "x");
        writer.write(path_);
    }
    ~ArchiveFile() {
        std::error_code ec;
        fs::remove(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The archive is written once, before timing starts. Each iteration then reopens and parses the
// whole file, and items are counted as entries parsed.
void BM_WdfOpen(benchmark::State& state) {
    const auto count = static_cast<std::uint32_t>(state.range(0));
    const ArchiveFile file(count);
    for (auto _ : state) {
        auto archive = mb::open_wdf_archive("data.wdf", file.path());
        if (!archive) state.SkipWithError(mb::display_patch_error(archive.error()).c_str());
        benchmark::DoNotOptimize(archive);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}
// The second size is the largest entry count the reader accepts.
BENCHMARK(BM_WdfOpen)->Arg(100'000)->Arg(mb::wdf_max_entries)->Unit(benchmark::kMillisecond);

void BM_WdfMemberLookup(benchmark::State& state) {
    constexpr std::uint32_t count = 100'000;
    const ArchiveFile file(count);
    // The archive is kept in a vector because read_wdf_member looks members up across a collection
    // of archives.
    std::vector<mb::WdfArchive> archives;
    archives.push_back(*mb::open_wdf_archive("data.wdf", file.path()));
    // Half of the uids asked for are held, half are not.
    std::mt19937 random(42);
    std::vector<std::uint32_t> uids(4096);
    // Uids are drawn below count*7 = 700,000, and clearing the low bit makes each of them even. So
    // 15 becomes 14, which is held (2*7), while 16 is not.
    for (auto& uid : uids) uid = static_cast<std::uint32_t>(random() % (count * 7)) & ~1u;
    std::size_t i = 0;
    // Arg 0 times only the entry map's find, and Arg 1 times a full member read through
    // read_wdf_member.
    const bool read = state.range(0) != 0;
    for (auto _ : state) {
        // The loop cycles through the 4096 prepared uids, so picking a uid costs only an index.
        const std::uint32_t uid = uids[i++ % uids.size()];
        if (read) {
            benchmark::DoNotOptimize(mb::read_wdf_member(archives, uid, "bench"));
        } else {
            benchmark::DoNotOptimize(archives[0].entries.find(uid));
        }
    }
    // Each iteration is one lookup.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_WdfMemberLookup)->ArgName("read")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
