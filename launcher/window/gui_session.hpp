#pragma once
// What the shown window and the offscreen one share: GLFW for as long as a
// window is open, the GLFW window with its OpenGL 3 context, and Dear ImGui
// with its GLFW and OpenGL 3 backends. Only the window's host files include it.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "launcher/window/frame_damage.hpp"
#include "launcher/window/gui_host.hpp"
#include "launcher/window/offscreen_window.hpp"
#include "launcher/window/textures.hpp"

struct GLFWwindow;

namespace mb {

// glfwInit for as long as it is held; GLFW is one per process.
class GlfwSession {
public:
    static std::expected<std::unique_ptr<GlfwSession>, std::string> start();
    ~GlfwSession();

private:
    GlfwSession() = default;
};

struct WindowDeleter {
    void operator()(GLFWwindow* window) const;
};
using WindowHandle = std::unique_ptr<GLFWwindow, WindowDeleter>;

// The window, its context made current; shown or hidden.
std::expected<WindowHandle, std::string> create_window(const WindowOptions& options, bool visible);

// The name the current context's renderer gives (GL_RENDERER).
std::string_view renderer_name();

// The display's scale factor as the window takes it.
float content_scale(GLFWwindow* window);

// Dear ImGui with its GLFW and OpenGL 3 backends, for one window.
class ImGuiSession {
public:
    explicit ImGuiSession(GLFWwindow* window);
    ~ImGuiSession();
    ImGuiSession(const ImGuiSession&) = delete;
    ImGuiSession& operator=(const ImGuiSession&) = delete;

    ImGuiContext& context() { return *context_; }

    Texture upload(const DecodedImage& image);

    // Starts a frame in logical points: the display's scale factor stays
    // between ImGui and the framebuffer.
    void new_frame(float scale, float fixed_step = 0.0f,
                   const std::optional<OffscreenWindow::Pointer>& pointer = std::nullopt);

    // Draws the frame's draw data into the bound framebuffer: all of it, or
    // only what lies in `box` (the rest of the framebuffer keeps its pixels).
    void draw(ImDrawData& data, int framebuffer_width, int framebuffer_height, const std::optional<PixelBox>& box);

private:
    ImGuiContext* context_;
    std::vector<unsigned> textures_;
    std::vector<ImVec4> saved_clips_;
};

}  // namespace mb
