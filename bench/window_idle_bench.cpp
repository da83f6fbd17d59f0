// The launcher window at rest, in the headless harness of the window tests:
// how many frames an idle window asks for in 10 s (Ready, motion reduced, no
// job), and the CPU time one frame of the home page costs, at rest and while
// a download moves the bar.

#include <mimalloc-new-delete.h>

#include <time.h>

#include <benchmark/benchmark.h>

#include "launcher/window/frame.hpp"
#include "tests/window/headless.hpp"

namespace {

double thread_cpu_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// An app that has had its check answered: up to date, nothing running.
void bring_to_ready(mb::test::TestApp& t, mb::test::HeadlessGui& gui, bool reduce_motion) {
    mb::InstallStatus status;
    status.installed = status.latest = mb::ContentVersion{1003};
    t.events.send(mb::event::CheckResult{status});
    t.app->reduce_motion = reduce_motion;
    // Let the phase change and the bar settle, as a second of frames would.
    for (int i = 0; i < 120; ++i) gui.frame(*t.app, 1.0f / 60.0f);
}

// The event loop's view: frames asked for by the repaint policy alone, with
// no input and no worker event, over 10 s.
void BM_IdleWindowFramesIn10s(benchmark::State& state) {
    std::int64_t frames = 0;
    for (auto _ : state) {
        mb::test::HeadlessGui gui;
        auto t = mb::test::make_test_app();
        bring_to_ready(t, gui, true);
        frames = 0;
        for (double elapsed = 0;;) {
            const auto delay = mb::next_repaint_delay(*t.app);
            if (!delay || elapsed + *delay > 10.0) break;
            elapsed += *delay;
            gui.frame(*t.app, static_cast<float>(*delay));
            ++frames;
        }
        if (t.app->phase != mb::Phase::Ready) state.SkipWithError("the window did not reach Ready");
    }
    state.counters["frames_in_10s"] = static_cast<double>(frames);
}
BENCHMARK(BM_IdleWindowFramesIn10s)->Iterations(1)->Unit(benchmark::kMillisecond);

void frame_cost(benchmark::State& state, bool downloading) {
    mb::test::HeadlessGui gui;
    auto t = mb::test::make_test_app();
    bring_to_ready(t, gui, !downloading);
    if (downloading) {
        t.events.send(mb::event::StageStarted{mb::Stage::Download});
        t.events.send(mb::event::Progress{1, 2});
    }
    std::uint64_t done = 1;
    const double start = thread_cpu_seconds();
    for (auto _ : state) {
        if (downloading) t.events.send(mb::event::Progress{++done % 1000, 1000});
        gui.frame(*t.app, 1.0f / 60.0f);
    }
    const double cpu = thread_cpu_seconds() - start;
    state.counters["cpu_ms_per_frame"] = cpu * 1e3 / static_cast<double>(state.iterations());
}

void BM_FrameCpuAtRest(benchmark::State& state) { frame_cost(state, false); }
BENCHMARK(BM_FrameCpuAtRest)->Unit(benchmark::kMicrosecond);

void BM_FrameCpuWhileDownloading(benchmark::State& state) { frame_cost(state, true); }
BENCHMARK(BM_FrameCpuWhileDownloading)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
