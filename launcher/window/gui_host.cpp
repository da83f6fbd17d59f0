#include "launcher/window/gui_host.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <vector>

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>
#include <stb_image_write.h>

#include "launcher/window/frame.hpp"
#include "launcher/window/frame_damage.hpp"
#include "launcher/window/gui.hpp"
#include "launcher/window/gui_host_x11.hpp"
#include "launcher/window/painting.hpp"
#include "platform/desktop.hpp"

namespace mb {

namespace {

constexpr const char* glsl_version = "#version 150";

std::string& last_glfw_error() {
    static std::string text;
    return text;
}

void record_glfw_error(int, const char* description) { last_glfw_error() = description ? description : ""; }

std::string glfw_failure(std::string_view what) {
    const std::string& cause = last_glfw_error();
    return cause.empty() ? std::string(what) : std::string(what) + ": " + cause;
}

// glfwInit for as long as it is held; GLFW is one per process.
class GlfwSession {
public:
    static std::expected<std::unique_ptr<GlfwSession>, std::string> start() {
        glfwSetErrorCallback(record_glfw_error);
        last_glfw_error().clear();
        if (!glfwInit()) return std::unexpected(glfw_failure("no display for the window"));
        return std::unique_ptr<GlfwSession>(new GlfwSession);
    }
    ~GlfwSession() { glfwTerminate(); }

private:
    GlfwSession() = default;
};

struct WindowDeleter {
    void operator()(GLFWwindow* window) const { glfwDestroyWindow(window); }
};
using WindowHandle = std::unique_ptr<GLFWwindow, WindowDeleter>;

std::string_view renderer_name() {
    const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    return name ? std::string_view(name) : std::string_view();
}

// The window's own framebuffer has one sample: the frames are drawn into a
// FrameTarget, multisampled where that is cheap, and copied to it.
std::expected<WindowHandle, std::string> create_window(const WindowOptions& options, bool visible) {
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
    glfwWindowHint(GLFW_SAMPLES, 0);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, options.app_name.c_str());
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, options.app_name.c_str());
    GLFWwindow* window = glfwCreateWindow(options.width, options.height, options.title.c_str(), nullptr, nullptr);
    if (!window) return std::unexpected(glfw_failure("the window could not be opened"));
    WindowHandle handle(window);

    if (options.icon.width > 0 && options.icon.height > 0) {
        GLFWimage icon{options.icon.width, options.icon.height, const_cast<unsigned char*>(options.icon.rgba.data())};
        glfwSetWindowIcon(window, 1, &icon);
    }
    if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) {
        int area_x = 0, area_y = 0, area_w = 0, area_h = 0, width = 0, height = 0;
        glfwGetMonitorWorkarea(monitor, &area_x, &area_y, &area_w, &area_h);
        glfwGetWindowSize(window, &width, &height);
        if (area_w > 0 && area_h > 0)
            glfwSetWindowPos(window, area_x + (area_w - width) / 2, area_y + (area_h - height) / 2);
    }
    glfwMakeContextCurrent(window);
    if (visible) glfwShowWindow(window);
    return handle;
}

// The worker's repaint requests, shut before GLFW goes: a job still running
// when the window closes must not reach a display that is being torn down.
class RepaintGate {
public:
    RepaintGate() : state_(std::make_shared<State>()) {}
    ~RepaintGate() {
        std::lock_guard lock(state_->mutex);
        state_->open = false;
    }
    RepaintGate(const RepaintGate&) = delete;
    RepaintGate& operator=(const RepaintGate&) = delete;

    RepaintRequest request() const {
        return [state = state_] {
            std::lock_guard lock(state->mutex);
            if (state->open) glfwPostEmptyEvent();
        };
    }

private:
    struct State {
        std::mutex mutex;
        bool open = true;
    };
    std::shared_ptr<State> state_;
};

