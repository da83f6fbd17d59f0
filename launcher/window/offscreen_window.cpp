/*
 * Runs the app without a visible window. open starts GLFW, creates a hidden window with its
 * context, sizes a resolve framebuffer to the window's framebuffer pixels and starts ImGui,
 * keeping all of it in one State. paint builds one ImGui frame with a scripted pointer, runs the
 * app and passes the draw data to draw_frame, which renders through the FrameTarget at the chosen
 * sample count into the resolve framebuffer. pixels and write_png read that framebuffer back, so
 * they show the result of the last paint or repaint_whole. paint, repaint_whole and pixels each
 * make the window's context current first, since GL calls act on whichever context is current.
 */
#include "launcher/window/offscreen_window.hpp"

#include <algorithm>
#include <cfloat>
#include <cstddef>

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <stb_image_write.h>

#include "launcher/window/frame_target.hpp"
#include "launcher/window/gui.hpp"
#include "launcher/window/gui_session.hpp"

namespace mb {

// Members are destroyed in reverse order of declaration, so the GLFW session, declared first,
// outlives the window and everything made in its context.
struct OffscreenWindow::State {
    std::unique_ptr<GlfwSession> glfw;
    WindowHandle window;
    std::unique_ptr<ImGuiSession> imgui;
    int width = 0, height = 0;  // framebuffer pixels
    float scale = 1;            // the display's, as the window takes it
    int samples = 4;
    std::unique_ptr<FrameTarget> target;
    DrawRecord record;
    Damage last_damage;
    GLuint resolved_fbo = 0, resolved_colour = 0;

    // The ImGui backend, the frame target and the GL objects belong to the window's context, so
    // that context is made current before they are released. glDelete* ignores names that are
    // still 0. The window is then closed before the GLFW session member ends.
    ~State() {
        if (window) {
            glfwMakeContextCurrent(window.get());
            imgui.reset();
            target.reset();
            glDeleteRenderbuffers(1, &resolved_colour);
            glDeleteFramebuffers(1, &resolved_fbo);
        }
        window.reset();
    }
};

// Pictures of the window are multisampled whatever the renderer, as the
// window is where samples are cheap.
constexpr int picture_samples = 4;

std::expected<std::unique_ptr<OffscreenWindow>, std::string> OffscreenWindow::open(int width, int height,
                                                                                   Sampling sampling) {
    // State is created first, so any early return below lets its destructor release whatever was
    // already made.
    auto state = std::make_unique<State>();
    auto glfw = GlfwSession::start();
    if (!glfw) return std::unexpected(glfw.error());
    state->glfw = std::move(*glfw);
    WindowOptions options;
    options.width = width;
    options.height = height;
    auto window = create_window(options, false);
    if (!window) return std::unexpected(window.error());
    state->window = std::move(*window);
    // The window opens scaled by the display's scale factor, as the real one.
    glfwGetFramebufferSize(state->window.get(), &state->width, &state->height);
    state->scale = content_scale(state->window.get());
    // AsTheWindow asks window_samples what a window with default options would take on this
    // renderer, while Picture fixes 4.
    state->samples = sampling == Sampling::AsTheWindow ? window_samples(WindowOptions{}.samples, renderer_name())
                                                       : picture_samples;
    state->target = std::make_unique<FrameTarget>();

    // The resolve target is a plain RGBA8 renderbuffer the size of the framebuffer in pixels, for
    // example 1600×1000 for 800×500 points at scale 2. draw_frame renders into it and pixels reads
    // it back.
    glGenRenderbuffers(1, &state->resolved_colour);
    glBindRenderbuffer(GL_RENDERBUFFER, state->resolved_colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, state->width, state->height);
    glGenFramebuffers(1, &state->resolved_fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, state->resolved_fbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, state->resolved_colour);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        return std::unexpected(std::string("no offscreen framebuffer"));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);

