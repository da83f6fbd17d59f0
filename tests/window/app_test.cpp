// Creating the window's state: the worker start, fonts, pictures, the first
// Check and the initial values.

#include <algorithm>

#include <gtest/gtest.h>

#include "feed/transfer.hpp"
#include "launcher/window/app.hpp"
#include "launcher/window/assets.hpp"
#include "launcher/window/fonts.hpp"
#include "launcher/window/run_window.hpp"
#include "launcher/window/startup_state.hpp"
#include "platform/desktop.hpp"
#include "tests/window/headless.hpp"

namespace mb {
namespace {

using test::HeadlessGui;

// Options like a command line that names an install folder. It uses the default feed, so the
// resulting state records no custom feed.
CommandLineOptions options_for(std::filesystem::path install, bool first_install) {
    CommandLineOptions options;
    options.feed = default_feed_url();
    options.install = std::move(install);
    options.first_install = first_install;
    return options;
}

// The release source is the install folder itself. The fresh transfer control is the object the
// startup state is expected to share.
JobContext job_context(const std::filesystem::path& install) {
    return JobContext{install, ReleaseSource{location::Folder{install}}, std::make_shared<TransferControl>(), {}};
}

// A worker that keeps its ends so the test can answer for it.
struct FakeWorker {
    // These are optionals because the channel ends exist only after start has run. Holding the
    // command receiver lets the test read what the app queued, and later see the channel close
    // when the app is dropped.
    std::optional<Receiver<WorkerCommand>> commands;
    std::optional<Sender<WorkerEvent>> events;
    std::optional<JobContext> context;
    int starts = 0;