// Dear ImGui with its GLFW and OpenGL 3 backends, for one window.
class ImGuiSession {
public:
    explicit ImGuiSession(GLFWwindow* window) : context_(ImGui::CreateContext()) {
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;  // nothing of the window's state is kept between runs
        io.LogFilename = nullptr;
        io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
        ImGui_ImplGlfw_InitForOpenGL(window, true);
        ImGui_ImplOpenGL3_Init(glsl_version);
    }
    ~ImGuiSession() {
        for (GLuint texture : textures_) glDeleteTextures(1, &texture);
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplGlfw_Shutdown();
        ImGui::DestroyContext(context_);
    }
    ImGuiSession(const ImGuiSession&) = delete;
    ImGuiSession& operator=(const ImGuiSession&) = delete;

    ImGuiContext& context() { return *context_; }

    Texture upload(const DecodedImage& image) {
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     image.rgba.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        textures_.push_back(texture);
        return Texture{reinterpret_cast<void*>(static_cast<std::uintptr_t>(texture)), image.width, image.height};
    }

    // Starts a frame in logical points: the display's scale factor stays
    // between ImGui and the framebuffer.
    void new_frame(float scale, float fixed_step = 0.0f,
                   const std::optional<OffscreenWindow::Pointer>& pointer = std::nullopt) {
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        if (pointer) {
            // Pictures of hovers and clicks do not depend on where the real pointer is.
            ImGuiIO& input = ImGui::GetIO();
            input.MousePos = ImVec2(pointer->x * scale, pointer->y * scale);
            for (bool& down : input.MouseDown) down = false;
            input.MouseDown[0] = pointer->down;
        }
        ImGuiIO& io = ImGui::GetIO();
        if (scale > 0 && scale != 1.0f) {
            io.DisplaySize = ImVec2(io.DisplaySize.x / scale, io.DisplaySize.y / scale);
            io.DisplayFramebufferScale = ImVec2(io.DisplayFramebufferScale.x * scale,
                                                io.DisplayFramebufferScale.y * scale);
            if (io.MousePos.x > -FLT_MAX) io.MousePos = ImVec2(io.MousePos.x / scale, io.MousePos.y / scale);
        }
        if (fixed_step > 0) io.DeltaTime = fixed_step;
        io.DeltaTime = std::max(io.DeltaTime, 1e-6f);
        ImGui::NewFrame();
    }

    // Draws the frame's draw data into the bound framebuffer: all of it, or
    // only what lies in `box` (the rest of the framebuffer keeps its pixels).
    void draw(ImDrawData& data, int framebuffer_width, int framebuffer_height, const std::optional<PixelBox>& box) {
        glViewport(0, 0, framebuffer_width, framebuffer_height);
        glClearColor(clear_color[0], clear_color[1], clear_color[2], clear_color[3]);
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
        glScissor(box->x0, backend_framebuffer_height(data) - box->y1, box->x1 - box->x0, box->y1 - box->y0);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
        const ClipToBox clip(data, *box, saved_clips_);
        ImGui_ImplOpenGL3_RenderDrawData(&data);
    }

private:
    ImGuiContext* context_;
    std::vector<GLuint> textures_;
    std::vector<ImVec4> saved_clips_;
};

// The picture a window shows, kept in a framebuffer of its own so that a
// frame which changes only part of it repaints only that part; each frame is
// then copied (and its samples resolved) into the framebuffer shown.
class FrameTarget {
public:
    FrameTarget() = default;
    ~FrameTarget() { release(); }
    FrameTarget(const FrameTarget&) = delete;
    FrameTarget& operator=(const FrameTarget&) = delete;

