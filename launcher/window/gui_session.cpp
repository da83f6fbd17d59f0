/*
 * Sets up GLFW, the window and Dear ImGui for the shell. GlfwSession pairs glfwInit with
 * glfwTerminate and records the last GLFW error for failure texts; create_window asks for a
 * hidden, borderless, fixed-size OpenGL 3.2 core window, centres it on the primary monitor's work
 * area and makes its context current. ImGuiSession creates the ImGui context with its GLFW and
 * OpenGL3 backends and owns every texture it uploads; each frame calls new_frame, which turns the
 * backend's pixel sizes into logical points before ImGui::NewFrame, then draw, which paints the
 * whole framebuffer or one box of it.
 */
#include "launcher/window/gui_session.hpp"

#include <algorithm>
#include <cfloat>
#include <cstdint>

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include "launcher/window/app.hpp"

namespace mb {

namespace {

// GLSL 1.50 is the shading language of the OpenGL 3.2 core context create_window asks for.
constexpr const char* glsl_version = "#version 150";

// One text for the whole process; each GLFW error overwrites it, so only the latest is kept.
std::string& last_glfw_error() {
    static std::string text;
    return text;
}

// A null description is stored as an empty text, which glfw_failure treats as no cause.
void record_glfw_error(int, const char* description) { last_glfw_error() = description ? description : ""; }

// With a recorded cause X, "no display for the window" becomes "no display for the window: X";
// with none, the text stands alone.
std::string glfw_failure(std::string_view what) {
    const std::string& cause = last_glfw_error();
    return cause.empty() ? std::string(what) : std::string(what) + ": " + cause;
}

}  // namespace

std::expected<std::unique_ptr<GlfwSession>, std::string> GlfwSession::start() {
    // The callback is set before glfwInit so a failure inside it is recorded, and the text is
    // cleared so an earlier failure is not blamed.
    glfwSetErrorCallback(record_glfw_error);
    last_glfw_error().clear();
    if (!glfwInit()) return std::unexpected(glfw_failure("no display for the window"));
    return std::unique_ptr<GlfwSession>(new GlfwSession);
}

// ShownWindow::State declares this session first, so it ends after the window and every GL object.
GlfwSession::~GlfwSession() { glfwTerminate(); }

void WindowDeleter::operator()(GLFWwindow* window) const { glfwDestroyWindow(window); }

// Needs a current context; a null name gives an empty view, in which is_software_renderer finds no
// software name.
std::string_view renderer_name() {
    const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    return name ? std::string_view(name) : std::string_view();
}

// The window's own framebuffer has one sample: the frames are drawn into a
// FrameTarget, multisampled where that is cheap, and copied to it.
std::expected<WindowHandle, std::string> create_window(const WindowOptions& options, bool visible) {
    // Defaults first, so hints from an earlier window do not carry over.
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    // Created hidden and shown only after it is placed, when `visible` asks for it.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
    glfwWindowHint(GLFW_SAMPLES, 0);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, options.app_name.c_str());
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, options.app_name.c_str());
    GLFWwindow* window = glfwCreateWindow(options.width, options.height, options.title.c_str(), nullptr, nullptr);
    if (!window) return std::unexpected(glfw_failure("the window could not be opened"));
    WindowHandle handle(window);

    // Set only when both sides are positive; rgba must hold width times height times 4 bytes.
    if (options.icon.width > 0 && options.icon.height > 0) {
        GLFWimage icon{options.icon.width, options.icon.height, const_cast<unsigned char*>(options.icon.rgba.data())};
        glfwSetWindowIcon(window, 1, &icon);
    }
    if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) {
        int area_x = 0, area_y = 0, area_w = 0, area_h = 0, width = 0, height = 0;
        glfwGetMonitorWorkarea(monitor, &area_x, &area_y, &area_w, &area_h);
        // The size is read back after creation because GLFW_SCALE_TO_MONITOR may have scaled it.
        glfwGetWindowSize(window, &width, &height);
        // With a work area at 0,0 of 1920x1040 and a 1120x740 window, the window goes to 400,150.
        if (area_w > 0 && area_h > 0)
            glfwSetWindowPos(window, area_x + (area_w - width) / 2, area_y + (area_h - height) / 2);
    }
    // Made current before returning, since the ImGui backends and every later GL call need it.
    glfwMakeContextCurrent(window);
    if (visible) glfwShowWindow(window);
    return handle;
}