    // The returned function captures this, so the FakeWorker must outlive every call to it.
    WorkerStart start() {
        return [this](Receiver<WorkerCommand> c, Sender<WorkerEvent> e, JobContext j,
                      RepaintRequest) -> std::expected<void, std::string> {
            ++starts;
            commands.emplace(std::move(c));
            events.emplace(std::move(e));
            context.emplace(std::move(j));
            // An empty expected tells create_app that the worker started.
            return {};
        };
    }
};

TEST(StartupStateTest, CustomFeedAndGameExecutable) {
    // Only the exact default URL means no custom feed. A trailing slash makes the URL differ, and
    // a local folder also counts as a custom feed.
    EXPECT_EQ(custom_feed_of(default_feed_url()), std::nullopt);
    EXPECT_EQ(custom_feed_of(default_feed_url() + "/"), default_feed_url() + "/");
    EXPECT_EQ(custom_feed_of("/srv/releases"), "/srv/releases");

    const StartupState state = make_startup_state(options_for("games/mb", false), job_context("games/mb"));
    EXPECT_EQ(state.game_exe, std::filesystem::path("games/mb/PlayMarivolt.exe"));
    // The pointers are compared, so the state and its job context must hold one shared control
    // object.
    EXPECT_EQ(state.control, state.job_context.control);
    EXPECT_FALSE(state.custom_feed.has_value());
}

TEST(CreateAppTest, StartsTheWorkerQueuesTheCheckAndBuildsTheState) {
    HeadlessGui gui(true);
    FakeWorker worker;
    auto state = make_startup_state(options_for("/games/mb", false), job_context("/games/mb"));
    // Copied out before the move, because state is handed over to create_app.
    const auto control = state.control;
    auto app = create_app(std::move(state), *gui.context(), gui.services(worker.start()));
    ASSERT_TRUE(app.has_value()) << app.error();
    LauncherApp& a = **app;

    EXPECT_EQ(worker.starts, 1);
    ASSERT_TRUE(worker.commands.has_value());
    // Check is already queued when create_app returns, before any frame has run.
    EXPECT_EQ(worker.commands->try_receive(), std::optional(WorkerCommand::Check));
    EXPECT_EQ(worker.context->install_folder, std::filesystem::path("/games/mb"));

    EXPECT_EQ(a.phase, Phase::Checking);
    EXPECT_TRUE(a.busy);
    EXPECT_EQ(a.control, control);
    EXPECT_EQ(a.install_folder, std::filesystem::path("/games/mb"));
    EXPECT_EQ(a.game_exe, std::filesystem::path("/games/mb/PlayMarivolt.exe"));
    // Not a first install, so the target is the default folder under program files rather than the
    // install folder.
    EXPECT_EQ(a.install_target, platform::program_files_folder() / "MarivoltBrondal");
    EXPECT_TRUE(a.desktop_shortcut);
    EXPECT_FALSE(a.reduce_motion || a.close_after_start || a.settings_open || a.paused || a.repairing);
    EXPECT_EQ(a.speed_limit_choice, 0u);
    EXPECT_EQ(a.page, Page::Home);
    EXPECT_EQ(a.phase_time, 1.0f);
    // The pictures, decoded at their own sizes.
    for (const Texture* texture : {&a.crest_texture, &a.background_texture, &a.guild_war_texture, &a.item_texture}) {
        EXPECT_NE(texture->id, nullptr);
        EXPECT_GT(texture->width, 0);
        EXPECT_GT(texture->height, 0);
    }
    EXPECT_GT(a.background_texture.width, a.background_texture.height);

    // Every family at every size, each able to write the window's punctuation.
    gui.build_fonts();
    {
        // Font lookups happen inside the GUI's context, after build_fonts has filled the atlas.
        ContextScope scope(gui.context());
        for (FontFamily family : {FontFamily::Proportional, FontFamily::Display, FontFamily::Bold})
            for (float size : font_sizes) {
                ImFont* font = find_font(family, size);
                EXPECT_FLOAT_EQ(font->FontSize, size);
                // Besides A, these are the ellipsis, middle dot, single right angle quotation mark
                // and bullet code points. FindGlyphNoFallback fails if a face lacks one, instead
                // of drawing the fallback glyph.
                for (ImWchar c : {ImWchar{'A'}, ImWchar{0x2026}, ImWchar{0x00B7}, ImWchar{0x203A}, ImWchar{0x2022}})
                    EXPECT_NE(font->FindGlyphNoFallback(c), nullptr) << int(family) << " " << size << " " << c;
            }
    }

    // The first frame is Checking and busy, before the worker has answered.
    gui.frame(a);
    // No worker event has been sent, so the frame leaves the phase and busy flag as create_app set
    // them.
    EXPECT_EQ(a.phase, Phase::Checking);
    EXPECT_TRUE(a.busy);

    // Dropping the state closes the worker's command channel.
    app->reset();
    // After reset the app's sender is gone, and receive() giving nullopt is taken here as the
    // closed channel.
    EXPECT_EQ(worker.commands->receive(), std::nullopt);
}

// The app's own set-up chooses the toolkit's font before the atlas is built
// (the toolkit fills a font's description only when it builds the atlas):
// "noto" at 14, which the toolkit's texts, window titles and tooltips use.
TEST(CreateAppTest, FontSetUpMakesTheRegularFaceAtFourteenTheDefault) {
    HeadlessGui gui(true);
    FakeWorker worker;
    auto app = create_app(make_startup_state(options_for("/g", false), job_context("/g")), *gui.context(),
                          gui.services(worker.start()));
    ASSERT_TRUE(app.has_value()) << app.error();
    {
        ContextScope scope(gui.context());
        // This is checked before build_fonts, so the default font must come from create_app
        // itself.
        ASSERT_NE(ImGui::GetIO().FontDefault, nullptr) << "chosen by the set-up, not left to the toolkit";
        EXPECT_EQ(ImGui::GetIO().FontDefault, find_font(FontFamily::Proportional, default_font_size));
    }

    // The atlas must be built before ConfigData and FontSize can be read.
    gui.build_fonts();
    gui.frame(**app);
    ContextScope scope(gui.context());
    const ImFont* font = ImGui::GetIO().FontDefault;
    EXPECT_EQ(ImGui::GetFont(), font) << "the frame's font";
    EXPECT_FLOAT_EQ(font->FontSize, 14);
    ASSERT_NE(font->ConfigData, nullptr);
    const auto noto = assets::regular_font();
    const auto* face = static_cast<const std::uint8_t*>(font->ConfigData->FontData);
    // The four-iterator std::equal also requires equal lengths, so the face must be exactly the
    // bundled regular font.
    EXPECT_TRUE(std::equal(noto.begin(), noto.end(), face, face + font->ConfigData->FontDataSize))
        << "headed by \"noto\"";
    EXPECT_EQ(font, ImGui::GetIO().Fonts->Fonts[2]) << "the proportional family's third size";
}

TEST(CreateAppTest, AFirstInstallRunInstallsInPlace) {
    HeadlessGui gui(true);
    FakeWorker worker;
    auto app = create_app(make_startup_state(options_for("/opt/mb", true), job_context("/opt/mb")), *gui.context(),
                          gui.services(worker.start()));
    ASSERT_TRUE(app.has_value());
    EXPECT_TRUE((*app)->first_install);
    // A first install installs into the folder it runs from, not into the default folder.
    EXPECT_EQ((*app)->install_target, std::filesystem::path("/opt/mb"));
}

TEST(CreateAppTest, AWorkerThatCannotStartBuildsNothing) {
    HeadlessGui gui(true);
    bool uploaded = false;
    AppServices services = gui.services([](Receiver<WorkerCommand>, Sender<WorkerEvent>, JobContext,
                                           RepaintRequest) -> std::expected<void, std::string> {
        return std::unexpected(std::string("starting the worker: Resource temporarily unavailable"));
    });
    // Installed after gui.services so that any upload during create_app would set the flag. It
    // staying false shows that no picture is uploaded once the worker fails.
    services.upload_texture = [&](std::string_view, const DecodedImage&) {
        uploaded = true;
        return Texture{};
    };
    auto app = create_app(make_startup_state(options_for("/g", false), job_context("/g")), *gui.context(), services);
    ASSERT_FALSE(app.has_value());
    // The worker's error text reaches the caller unchanged.
    EXPECT_EQ(app.error(), "starting the worker: Resource temporarily unavailable");
    EXPECT_FALSE(uploaded);
}

TEST(PictureTest, BundledPicturesDecodeAndOthersFailCleanly) {
    const auto crest = decode_image(assets::crest());
    ASSERT_TRUE(crest.has_value());
    // Four bytes per pixel, one each for red, green, blue and alpha.
    EXPECT_EQ(crest->rgba.size(), static_cast<std::size_t>(crest->width) * crest->height * 4);
    const std::uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_FALSE(decode_image(junk).has_value());
    const auto texture = load_image_texture([](std::string_view, const DecodedImage&) { return Texture{}; }, "x", junk);
    ASSERT_FALSE(texture.has_value());
    // display_patch_error turns the failed load into the text the window shows.
    EXPECT_EQ(display_patch_error(texture.error()), "Bundled image should decode");
}

}  // namespace
}  // namespace mb