    // Makes the target `width` x `height` with `samples` per pixel (fewer
    // where the renderer refuses them). False when it has no pixels of the
    // last frame: made anew, or none to be had (then frames go straight to
    // the framebuffer shown, whole).
    bool fit(int width, int height, int samples) {
        const bool same = width == width_ && height == height_ && samples == asked_samples_;
        if (same && (framebuffer_ || refused_)) return framebuffer_ != 0;
        release();
        width_ = width;
        height_ = height;
        asked_samples_ = samples;
        refused_ = false;
        if (make(samples)) return false;
        release();
        if (samples > 0 && make(0)) return false;
        release();
        refused_ = true;
        return false;
    }

    bool ready() const { return framebuffer_ != 0; }
    void bind() const { glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_); }

    // Copies `box` of the picture into `destination` (0: the window's); the
    // rest of the destination keeps what it had.
    void present(GLuint destination, const PixelBox& box) const {
        const int bottom = height_ - box.y1, top = height_ - box.y0;
        glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, destination);
        glBlitFramebuffer(box.x0, bottom, box.x1, top, box.x0, bottom, box.x1, top, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glBindFramebuffer(GL_FRAMEBUFFER, destination);
    }

private:
    bool make(int samples) {
        glGenRenderbuffers(1, &colour_);
        glBindRenderbuffer(GL_RENDERBUFFER, colour_);
        if (samples > 0)
            glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, width_, height_);
        else
            glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width_, height_);
        glGenFramebuffers(1, &framebuffer_);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour_);
        const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glGetError();  // a refused sample count is answered by the fallback
        return complete;
    }
    void release() {
        if (framebuffer_) glDeleteFramebuffers(1, &framebuffer_);
        if (colour_) glDeleteRenderbuffers(1, &colour_);
        framebuffer_ = colour_ = 0;
    }

    GLuint framebuffer_ = 0, colour_ = 0;
    int width_ = 0, height_ = 0, asked_samples_ = -1;
    bool refused_ = false;
};

// What a frame drew: what changed, the pixels repainted (all of them for
// Everything, none for Nothing), and whether through the target, whose box
// was then copied into the framebuffer shown.
struct DrawnFrame {
    Damage damage;
    PixelBox box;
    bool through_target = false;
    bool drew() const { return damage.kind != Damage::Kind::Nothing && !box.empty(); }
};

// Draws a finished frame through `target`, repainting what `record` says
// changed, and copies into `shown` what it repainted where `shown` keeps its
// pixels from frame to frame (`shown_kept`), else the whole picture: a back
// buffer that is swapped may come back with anything in it.
DrawnFrame draw_frame(ImGuiSession& imgui, FrameTarget& target, DrawRecord& record, ImDrawData& data, int width,
                      int height, int samples, GLuint shown, bool shown_kept) {
    if (!target.fit(width, height, samples)) record.forget();
    const PixelBox whole{0, 0, width, height};
    if (!target.ready()) {
        glBindFramebuffer(GL_FRAMEBUFFER, shown);
        imgui.draw(data, width, height, std::nullopt);
        return {Damage{}, whole, false};
    }
    const Damage damage = record.compare(data);
    if (damage.kind == Damage::Kind::Nothing) return {damage, {}, true};
    record.keep(data);
    target.bind();
    const bool area = damage.kind == Damage::Kind::Area;
    const PixelBox box = area ? pixel_box(data, damage.area) : whole;
    imgui.draw(data, width, height, area ? std::optional(box) : std::nullopt);
    if (!box.empty()) target.present(shown, shown_kept ? box : whole);
    return {damage, box, true};
}

float content_scale(GLFWwindow* window) {
    float x = 1, y = 1;
    glfwGetWindowContentScale(window, &x, &y);
    return x > 0 ? x : 1.0f;
}

// Input that a frame must answer: the window owes a few frames after it, so
// that a release, a hover change or a window that appears settles.
bool input_seen = false;
bool shown_lost = false;
bool window_iconified = false;  // minimised: nobody sees the window
GLFWcursorposfun previous_cursor = nullptr;
GLFWmousebuttonfun previous_button = nullptr;
GLFWscrollfun previous_scroll = nullptr;
GLFWkeyfun previous_key = nullptr;
GLFWcharfun previous_char = nullptr;
GLFWcursorenterfun previous_enter = nullptr;
GLFWwindowfocusfun previous_focus = nullptr;

