#pragma once
// Dear ImGui without a window or GL: the launcher's fonts and style, frames
// driven by hand, pointer input fed through ImGuiIO, and the draw lists read
// back, so that painting and widgets are tested as they are drawn.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "launcher/window/app.hpp"
#include "launcher/window/gui.hpp"
#include "launcher/window/painting.hpp"

namespace mb::test {

// A LauncherApp whose channels end in the test: `commands` receives what the
// window sends, `events` feeds it as the worker would.
struct TestApp {
    std::unique_ptr<LauncherApp> app;
    Receiver<WorkerCommand> commands;
    Sender<WorkerEvent> events;
};
TestApp make_test_app();

// A character a frame drew, told by where its picture lies in the font atlas.
struct DrawnGlyph {
    std::string window;         // the toolkit window whose draw list holds it
    const ImFont* font = nullptr;
    unsigned codepoint = 0;
    bool stand_in = false;      // the font's fallback: the character asked for is not in the font
};

class HeadlessGui {
public:
    // 1120 x 740 logical points; shapes drawn without anti-aliasing so that
    // their vertices stand exactly where they were asked for.
    // `own_fonts`: a context whose fonts are installed by the code under test
    // (call build_fonts() afterwards), not the shared prebuilt atlas.
    explicit HeadlessGui(bool own_fonts = false);
    ~HeadlessGui();
    HeadlessGui(const HeadlessGui&) = delete;
    HeadlessGui& operator=(const HeadlessGui&) = delete;

    ImGuiContext* context() const { return context_; }
    // Rasterises the fonts installed so far, as the renderer would.
    void build_fonts();

    // Textures that only count; the worker start given, or one that succeeds.
    AppServices services(WorkerStart start_worker = {});

    // One frame of the app, `dt` after the previous one, with the pointer at
    // `pointer` (none: away) and the primary button down or up.
    ViewportRequests frame(LauncherApp& app, float dt = 1.0f / 60.0f, std::optional<ImVec2> pointer = std::nullopt,
                           bool button_down = false);
    // Pointer onto `at`, press, release: the frame of the release is the click's.
    ViewportRequests click(LauncherApp& app, ImVec2 at);

    // One frame that runs `paint` with a painter on a full-window layer.
    void paint(const std::function<void(const Painter&)>& paint);

    // Every vertex of the last frame in that colour (as Dear ImGui received it).
    std::vector<ImDrawVert> vertices(Colour colour) const;
    // The box around them, when there are any.
    std::optional<Rect> bounds(Colour colour) const;
    std::optional<Rect> bounds(Colour colour, const Rect& within) const;

    // Every character of the last frame, from its vertices on the font atlas.
    // A glyph cut at a clip edge is only seen when it is the font's stand-in.
    std::vector<DrawnGlyph> drawn_glyphs() const;

private:
    void begin_frame(float dt, std::optional<ImVec2> pointer, bool button_down);
    void end_frame();

    ImGuiContext* context_;
    ImGuiContext* previous_;
    std::vector<ImDrawVert> last_vertices_;
    struct TextVertex {
        std::string window;
        ImVec2 uv;
    };
    std::vector<TextVertex> last_text_vertices_;
};

}  // namespace mb::test