    // ImGui starts only after the framebuffer has been checked, so a failed open returns before
    // any ImGui session exists.
    state->imgui = std::make_unique<ImGuiSession>(state->window.get());
    return std::unique_ptr<OffscreenWindow>(new OffscreenWindow(std::move(state)));
}

OffscreenWindow::OffscreenWindow(std::unique_ptr<State> state) : state_(std::move(state)) {}
OffscreenWindow::~OffscreenWindow() = default;

ImGuiContext& OffscreenWindow::context() { return state_->imgui->context(); }

int OffscreenWindow::width() const { return state_->width; }
int OffscreenWindow::height() const { return state_->height; }

TextureUpload OffscreenWindow::texture_upload() {
    // The lambda captures this, so it must not outlive the window.
    return [this](std::string_view, const DecodedImage& image) { return state_->imgui->upload(image); };
}

void OffscreenWindow::paint(LauncherApp& app, float seconds, std::optional<Pointer> pointer) {
    glfwMakeContextCurrent(state_->window.get());
    ContextScope scope(&context());
    // Without a pointer, new_frame still receives one, placed at −FLT_MAX on both axes, far
    // outside any item.
    state_->imgui->new_frame(state_->scale, seconds,
                             pointer ? pointer : std::optional<Pointer>(Pointer{-FLT_MAX, -FLT_MAX}));
    const ImGuiIO& io = ImGui::GetIO();
    Gui gui(&context());
    // The app lays out in logical points, ImGui's display size, while draw_frame gets the
    // framebuffer size in pixels.
    app.update(gui, Rect{0, 0, io.DisplaySize.x, io.DisplaySize.y});
    ImGui::Render();
    ImDrawData& data = *ImGui::GetDrawData();
    // Only the damage is kept from draw_frame's result, so that last_damage can report it.
    state_->last_damage = draw_frame(*state_->imgui, *state_->target, state_->record, data, state_->width,
                                     state_->height, state_->samples, state_->resolved_fbo, true)
                              .damage;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

Damage OffscreenWindow::last_damage() const { return state_->last_damage; }

void OffscreenWindow::repaint_whole() {
    glfwMakeContextCurrent(state_->window.get());
    ContextScope scope(&context());
    // Forgetting the record leaves draw_frame nothing to compare with, so it repaints the whole
    // frame. The draw data reused is the one left by the last paint's Render.
    state_->record.forget();
    draw_frame(*state_->imgui, *state_->target, state_->record, *ImGui::GetDrawData(), state_->width,
               state_->height, state_->samples, state_->resolved_fbo, true);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

std::vector<unsigned char> OffscreenWindow::pixels() const {
    glfwMakeContextCurrent(state_->window.get());
    const int width = state_->width, height = state_->height;
    // Four bytes per pixel: 1600×1000 pixels take 6,400,000 bytes.
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, state_->resolved_fbo);
    // An alignment of 1 makes each row exactly width × 4 bytes with no padding, which matches the
    // vector's size.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return pixels;
}

std::expected<void, std::string> OffscreenWindow::write_png(const std::filesystem::path& path) const {
    const int width = state_->width, height = state_->height;
    const std::vector<unsigned char> pixels = this->pixels();
    // OpenGL's rows run bottom to top.
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    std::vector<unsigned char> flipped(pixels.size());
    // Output row 0 takes the last row read, so the PNG runs from top to bottom.
    for (int row = 0; row < height; ++row)
        std::copy_n(pixels.data() + static_cast<std::size_t>(height - 1 - row) * stride, stride,
                    flipped.data() + static_cast<std::size_t>(row) * stride);
    for (std::size_t i = 3; i < flipped.size(); i += 4) flipped[i] = 255;  // the window is opaque
    if (!stbi_write_png(path.c_str(), width, height, 4, flipped.data(), static_cast<int>(stride)))
        return std::unexpected(path.string() + ": the picture could not be written");
    return {};
}

}  // namespace mb