void watch_input(GLFWwindow* window) {
    previous_cursor = glfwSetCursorPosCallback(window, [](GLFWwindow* w, double x, double y) {
        input_seen = true;
        if (previous_cursor) previous_cursor(w, x, y);
    });
    previous_button = glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int b, int a, int m) {
        input_seen = true;
        if (previous_button) previous_button(w, b, a, m);
    });
    previous_scroll = glfwSetScrollCallback(window, [](GLFWwindow* w, double x, double y) {
        input_seen = true;
        if (previous_scroll) previous_scroll(w, x, y);
    });
    previous_key = glfwSetKeyCallback(window, [](GLFWwindow* w, int k, int s, int a, int m) {
        input_seen = true;
        if (previous_key) previous_key(w, k, s, a, m);
    });
    previous_char = glfwSetCharCallback(window, [](GLFWwindow* w, unsigned c) {
        input_seen = true;
        if (previous_char) previous_char(w, c);
    });
    previous_enter = glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int e) {
        input_seen = true;
        if (previous_enter) previous_enter(w, e);
    });
    previous_focus = glfwSetWindowFocusCallback(window, [](GLFWwindow* w, int f) {
        input_seen = true;
        if (previous_focus) previous_focus(w, f);
    });
    // The system lost what the window showed (uncovered, restored): the next
    // frame is shown whole even when nothing in it changed.
    glfwSetWindowRefreshCallback(window, [](GLFWwindow*) { shown_lost = true; });
    window_iconified = glfwGetWindowAttrib(window, GLFW_ICONIFIED) == GLFW_TRUE;
    glfwSetWindowIconifyCallback(window, [](GLFWwindow*, int now) {
        window_iconified = now == GLFW_TRUE;
        if (!window_iconified) shown_lost = true;
    });
}

// Moves the window with the pointer while the primary button stays down.
struct WindowDrag {
    bool active = false;
    double grab_x = 0, grab_y = 0;  // the pointer's place in the window when the drag began

    void begin(const ImGuiIO& io, float scale) {
        active = true;
        grab_x = io.MouseClickedPos[0].x * scale;
        grab_y = io.MouseClickedPos[0].y * scale;
    }
    void follow(GLFWwindow* window) {
        if (!active) return;
        if (glfwGetMouseButton(window, GLFW_MOUSE_BUTTON_LEFT) != GLFW_PRESS) {
            active = false;
            return;
        }
        double x = 0, y = 0;
        int left = 0, top = 0;
        glfwGetCursorPos(window, &x, &y);
        glfwGetWindowPos(window, &left, &top);
        const int dx = static_cast<int>(x - grab_x), dy = static_cast<int>(y - grab_y);
        if (dx != 0 || dy != 0) glfwSetWindowPos(window, left + dx, top + dy);
    }
};

}  // namespace

bool is_software_renderer(std::string_view renderer) {
    // Mesa's rasterisers on the processor, and the system's own fallback elsewhere.
    constexpr std::string_view software[] = {"llvmpipe", "softpipe", "swrast", "Software Rasterizer",
                                             "GDI Generic"};
    return std::ranges::any_of(software, [&](std::string_view name) { return renderer.find(name) != renderer.npos; });
}

int window_samples(int wanted, std::string_view renderer) { return is_software_renderer(renderer) ? 0 : wanted; }

// While minimised, how often at most the app's state takes the worker's events.
constexpr double unseen_step_interval = 0.25;

