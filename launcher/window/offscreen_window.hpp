#pragma once
// A hidden window that paints the app's frames into an offscreen framebuffer,
// for pictures of the real window. Like the real window, it is `width` x
// `height` logical points scaled by the display's scale factor.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launcher/window/app.hpp"
#include "launcher/window/frame_damage.hpp"
#include "launcher/window/textures.hpp"

struct ImGuiContext;

namespace mb {

class OffscreenWindow {
public:
    // Samples per pixel: 4 whatever the renderer, for pictures; or as many
    // as the real window takes on this renderer (`window_samples`).
    enum class Sampling { Picture, AsTheWindow };
    static std::expected<std::unique_ptr<OffscreenWindow>, std::string> open(int width, int height,
                                                                             Sampling sampling = Sampling::Picture);
    ~OffscreenWindow();
    OffscreenWindow(const OffscreenWindow&) = delete;
    OffscreenWindow& operator=(const OffscreenWindow&) = delete;

    ImGuiContext& context();
    TextureUpload texture_upload();
    // The picture's size in pixels: the logical size at the display's scale.
    int width() const;
    int height() const;

    // Where the pointer is for a frame, in logical points, and whether its
    // primary button is down; the real pointer plays no part.
    struct Pointer {
        float x = 0, y = 0;
        bool down = false;
    };

    // One frame of `app`, `seconds` after the previous one, with the pointer
    // there or away from the window.
    void paint(LauncherApp& app, float seconds = 1.0f / 60.0f, std::optional<Pointer> pointer = std::nullopt);
    // What the last paint repainted: everything, an area, or nothing.
    Damage last_damage() const;
    // Paints the last frame again, all of it, into the same picture.
    void repaint_whole();
    // The last frame's pixels, RGBA, rows from the bottom up.
    std::vector<unsigned char> pixels() const;
    // The last frame's pixels as a PNG file.
    std::expected<void, std::string> write_png(const std::filesystem::path& path) const;

    struct State;

private:
    explicit OffscreenWindow(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace mb
