// The real window drawn by OpenGL under a virtual display into PNG files, kept
// as test artefacts: the first frames while checking, and each page.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "feed/transfer.hpp"
#include "launcher/window/app.hpp"
#include "launcher/window/offscreen_window.hpp"
#include "launcher/window/run_window.hpp"
#include "launcher/window/textures.hpp"
#include "tests/window/artefacts.hpp"
#include "tests/window/offscreen_app.hpp"

namespace mb {
namespace {

namespace fs = std::filesystem;

TEST(WindowRender, CheckingAndEveryPage) {
    test::OffscreenScene scene;
    if (!scene.skipped.empty()) GTEST_SKIP() << scene.skipped;
    ASSERT_NE(scene.app, nullptr) << scene.failed;
    OffscreenWindow& window = *scene.window;
    LauncherApp& a = *scene.app;

    const fs::path folder = test::window_artefact_folder();
    fs::create_directories(folder);
    auto capture = [&](const char* name, int frames) {
        for (int i = 0; i < frames; ++i) window.paint(a, 0.05f);
        const fs::path png = folder / (std::string(name) + ".png");
        auto written = window.write_png(png);
        ASSERT_TRUE(written.has_value()) << written.error();
        std::ifstream in(png, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        const auto image = decode_image(bytes);
        ASSERT_TRUE(image.has_value()) << png;
        EXPECT_EQ(image->width, 1120);
        EXPECT_EQ(image->height, 740);
        // Something was painted: the title bar's gold wordmark is not the clear colour.
        bool gold = false;
        for (int y = 20; y < 44 && !gold; ++y)
            for (int x = 80; x < 300 && !gold; ++x) {
                const std::uint8_t* p = &image->rgba[(static_cast<std::size_t>(y) * 1120 + x) * 4];
                gold = p[0] > 150 && p[1] > 120 && p[2] < 120;
            }
        EXPECT_TRUE(gold) << png;
    };

    capture("window-checking", 3);  // the first frames, before the worker answers
    EXPECT_EQ(a.phase, Phase::Checking);

    InstallStatus status;
    status.installed = ContentVersion{1021};
    status.latest = ContentVersion{1021};
    (void)scene.worker.events->send(event::CheckResult{status});
    capture("window-home", 20);
    EXPECT_EQ(a.phase, Phase::Ready);
    a.page = Page::News;
    capture("window-news", 20);
    a.page = Page::Patches;
    capture("window-patches", 20);
}

}  // namespace
}  // namespace mb