struct ShownWindow::State {
    std::unique_ptr<GlfwSession> glfw;
    std::unique_ptr<RepaintGate> repaint_gate;  // shut before GLFW goes
    WindowHandle window;
    std::unique_ptr<ImGuiSession> imgui;
    std::unique_ptr<LauncherApp> app;
    std::unique_ptr<FrameTarget> target;
    std::unique_ptr<PartialPresent> partial;  // none: whole pictures are swapped
    DrawRecord record;
    std::optional<Gui> gui;
    WindowDrag drag;
    float scale = 1;
    int samples = 0;
    std::optional<double> repaint_after;
    double next_frame_at = 0;  // glfwGetTime() when the scheduled frame is due
    double next_step_at = 0;   // minimised: when the state may next step
    int frames_owed = 3;       // the first frames lay out windows and fonts
    std::uint64_t frames_shown = 0;
    FrameCosts costs;

    ~State() {
        // Dropping the app closes the command channel; the worker ends at its next receive.
        app.reset();
        if (window) {
            glfwMakeContextCurrent(window.get());
            target.reset();
            imgui.reset();
        }
        window.reset();
        repaint_gate.reset();
    }
};

std::expected<std::unique_ptr<ShownWindow>, std::string> ShownWindow::open(const WindowOptions& options,
                                                                           const AppCreator& create) {
    auto state = std::make_unique<State>();
    auto glfw = GlfwSession::start();
    if (!glfw) return std::unexpected(glfw.error());
    state->glfw = std::move(*glfw);
    state->repaint_gate = std::make_unique<RepaintGate>();
    auto window = create_window(options, true);
    if (!window) return std::unexpected(window.error());
    state->window = std::move(*window);
    GLFWwindow* handle = state->window.get();
    glfwSwapInterval(1);
    watch_input(handle);

    state->imgui = std::make_unique<ImGuiSession>(handle);
    state->scale = content_scale(handle);
    AppServices services;
    services.request_repaint = state->repaint_gate->request();
    services.upload_texture = [imgui = state->imgui.get()](std::string_view, const DecodedImage& image) {
        return imgui->upload(image);
    };
    services.display_scale = state->scale;
    auto app = create(state->imgui->context(), std::move(services));
    if (!app) return std::unexpected(app.error());
    state->app = std::move(*app);

    const std::string_view renderer = renderer_name();
    state->samples = window_samples(options.samples, renderer);
    state->target = std::make_unique<FrameTarget>();
    // Where the renderer draws on the processor, swapping the whole picture
    // is most of a frame's cost; a graphics card swaps it for next to nothing,
    // in step with the display.
    if (options.partial_present && is_software_renderer(renderer)) state->partial = PartialPresent::find(handle);
    state->gui.emplace(&state->imgui->context());
    return std::unique_ptr<ShownWindow>(new ShownWindow(std::move(state)));
}

ShownWindow::ShownWindow(std::unique_ptr<State> state) : state_(std::move(state)) {}
ShownWindow::~ShownWindow() = default;

bool ShownWindow::closed() const { return glfwWindowShouldClose(state_->window.get()); }

namespace {

// Runs the app's frame: its state steps and its drawing, drawn nowhere yet.
void imgui_frame(ShownWindow::State& s) {
    s.imgui->new_frame(s.scale);
    s.app->update(*s.gui, Rect{0, 0, ImGui::GetIO().DisplaySize.x, ImGui::GetIO().DisplaySize.y});
    ImGui::Render();
}

void take_requests(ShownWindow::State& s) {
    GLFWwindow* handle = s.window.get();
    ViewportRequests requests = s.gui->take_requests();
    if (!window_iconified) {
        s.repaint_after = requests.repaint_after;
        if (s.repaint_after) s.next_frame_at = glfwGetTime() + *s.repaint_after;
    }
    if (requests.start_move && !s.drag.active) s.drag.begin(ImGui::GetIO(), s.scale);
    if (requests.minimize) glfwIconifyWindow(handle);
    if (requests.close) glfwSetWindowShouldClose(handle, GLFW_TRUE);
    for (const std::string& url : requests.open_urls) (void)platform::open_url(url);
}

}  // namespace

