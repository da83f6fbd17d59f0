#pragma once
// The window shell: a GLFW window with an OpenGL 3 context running Dear ImGui.
// With gui_session, frame_target and offscreen_window beside it, the only part
// of the launcher that knows GLFW and GL.

#include <expected>
#include <filesystem>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "launcher/window/app.hpp"
#include "launcher/window/frame_damage.hpp"
#include "launcher/window/textures.hpp"

struct ImGuiContext;

namespace mb {

struct WindowOptions {
    std::string title = "MarivoltBrondal \u2014 Launcher";
    std::string app_name = "MarivoltBrondal";
    int width = 1120;  // logical points, scaled by the display's scale factor
    int height = 740;
    int samples = 4;  // per pixel of the frames drawn; none on a software renderer (window_samples)
    // On a software renderer, show a frame that changed part of the picture
    // by presenting that part alone, where the display offers it; otherwise
    // every frame swaps the whole picture.
    bool partial_present = true;
    DecodedImage icon;  // none: the system's own
};

// Whether an OpenGL renderer, by the name it gives (GL_RENDERER), draws on
// the processor: Mesa's llvmpipe, softpipe and swrast, or a system fallback.
bool is_software_renderer(std::string_view renderer);

// The samples per pixel the window asks for on that renderer: none on a
// software one, where each sample is shaded on the processor and the painting
// helpers already smooth their own edges; otherwise `wanted`.
int window_samples(int wanted, std::string_view renderer);

// Builds the app once the window and the GUI context exist; the shell fills
// in the repaint request, the texture upload and the display scale.
using AppCreator =
    std::function<std::expected<std::unique_ptr<LauncherApp>, std::string>(ImGuiContext& gui, AppServices services)>;

// Opens the window (borderless, fixed size, centred on the primary monitor),
// creates the app and runs frames on demand until the window is closed. The
// error is a text to show: no display, no OpenGL 3, or the app's own failure.
std::expected<void, std::string> run_gui(const WindowOptions& options, const AppCreator& create);

// The window run_gui runs, one turn of its loop at a time; tests drive it to
// see what the display shows.
class ShownWindow {
public:
    static std::expected<std::unique_ptr<ShownWindow>, std::string> open(const WindowOptions& options,
                                                                         const AppCreator& create);
    ~ShownWindow();
    ShownWindow(const ShownWindow&) = delete;
    ShownWindow& operator=(const ShownWindow&) = delete;

    bool closed() const;
    // Waits as the window waits (for input, a worker's request or the
    // scheduled frame; minimised, for no schedule), then runs the frame that
    // is due: drawn and shown, or while minimised its state steps alone.
    void turn();

    LauncherApp& app();
    // The request the worker makes after each event it sends.
    RepaintRequest repaint_request() const;
    bool iconified() const;
    // Whether frames show only what they repainted (see WindowOptions).
    bool presents_partially() const;
    // Frames drawn and shown so far.
    std::uint64_t frames_shown() const;
    // What a drawn frame lately cost the window's own threads, in seconds of
    // processor time (0: not known yet); the pace of its frames follows it.
    double frame_cost() const;
    // The threads that cost counts, by the system's id: the window's own
    // first, then those its renderer started.
    std::vector<long> counted_threads() const;
    // The window's X11 id, 0 where it has none.
    unsigned long x11_window() const;
    // The framebuffer's size in pixels.
    std::pair<int, int> size() const;
    // What the display shows of the window, RGBA, rows from the bottom up;
    // empty when it cannot be read.
    std::vector<unsigned char> shown_pixels() const;
    // The last frame painted again, all of it, shown, and its pixels as
    // shown_pixels gives them.
    std::vector<unsigned char> whole_pixels();

    struct State;

private:
    explicit ShownWindow(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace mb
