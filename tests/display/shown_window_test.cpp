// The real window as the display shows it, under Xvfb with the renderer the
// machine has: a frame that presents only what it repainted leaves the
// picture of the whole frame on the display at every display scale; a window
// minimised during a job draws nothing, takes the job's events all the same,
// and shows the current state whole once restored; a window given another
// size from outside goes on and shows the whole picture once the size
// settles; and the status card keeps moving while a job hashes on every core.

#include <gtest/gtest.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "launcher/window/app.hpp"
#include "feed/sha256.hpp"
#include "launcher/window/gui_host.hpp"
#include "platform/thread.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/virtual_display.hpp"
#include "tests/support/window_manager.hpp"
#include "tests/window/offscreen_app.hpp"

namespace mb {
namespace {

InstallStatus one_patch_pending() {
    InstallStatus status;
    status.installed = ContentVersion{1021};
    status.latest = ContentVersion{1022};
    status.patch_count = 1;
    status.download_bytes = 734'003'200;
    return status;
}

// The display the scenes run on; a window read back must lie on it whole.
constexpr int screen_width = 2600, screen_height = 1700;

// A display big enough for the window at 200 %, at `dpi`, and the launcher's
// window on it with a scripted worker.
struct ShownScene {
    explicit ShownScene(int dpi, const WindowOptions& options = {}) : display(screen_width, screen_height) {
        if (!display.available()) {
            skipped = "no display could be started: " + display.why_not();
            return;
        }
        if (dpi != 96) failed = test::set_display_dpi(dpi);
        if (!failed.empty()) return;
        auto opened = ShownWindow::open(options, [this](ImGuiContext& gui, AppServices services) {
            return test::create_scripted_app(gui, std::move(services), worker);
        });
        if (!opened) {
            skipped = "no OpenGL window on the virtual display: " + opened.error();
            return;
        }
        window = std::move(*opened);
    }

    // What the worker does after each event: sends it and asks for a repaint.
    void send(WorkerEvent event) {
        ASSERT_FALSE(worker.events->send(std::move(event))) << "the app has gone";
        window->repaint_request()();
    }

    test::VirtualDisplay display;
    test::WorkerEnds worker;
    std::unique_ptr<ShownWindow> window;
    std::string skipped;
    std::string failed;
};

// What the display shows against the same frame painted whole.
long differing_from_whole(ShownWindow& window) {
    const std::vector<unsigned char> shown = window.shown_pixels();
    if (shown.empty()) return -1;
    return test::differing_pixels(shown, window.whole_pixels());
}

// The display's Xft.dpi, and whether frames may present only their box.
class ShownAtScale : public testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(ShownAtScale, PresentingWhatARepaintChangedShowsTheWholeFramesPicture) {
    const auto [dpi, partial] = GetParam();
    WindowOptions options;
    options.partial_present = partial;
    ShownScene scene(dpi, options);
    if (!scene.skipped.empty()) GTEST_SKIP() << scene.skipped;
    ASSERT_TRUE(scene.failed.empty()) << scene.failed;
    ShownWindow& window = *scene.window;
    EXPECT_EQ(window.size(), std::make_pair(1120 * dpi / 96, 740 * dpi / 96));
    if (!partial) {
        EXPECT_FALSE(window.presents_partially());
    }
    std::printf("presents partially: %s\n", window.presents_partially() ? "yes" : "no (whole pictures are swapped)");

    for (int i = 0; i < 4; ++i) window.turn();  // the first frames, checking
    InstallStatus ready;
    ready.installed = ready.latest = ContentVersion{1021};
    scene.send(event::CheckResult{ready});
    for (int i = 0; i < 12; ++i) window.turn();
    EXPECT_EQ(window.app().phase, Phase::Ready);
    for (int i = 0; i < 4; ++i) {
        window.turn();
        EXPECT_EQ(differing_from_whole(window), 0) << "the pulse, frame " << i;
    }