void ShownWindow::turn() {
    State& s = *state_;
    GLFWwindow* handle = s.window.get();
    if (window_iconified) {
        // Nobody sees the window: it draws nothing and wakes only for its
        // restoring, input, or to take the worker's events, at most a few
        // times a second (the channel holds them meanwhile).
        glfwWaitEvents();
        for (double left = s.next_step_at - glfwGetTime(); left > 0; left = s.next_step_at - glfwGetTime()) {
            if (!window_iconified || glfwWindowShouldClose(handle)) break;
            glfwWaitEventsTimeout(left);
        }
    } else if (s.frames_owed > 0 || s.drag.active) {
        glfwPollEvents();
    } else if (s.repaint_after) {
        // A worker's repaint request before the scheduled frame waits for
        // it, so a job's frames stay paced by their cost; input, a lost
        // picture and a minimise are answered at once.
        for (double left = *s.repaint_after; left > 0; left = s.next_frame_at - glfwGetTime()) {
            glfwWaitEventsTimeout(left);
            if (input_seen || shown_lost || window_iconified || glfwWindowShouldClose(handle)) break;
        }
    } else {
        glfwWaitEvents();
    }
    if (input_seen) s.frames_owed = std::max(s.frames_owed, 3);
    input_seen = false;
    if (shown_lost) s.record.forget();
    shown_lost = false;
    s.drag.follow(handle);
    if (glfwWindowShouldClose(handle)) return;

    // The processor time of the whole process, the renderer's threads
    // included: where it draws in software, it does most of the work.
    const std::clock_t frame_start = std::clock();
    imgui_frame(s);
    if (window_iconified) {
        // The state goes on (the worker's events are taken, the phase
        // moves); the first frame after the restore is drawn whole.
        s.record.forget();
        s.repaint_after.reset();
        s.next_step_at = glfwGetTime() + unseen_step_interval;
    } else {
        int fb_width = 0, fb_height = 0;
        glfwGetFramebufferSize(handle, &fb_width, &fb_height);
        const DrawnFrame drawn =
            draw_frame(*s.imgui, *s.target, s.record, *ImGui::GetDrawData(), fb_width, fb_height, s.samples, 0,
                       s.partial != nullptr);
        if (drawn.drew()) {
            if (s.partial && drawn.through_target)
                s.partial->present(drawn.box.x0, fb_height - drawn.box.y1, drawn.box.x1 - drawn.box.x0,
                                   drawn.box.y1 - drawn.box.y0);
            else
                glfwSwapBuffers(handle);
            ++s.frames_shown;
            // A frame that drew predicts the next one that draws; one that
            // changed nothing cost next to nothing and tells little, and the
            // first one built the renderer's shaders and textures.
            if (s.frames_shown > 1) {
                s.costs.add(static_cast<double>(std::clock() - frame_start) / CLOCKS_PER_SEC);
                s.gui->set_frame_cost(s.costs.typical());
            }
        }
        if (s.frames_owed > 0) --s.frames_owed;
    }
    take_requests(s);
}

LauncherApp& ShownWindow::app() { return *state_->app; }
RepaintRequest ShownWindow::repaint_request() const { return state_->repaint_gate->request(); }
bool ShownWindow::iconified() const { return window_iconified; }
bool ShownWindow::presents_partially() const { return state_->partial != nullptr; }
std::uint64_t ShownWindow::frames_shown() const { return state_->frames_shown; }
unsigned long ShownWindow::x11_window() const { return x11_window_id(state_->window.get()); }

std::pair<int, int> ShownWindow::size() const {
    int width = 0, height = 0;
    glfwGetFramebufferSize(state_->window.get(), &width, &height);
    return {width, height};
}

std::vector<unsigned char> ShownWindow::shown_pixels() const {
    const auto [width, height] = size();
    return shown_window_pixels(state_->window.get(), width, height);
}

