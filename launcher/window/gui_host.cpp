#include "launcher/window/gui_host.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <vector>

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>

#include "launcher/window/frame.hpp"
#include "launcher/window/frame_damage.hpp"
#include "launcher/window/frame_target.hpp"
#include "launcher/window/gui.hpp"
#include "launcher/window/gui_host_x11.hpp"
#include "launcher/window/gui_session.hpp"
#include "launcher/window/painting.hpp"
#include "launcher/window/window_clock.hpp"
#include "platform/desktop.hpp"

namespace mb {

namespace {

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
    // Given another size from outside (a tiling window manager does not
    // honour a fixed size): the next frame is drawn and shown whole.
    glfwSetFramebufferSizeCallback(window, [](GLFWwindow*, int, int) { shown_lost = true; });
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
    std::optional<WindowClock> clock;  // made before the renderer starts its threads
    FrameCosts costs;
    // The framebuffer's size at the last frame, and whether the driver's back
    // buffer is known to have it (see turn()); until it is, every frame is
    // repainted and swapped whole.
    std::pair<int, int> shown_size{0, 0};
    bool size_settled = false;
    bool swapped_last = true;  // then the driver looks at its back buffer's size again as the next frame draws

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
    state->clock.emplace();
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
    keep_x_errors_from_ending_the_process();
    // Before the app, whose worker starts the job threads.
    state->clock->renderer_started();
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

// Draws the frame and shows it: only its repainted box where the display
// offers that, else the whole picture.
//
// Presenting a box copies it from the driver's back buffer, which keeps the
// size the driver found when it last looked, in the first frame after a
// swap; the window may have another size by then (a window manager, or
// xdotool, resizes it whatever its fixed size), and a box outside the back
// buffer is an X error at best. So after the framebuffer's size changes,
// frames are repainted and swapped whole until one was drawn into a back
// buffer checked at the window's size, and a box is presented only while the
// display confirms that size.
void draw_shown_frame(ShownWindow::State& s, double frame_start) {
    GLFWwindow* handle = s.window.get();
    int width = 0, height = 0;
    glfwGetFramebufferSize(handle, &width, &height);
    if (std::pair(width, height) != s.shown_size) {
        s.shown_size = {width, height};
        s.size_settled = false;
    }
    if (!s.size_settled) s.record.forget();
    const bool boxes = s.partial && s.size_settled;
    const DrawnFrame drawn =
        draw_frame(*s.imgui, *s.target, s.record, *ImGui::GetDrawData(), width, height, s.samples, 0, boxes);
    if (!drawn.drew()) return;
    const bool fits = s.partial && s.partial->size_settled(width, height);
    if (boxes && fits && drawn.through_target) {
        s.partial->present(drawn.box.x0, height - drawn.box.y1, drawn.box.x1 - drawn.box.x0,
                           drawn.box.y1 - drawn.box.y0);
        s.swapped_last = false;
    } else {
        // Only the box reached the back buffer; a swap shows all of it.
        if (boxes && drawn.through_target) s.target->present(0, PixelBox{0, 0, width, height});
        glfwSwapBuffers(handle);
        s.size_settled = !s.partial || (fits && s.swapped_last);
        s.swapped_last = true;
    }
    ++s.frames_shown;
    // A frame that drew predicts the next one that draws; one that changed
    // nothing cost next to nothing and tells little.
    s.costs.add(s.clock->seconds() - frame_start);
    s.gui->set_frame_cost(s.costs.typical());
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
    keep_x_errors_from_ending_the_process();

    // The window's own work: its thread and the renderer's, never the job's.
    const double frame_start = s.clock->seconds();
    imgui_frame(s);
    if (window_iconified) {
        // The state goes on (the worker's events are taken, the phase
        // moves); the first frame after the restore is drawn whole.
        s.record.forget();
        s.repaint_after.reset();
        s.next_step_at = glfwGetTime() + unseen_step_interval;
    } else {
        draw_shown_frame(s, frame_start);
        if (s.frames_owed > 0) --s.frames_owed;
        // Until the size settles, frames follow each other without waiting.
        if (!s.size_settled) s.frames_owed = std::max(s.frames_owed, 1);
    }
    take_requests(s);
}

LauncherApp& ShownWindow::app() { return *state_->app; }
RepaintRequest ShownWindow::repaint_request() const { return state_->repaint_gate->request(); }
bool ShownWindow::iconified() const { return window_iconified; }
bool ShownWindow::presents_partially() const { return state_->partial != nullptr; }
std::uint64_t ShownWindow::frames_shown() const { return state_->frames_shown; }
double ShownWindow::frame_cost() const { return state_->costs.typical(); }
std::vector<long> ShownWindow::counted_threads() const { return state_->clock->counted(); }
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
    // The driver has just looked at its back buffer's size, not in the next frame.
    s.swapped_last = false;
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

}  // namespace mb
