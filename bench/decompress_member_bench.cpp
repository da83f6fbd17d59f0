// decompress_member of a 256 MiB member, side by side with `zstd -d` of the
// same frame to /dev/null in the same run. decompress_member also checks the
// content's SHA-256, which zstd does not (it hashes on a second thread while
// it decompresses); the parts show where the time goes.

#include <mimalloc-new-delete.h>

#include <cstdio>
#include <memory>

#include <benchmark/benchmark.h>
#include <zstd.h>

#include "bench/bench_support.hpp"
#include "feed/pack_member.hpp"
#include "feed/sha256.hpp"

namespace {

using namespace mb::bench;

constexpr std::size_t member_size = std::size_t{256} << 20;

struct Member {
    ScratchFolder folder{"mb-decompress-bench"};
    fs::path file = folder.path() / "member.zst";
    std::string name;
    std::string compressed;

    Member() {
        const std::string content = game_like_content(member_size, 7);
        name = mb::hash_bytes_sha256(content);
        // One frame with its size declared, as the release tools write members.
        std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), &ZSTD_freeCCtx);
        ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, 3);
        ZSTD_CCtx_setParameter(context.get(), ZSTD_c_nbWorkers, 4);
        compressed.resize(ZSTD_compressBound(content.size()));
        const std::size_t n =
            ZSTD_compress2(context.get(), compressed.data(), compressed.size(), content.data(), content.size());
        if (ZSTD_isError(n)) std::abort();
        compressed.resize(n);
        std::FILE* out = std::fopen(file.c_str(), "wb");
        if (out == nullptr || std::fwrite(compressed.data(), 1, n, out) != n || std::fclose(out) != 0) std::abort();
    }

    std::span<const std::uint8_t> bytes() const {
        return {reinterpret_cast<const std::uint8_t*>(compressed.data()), compressed.size()};
    }
};

const Member& member() {
    static const Member instance;
    return instance;
}

std::optional<double> run_zstd(const fs::path& file) { return time_tool({"zstd", "-d", "-q", "-c", file.string()}); }

void BM_DecompressMemberVsZstd(benchmark::State& state) {
    const Member& m = member();
    if (!mb::decompress_member(m.bytes(), m.name, member_size) || !run_zstd(m.file)) {
        state.SkipWithError("decompress_member or zstd failed");
        return;
    }
    double ours_total = 0, tool_total = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        auto content = mb::decompress_member(m.bytes(), m.name, member_size);
        const double ours = seconds_since(start);
        benchmark::DoNotOptimize(content);
        content = {};
        const auto tool = run_zstd(m.file);
        if (!tool) {
            state.SkipWithError("zstd failed");
            return;
        }
        state.SetIterationTime(ours);
        ours_total += ours;
        tool_total += *tool;
    }
    const double bytes = static_cast<double>(member_size) * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["ours_GBps"] = bytes / ours_total / 1e9;
    state.counters["zstd_GBps"] = bytes / tool_total / 1e9;
    state.counters["ratio"] = tool_total / ours_total;
    state.counters["compressed_MiB"] = static_cast<double>(m.compressed.size()) / (1 << 20);
}
BENCHMARK(BM_DecompressMemberVsZstd)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// decompress_member into a scratch that a run of members reuses, as the jobs
// do for members they check or write and then drop.
void BM_DecompressMemberIntoScratch(benchmark::State& state) {
    const Member& m = member();
    mb::MemberScratch scratch;
    for (auto _ : state) {
        auto content = mb::decompress_member(m.bytes(), m.name, member_size, scratch);
        if (!content) state.SkipWithError("decompress_member failed");
        benchmark::DoNotOptimize(content);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(member_size * state.iterations()));
}
BENCHMARK(BM_DecompressMemberIntoScratch)->Unit(benchmark::kMillisecond);

// The two halves of decompress_member alone: the one-shot decompression into
// a buffer of the final size, and the SHA-256 of the content.
void BM_OneShotDecompress(benchmark::State& state) {
    const Member& m = member();
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(), &ZSTD_freeDCtx);
    const bool fresh_buffer = state.range(0) != 0;
    mb::Bytes reused(member_size);
    for (auto _ : state) {
        mb::Bytes fresh;
        if (fresh_buffer) fresh.resize(member_size);
        mb::Bytes& out = fresh_buffer ? fresh : reused;
        const std::size_t n =
            ZSTD_decompressDCtx(context.get(), out.data(), out.size(), m.compressed.data(), m.compressed.size());
        if (n != member_size) state.SkipWithError("zstd failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(member_size * state.iterations()));
}
BENCHMARK(BM_OneShotDecompress)->ArgName("fresh_buffer")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Sha256OfContent(benchmark::State& state) {
    const Member& m = member();
    auto content = mb::decompress_member(m.bytes(), m.name, member_size);
    if (!content) {
        state.SkipWithError("decompress_member failed");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(mb::hash_bytes_sha256(*content));
    state.SetBytesProcessed(static_cast<std::int64_t>(member_size * state.iterations()));
}
BENCHMARK(BM_Sha256OfContent)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