std::vector<unsigned char> ShownWindow::whole_pixels() {
    State& s = *state_;
    const auto [width, height] = size();
    ContextScope scope(&s.imgui->context());
    s.record.forget();
    draw_frame(*s.imgui, *s.target, s.record, *ImGui::GetDrawData(), width, height, s.samples, 0, false);
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;  // the window is opaque
    return pixels;
}

std::expected<void, std::string> run_gui(const WindowOptions& options, const AppCreator& create) {
    auto window = ShownWindow::open(options, create);
    if (!window) return std::unexpected(window.error());
    while (!(*window)->closed()) (*window)->turn();
    return {};
}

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
    state->samples = sampling == Sampling::AsTheWindow ? window_samples(WindowOptions{}.samples, renderer_name())
                                                       : picture_samples;
    state->target = std::make_unique<FrameTarget>();

    glGenRenderbuffers(1, &state->resolved_colour);
    glBindRenderbuffer(GL_RENDERBUFFER, state->resolved_colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, state->width, state->height);
    glGenFramebuffers(1, &state->resolved_fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, state->resolved_fbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, state->resolved_colour);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        return std::unexpected(std::string("no offscreen framebuffer"));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);

    state->imgui = std::make_unique<ImGuiSession>(state->window.get());
    return std::unique_ptr<OffscreenWindow>(new OffscreenWindow(std::move(state)));
}

OffscreenWindow::OffscreenWindow(std::unique_ptr<State> state) : state_(std::move(state)) {}
OffscreenWindow::~OffscreenWindow() = default;

ImGuiContext& OffscreenWindow::context() { return state_->imgui->context(); }

int OffscreenWindow::width() const { return state_->width; }
int OffscreenWindow::height() const { return state_->height; }

TextureUpload OffscreenWindow::texture_upload() {
    return [this](std::string_view, const DecodedImage& image) { return state_->imgui->upload(image); };
}

void OffscreenWindow::paint(LauncherApp& app, float seconds, std::optional<Pointer> pointer) {
    glfwMakeContextCurrent(state_->window.get());
    ContextScope scope(&context());
    state_->imgui->new_frame(state_->scale, seconds,
                             pointer ? pointer : std::optional<Pointer>(Pointer{-FLT_MAX, -FLT_MAX}));
    const ImGuiIO& io = ImGui::GetIO();
    Gui gui(&context());
    app.update(gui, Rect{0, 0, io.DisplaySize.x, io.DisplaySize.y});
    ImGui::Render();
    ImDrawData& data = *ImGui::GetDrawData();
    state_->last_damage = draw_frame(*state_->imgui, *state_->target, state_->record, data, state_->width,
                                     state_->height, state_->samples, state_->resolved_fbo, true)
                              .damage;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

Damage OffscreenWindow::last_damage() const { return state_->last_damage; }

void OffscreenWindow::repaint_whole() {
    glfwMakeContextCurrent(state_->window.get());
    ContextScope scope(&context());
    state_->record.forget();
    draw_frame(*state_->imgui, *state_->target, state_->record, *ImGui::GetDrawData(), state_->width,
               state_->height, state_->samples, state_->resolved_fbo, true);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

std::vector<unsigned char> OffscreenWindow::pixels() const {
    glfwMakeContextCurrent(state_->window.get());
    const int width = state_->width, height = state_->height;
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, state_->resolved_fbo);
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
    for (int row = 0; row < height; ++row)
        std::copy_n(pixels.data() + static_cast<std::size_t>(height - 1 - row) * stride, stride,
                    flipped.data() + static_cast<std::size_t>(row) * stride);
    for (std::size_t i = 3; i < flipped.size(); i += 4) flipped[i] = 255;  // the window is opaque
    if (!stbi_write_png(path.c_str(), width, height, 4, flipped.data(), static_cast<int>(stride)))
        return std::unexpected(path.string() + ": the picture could not be written");
    return {};
}

}  // namespace mb