float content_scale(GLFWwindow* window) {
    float x = 1, y = 1;
    glfwGetWindowContentScale(window, &x, &y);
    // Only the horizontal scale is used; a value of zero or less falls back to 1.
    return x > 0 ? x : 1.0f;
}

ImGuiSession::ImGuiSession(GLFWwindow* window) : context_(ImGui::CreateContext()) {
    // GetIO, and the backends below, work on the current ImGui context.
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // nothing of the window's state is kept between runs
    io.LogFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init(glsl_version);
}

ImGuiSession::~ImGuiSession() {
    // Deleted while the GL context is still current, before the backends shut down and the context
    // goes.
    for (GLuint texture : textures_) glDeleteTextures(1, &texture);
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext(context_);
}

Texture ImGuiSession::upload(const DecodedImage& image) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Rows are read tightly packed, whatever the width.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 image.rgba.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    textures_.push_back(texture);
    // The GL name is widened to pointer size to serve as ImGui's texture id.
    return Texture{reinterpret_cast<void*>(static_cast<std::uintptr_t>(texture)), image.width, image.height};
}

void ImGuiSession::new_frame(float scale, float fixed_step,
                             const std::optional<OffscreenWindow::Pointer>& pointer) {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    // The pointer is given in logical points and scaled up into the backend's units, so that the
    // division below brings it back: at scale 1.5, (100,40) becomes (150,60) and then (100,40)
    // again.
    if (pointer) {
        // Pictures of hovers and clicks do not depend on where the real pointer is.
        ImGuiIO& input = ImGui::GetIO();
        input.MousePos = ImVec2(pointer->x * scale, pointer->y * scale);
        // Every button is released and only the primary follows the given pointer.
        for (bool& down : input.MouseDown) down = false;
        input.MouseDown[0] = pointer->down;
    }
    ImGuiIO& io = ImGui::GetIO();
    // At scale 2, a 2240x1480 display becomes 1120x740 points with a framebuffer scale of 2, so
    // layout is in points while drawing stays in pixels.
    if (scale > 0 && scale != 1.0f) {
        io.DisplaySize = ImVec2(io.DisplaySize.x / scale, io.DisplaySize.y / scale);
        io.DisplayFramebufferScale = ImVec2(io.DisplayFramebufferScale.x * scale,
                                            io.DisplayFramebufferScale.y * scale);
        // -FLT_MAX is ImGui's marker for no pointer and is left as it is.
        if (io.MousePos.x > -FLT_MAX) io.MousePos = ImVec2(io.MousePos.x / scale, io.MousePos.y / scale);
    }
    // A fixed step replaces the measured time; the floor keeps DeltaTime above zero, which ImGui
    // requires.
    if (fixed_step > 0) io.DeltaTime = fixed_step;
    io.DeltaTime = std::max(io.DeltaTime, 1e-6f);
    ImGui::NewFrame();
}

void ImGuiSession::draw(ImDrawData& data, int framebuffer_width, int framebuffer_height,
                        const std::optional<PixelBox>& box) {
    glViewport(0, 0, framebuffer_width, framebuffer_height);
    glClearColor(clear_color[0], clear_color[1], clear_color[2], clear_color[3]);
    // Without a box, the whole framebuffer is cleared and drawn.
    if (!box) {
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(&data);
        return;
    }
    // One box of whole framebuffer pixels, cleared and then drawn by every
    // command's scissor alike: at a fractional scale the backend's
    // truncated scissor would otherwise miss an edge of what was cleared.
    if (box->empty()) return;
    glEnable(GL_SCISSOR_TEST);
    // The box counts rows from the top and the scissor from the bottom: at a height of 740, a box
    // from 100 to 200 becomes a scissor starting at 540, 100 rows high.
    glScissor(box->x0, backend_framebuffer_height(data) - box->y1, box->x1 - box->x0, box->y1 - box->y0);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    // Kept alive through the render call below, until the function returns.
    const ClipToBox clip(data, *box, saved_clips_);
    ImGui_ImplOpenGL3_RenderDrawData(&data);
}

}  // namespace mb