    scene.send(event::CheckResult{one_patch_pending()});
    window.turn();  // the update starts by itself
    scene.send(event::StageStarted{Stage::Download});
    constexpr std::uint64_t total = 734'003'200;
    for (const std::uint64_t done : {total / 12, total / 10, total / 9, total / 3, total / 2}) {
        scene.send(event::Progress{done, total});
        window.turn();
        EXPECT_EQ(differing_from_whole(window), 0) << "a download's figures at " << done;
        window.turn();
        EXPECT_EQ(differing_from_whole(window), 0) << "a download's bar easing at " << done;
    }
    EXPECT_EQ(window.app().phase, Phase::Download);
}

// 100 %, 125 %, 150 %, 175 % and 200 %; and at 150 % where every frame swaps
// the whole picture, as where the display has no partial present.
INSTANTIATE_TEST_SUITE_P(ShownWindow, ShownAtScale,
                         testing::Values(std::make_tuple(96, true), std::make_tuple(120, true),
                                         std::make_tuple(144, true), std::make_tuple(168, true),
                                         std::make_tuple(192, true), std::make_tuple(144, false)));

// Turns the window's loop, the worker asking for a repaint each time, until
// `done` holds or 200 turns have passed.
template <class Done>
bool turn_until(ShownScene& scene, Done&& done) {
    for (int i = 0; i < 200 && !done(); ++i) {
        scene.window->repaint_request()();
        scene.window->turn();
    }
    return done();
}

class MinimisedDuringAJob : public testing::TestWithParam<int> {};  // the display's Xft.dpi

TEST_P(MinimisedDuringAJob, DrawsNothingTakesTheEventsAndShowsTheCurrentStateWholeWhenRestored) {
    ShownScene scene(GetParam());
    if (!scene.skipped.empty()) GTEST_SKIP() << scene.skipped;
    ASSERT_TRUE(scene.failed.empty()) << scene.failed;
    test::WindowManager manager;
    if (!manager.available()) GTEST_SKIP() << "no window manager: " << manager.why_not();
    ShownWindow& window = *scene.window;
    const std::string id = std::to_string(window.x11_window());
    auto xdotool = [&](const char* command) {
        const auto run = test::run_process({"/usr/bin/xdotool", command, "--sync", id});
        return run.exit_code == 0 ? std::string() : "xdotool " + std::string(command) + ": " + run.err;
    };

    for (int i = 0; i < 4; ++i) window.turn();
    scene.send(event::CheckResult{one_patch_pending()});
    for (int i = 0; i < 4; ++i) window.turn();
    ASSERT_TRUE(window.app().busy) << "the update started by itself";
    scene.send(event::StageStarted{Stage::Download});
    constexpr std::uint64_t total = 734'003'200;
    scene.send(event::Progress{total / 10, total});
    for (int i = 0; i < 4; ++i) window.turn();

    if (const std::string failed = xdotool("windowminimize"); !failed.empty()) GTEST_SKIP() << failed;
    ASSERT_TRUE(turn_until(scene, [&] { return window.iconified(); })) << "the window manager minimised it";
    const std::uint64_t shown_before = window.frames_shown();

    // The job goes on: a download that ends and an apply that begins.
    for (const std::uint64_t done : {total / 4, total / 2, total}) {
        scene.send(event::Progress{done, total});
        window.turn();
    }
    scene.send(event::StageStarted{Stage::Apply});
    window.turn();
    for (std::uint64_t done = 1; done <= 7; ++done) {
        scene.send(event::Progress{done, 12});
        window.turn();
    }
    EXPECT_EQ(window.frames_shown(), shown_before) << "frames drawn while minimised";
    EXPECT_EQ(window.app().phase, Phase::Apply) << "the events were taken while minimised";
    EXPECT_EQ(window.app().done, 7u);

    ASSERT_EQ(xdotool("windowactivate"), "");
    ASSERT_TRUE(turn_until(scene, [&] { return !window.iconified() && window.frames_shown() > shown_before; }))
        << "a frame after the restore";
    EXPECT_EQ(window.app().phase, Phase::Apply);
    EXPECT_EQ(differing_from_whole(window), 0) << "the first frame after the restore";
    for (int i = 0; i < 3; ++i) {
        window.turn();
        EXPECT_EQ(differing_from_whole(window), 0) << "frame " << i + 2 << " after the restore";
    }
}

INSTANTIATE_TEST_SUITE_P(ShownWindow, MinimisedDuringAJob, testing::Values(96, 144));

// Starts a download and shows its first frames, so that the frames that
// follow repaint and present the status card alone.
void start_a_download(ShownScene& scene) {
    ShownWindow& window = *scene.window;
    for (int i = 0; i < 4; ++i) window.turn();
    scene.send(event::CheckResult{one_patch_pending()});
    for (int i = 0; i < 4; ++i) window.turn();
    scene.send(event::StageStarted{Stage::Download});
    for (int i = 0; i < 4; ++i) window.turn();
}

// Window sizes in framebuffer pixels: the window's own size changed by dx and
// dy, or an absolute one.
struct Resize {
    const char* what;
    int dx, dy;
    bool absolute = false;
};

class ResizedFromOutside : public testing::TestWithParam<int> {};  // the display's Xft.dpi

// A tiling window manager, or xdotool, gives the fixed-size window another
// size (openbox honours the fixed size, so no window manager runs here). On a
// software renderer that presents a box, a box of the new size on the old back
// buffer ended the launcher with an X error.
TEST_P(ResizedFromOutside, GoesOnAndShowsTheWholePictureOnceTheSizeSettles) {
    ShownScene scene(GetParam());
    if (!scene.skipped.empty()) GTEST_SKIP() << scene.skipped;
    ASSERT_TRUE(scene.failed.empty()) << scene.failed;
    ShownWindow& window = *scene.window;
    std::printf("presents partially: %s\n", window.presents_partially() ? "yes" : "no (whole pictures are swapped)");
    const auto own = window.size();
    const std::string id = std::to_string(window.x11_window());
    start_a_download(scene);
    constexpr std::uint64_t total = 734'003'200;
    std::uint64_t done = total / 20;

    auto xdotool = [&](const char* command, int x, int y) {
        const auto run = test::run_process({"/usr/bin/xdotool", command, id, std::to_string(x), std::to_string(y)});
        return run.exit_code == 0 ? std::string() : "xdotool " + std::string(command) + ": " + run.err;
    };
    auto resize = [&](int width, int height) { return xdotool("windowsize", width, height); };
    // In the corner, so that every size up to the screen's lies on it.
    if (const std::string failed = xdotool("windowmove", 0, 0); !failed.empty()) GTEST_SKIP() << failed;
    // Frames go on while the size settles, the download's figures changing.
    auto settle_at = [&](int width, int height) {
        const bool settled = turn_until(scene, [&] {
            done += total / 500;
            scene.send(event::Progress{done, total});
            return window.size() == std::make_pair(width, height);
        });
        for (int i = 0; i < 3; ++i) {
            scene.send(event::Progress{done += total / 500, total});
            window.turn();
        }
        return settled;
    };

    const Resize resizes[] = {{"larger", 280, 160},
                              {"one pixel taller", 0, 1},
                              {"one pixel wider", 1, 0},
                              {"smaller", -320, -240},
                              {"one pixel each way", 1, 1, true},
                              {"as large as the screen", screen_width, screen_height, true}};
    for (const Resize& r : resizes) {
        const int width = r.absolute ? r.dx : own.first + r.dx, height = r.absolute ? r.dy : own.second + r.dy;
        if (const std::string failed = resize(width, height); !failed.empty()) GTEST_SKIP() << failed;
        ASSERT_TRUE(settle_at(width, height)) << r.what << ": the window took the size";
        EXPECT_EQ(differing_from_whole(window), 0) << r.what << " (" << width << "x" << height << ")";
    }

    // Many sizes in a row, the window turning between some of them only.
    const unsigned seed = std::random_device{}();
    std::printf("seed of the sizes in a row: %u\n", seed);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> change(-400, 400);
    int width = own.first, height = own.second;
    for (int i = 0; i < 12; ++i) {
        width = std::clamp(own.first + change(random), 1, screen_width);
        height = std::clamp(own.second + change(random), 1, screen_height);
        ASSERT_EQ(resize(width, height), "");
        if (i % 3 == 0) window.turn();
    }
    ASSERT_TRUE(settle_at(width, height)) << "the last of the sizes in a row";
    EXPECT_EQ(differing_from_whole(window), 0) << "after many sizes in a row (" << width << "x" << height << ")";

    ASSERT_EQ(resize(own.first, own.second), "");
    ASSERT_TRUE(settle_at(own.first, own.second)) << "its own size back";
    EXPECT_EQ(differing_from_whole(window), 0) << "its own size back";
    EXPECT_EQ(window.app().phase, Phase::Download);
    EXPECT_FALSE(window.closed());
}

INSTANTIATE_TEST_SUITE_P(ShownWindow, ResizedFromOutside, testing::Values(96, 192));

double process_cpu_seconds() {
    timespec used{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) * 1e-9;
}

// The processor time of the window's own work as /proc tells it, apart from
// the window's bookkeeping: this thread, which runs the window, and the
// software renderer's threads (llvmpipe-N), which draw its pixels.
double window_own_cpu_seconds() {
    const std::string own = std::to_string(platform::current_thread_id());
    long ticks = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (task.path().filename() != own && !name.starts_with("llvmpipe-")) continue;
        std::ifstream stat_file(task.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        for (int i = 0; i < 11 && fields >> field; ++i) {
        }
        long user = 0, system = 0;
        fields >> user >> system;
        ticks += user + system;
    }
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Threads that hash as a verify's pool does, one per core, for as long as
// they live; each tells its id.
class HashingOnEveryCore {
public:
    HashingOnEveryCore() {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        ids_.resize(cores);
        for (unsigned i = 0; i < cores; ++i)
            threads_.emplace_back([this, i] {
                ids_[i] = platform::current_thread_id();
                started_.fetch_add(1);
                std::vector<std::uint8_t> bytes(1 << 20, 0x5a);
                for (std::uint8_t round = 0; !stop_.load(); ++round) {
                    bytes[round] = round;
                    (void)hash_bytes_sha256(std::span<const std::uint8_t>(bytes));
                }
            });
        while (started_.load() < cores) std::this_thread::yield();
    }
    ~HashingOnEveryCore() {
        stop_ = true;
        for (auto& thread : threads_) thread.join();
    }
    const std::vector<platform::ThreadId>& ids() const { return ids_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<unsigned> started_{0};
    std::vector<platform::ThreadId> ids_;
    std::vector<std::thread> threads_;
};

class HashingJob : public testing::TestWithParam<int> {};  // the display's Xft.dpi

// A frame's cost is the window's own work: its thread and its renderer's,
// never the job's; so the card moves while a verify hashes on every core, as
// the frames' pace follows what drawing the card costs.
TEST_P(HashingJob, TheCardKeepsMovingAndTheWindowCountsOnlyItsOwnWork) {
    ShownScene scene(GetParam());
    if (!scene.skipped.empty()) GTEST_SKIP() << scene.skipped;
    ASSERT_TRUE(scene.failed.empty()) << scene.failed;
    ShownWindow& window = *scene.window;
    start_a_download(scene);
    scene.send(event::StageStarted{Stage::Verify});
    constexpr std::uint64_t total = 40'000;
    scene.send(event::Progress{total / 4, total});

    const HashingOnEveryCore hashing;
    // The verify's progress every 50 ms, from a thread of its own as the job's.
    std::atomic<bool> stop{false};
    std::atomic<platform::ThreadId> reporter_id{0};
    std::thread reporter([&] {
        reporter_id = platform::current_thread_id();
        for (std::uint64_t done = total / 4; !stop && done < total; done += 20) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            (void)scene.worker.events->send(event::Progress{done, total});
            window.repaint_request()();
        }
    });

    using Clock = std::chrono::steady_clock;
    const double cpu_before = process_cpu_seconds(), own_before = window_own_cpu_seconds();
    const std::uint64_t frames_before = window.frames_shown();
    const Clock::time_point start = Clock::now();
    Clock::time_point last_frame = start;
    double longest_still = 0;
    while (Clock::now() - start < std::chrono::milliseconds(2500)) {
        const std::uint64_t shown = window.frames_shown();
        window.turn();
        if (window.frames_shown() != shown) {
            const Clock::time_point now = Clock::now();
            longest_still = std::max(longest_still, std::chrono::duration<double>(now - last_frame).count());
            last_frame = now;
        }
    }
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    const double own_share = (window_own_cpu_seconds() - own_before) / took;
    const auto frames = static_cast<double>(std::max<std::uint64_t>(1, window.frames_shown() - frames_before));
    const double cpu_per_frame = (process_cpu_seconds() - cpu_before) / frames;
    stop = true;
    reporter.join();

    std::printf("frames: %.0f in %.2f s, longest still %.3f s, the window's own share %.0f %%, cost %.2f ms, "
                "process per frame %.1f ms\n",
                frames, took, longest_still, own_share * 100, window.frame_cost() * 1000, cpu_per_frame * 1000);
    EXPECT_LE(longest_still, 1.0) << "the card stood still";
    // Many times a second (the window aims at 20 or more), unless drawing the
    // card takes a good share of a core by itself. Half of that here, as the
    // machine running the test may be busy far beyond the job's threads.
    if (own_share < 0.15) {
        EXPECT_GE(frames / took, 10.0) << "the card's frames, while the window took " << own_share * 100 << " %";
    }
    EXPECT_GT(window.frame_cost(), 0.0);
    EXPECT_LT(window.frame_cost(), cpu_per_frame / 4) << "the job's threads counted in a frame's cost";

    const std::vector<platform::ThreadId> counted = window.counted_threads();
    ASSERT_FALSE(counted.empty());
    EXPECT_EQ(counted.front(), platform::current_thread_id()) << "the window's own thread first";
    for (const platform::ThreadId thread : platform::process_threads()) {
        if (platform::thread_name(thread).starts_with("llvmpipe-")) {
            EXPECT_TRUE(std::ranges::find(counted, thread) != counted.end()) << "renderer thread " << thread;
        }
    }
    for (const platform::ThreadId job : hashing.ids())
        EXPECT_TRUE(std::ranges::find(counted, job) == counted.end()) << "hashing thread " << job;
    EXPECT_TRUE(std::ranges::find(counted, reporter_id.load()) == counted.end()) << "the job's reporting thread";
}

INSTANTIATE_TEST_SUITE_P(ShownWindow, HashingJob, testing::Values(96, 192));

}  // namespace
}  // namespace mb
