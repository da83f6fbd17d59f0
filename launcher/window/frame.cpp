/*
 * Drives one frame of the launcher. LauncherApp::update applies every pending worker event to the
 * app state, advances the phase (which may send the update command) and eases the shown progress.
 * It then paints the background, rail, title bar, page, play panel and outline into one borderless
 * root window, shows the settings and article windows above it, and paints the toast in a second
 * pass of the same root window. Last, it asks the Gui for the next repaint, with a delay chosen
 * from whether anything still moves and from the frame cost.
 */
#include "launcher/window/frame.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <variant>

#include <imgui.h>

#include "launcher/window/chrome.hpp"
#include "launcher/window/gui.hpp"
#include "launcher/window/news.hpp"
#include "launcher/window/pages.hpp"
#include "launcher/window/play_panel.hpp"
#include "launcher/window/settings.hpp"
#include "launcher/window/state_probe.hpp"

namespace mb {

namespace {

// Lets std::visit take one lambda per event type, because every lambda's call operator joins a
// single overload set.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

// Keeps one (time, bytes done) sample. Once at least 0.5 s has passed, the bytes gained give a
// rate that is blended into app.speed at 40%, and the sample moves to now. Calls that come sooner
// return without moving the sample, so the span keeps growing. Example: 3 MB in 0.6 s is 5 MB/s,
// and with a speed of 10 MB/s before, the new speed is 0.4*5+0.6*10 = 8 MB/s.
void run_speed_sampler(LauncherApp& app, std::uint64_t done, double now) {
    if (app.speed_sample) {
        const double elapsed = now - app.speed_sample->sample_time;
        if (elapsed < 0.5) return;
        // A count that went backwards counts as no gain instead of wrapping the unsigned
        // subtraction.
        const std::uint64_t gained = done >= app.speed_sample->sample_done ? done - app.speed_sample->sample_done : 0;
        const double rate = static_cast<double>(gained) / elapsed;
        // A speed of zero is taken as no estimate yet, so the first rate is used as it is.
        app.speed = app.speed == 0 ? rate : 0.4 * rate + 0.6 * app.speed;
    }
    app.speed_sample = SpeedSample{now, done};
}

// The root window exists only to paint into. It has no title, scrollbars, background or saved
// position, and it does not come to the front when focused, so the small windows stay above it.
constexpr ImGuiWindowFlags root_window_flags =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoMove |
    ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse;

// The "##" name gives an ID with no visible label. Both begin_root calls in update use this name,
// so the second one appends to the same window.
constexpr const char* root_window_name = "##launcher";

// The root region: one borderless window under everything else.
bool begin_root(const Rect& root) {
    ImGui::SetNextWindowPos(root.min());
    ImGui::SetNextWindowSize(root.size());
    // Zero padding and border make the content area match `root` exactly. The style vars matter
    // only while Begin sets the window up, so they are popped right after it.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    const bool shown = ImGui::Begin(root_window_name, nullptr, root_window_flags);
    ImGui::PopStyleVar(2);
    return shown;
}

constexpr ImGuiWindowFlags small_window_flags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                                                ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                                ImGuiWindowFlags_AlwaysAutoResize;

// A small window anchored at the centre, `width` wide; false once its close
// button was used.
template <class Content>
bool small_window(const std::string& title, float width, Content&& content) {
    bool open = true;
    // The centre pivot is applied again every frame, so the window's middle stays on the
    // viewport's middle. The equal minimum and maximum width fix the width, and AlwaysAutoResize
    // picks the height.
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0), ImVec2(width, FLT_MAX));
    if (ImGui::Begin(title.c_str(), &open, small_window_flags)) content();
    // End runs whether or not Begin returned true, as Dear ImGui requires. `open` turns false when
    // the close button is pressed.
    ImGui::End();
    return open;
}

}  // namespace

// Fixed bands: a 64 px strip across the top, an 88 px column on the left below it, and a 128 px
// strip along the bottom right of that column. The last rect keeps 24 px clear of the column, the
// top strip, the right edge and the bottom strip. Example: a 1000x700 root at the origin gives
// (112,88)-(976,548).
FrameLayout frame_layout(const Rect& root) {
    const auto [x0, y0, x1, y1] = root;
    return {
        root,
        {x0, y0, x1, y0 + 64},
        {x0, y0 + 64, x0 + 88, y1},
        {x0 + 88, y1 - 128, x1, y1},
        {x0 + 112, y0 + 88, x1 - 24, y1 - 152},
    };
}

// The first frame has no earlier time and gets a step of 0. Later steps are clamped to 0..0.15 s,
// so a stalled window does not jump its animations, and a clock going backwards gives 0.
float frame_step(std::optional<double> last_frame_time, double now) {
    if (!last_frame_time) return 0.0f;
    return static_cast<float>(std::clamp(now - *last_frame_time, 0.0, 0.15));
}

void apply_worker_event(LauncherApp& app, WorkerEvent event, double now) {
    std::visit(Overloaded{
                   [&](event::CheckResult& e) {
                       const InstallStatus& s = e.status;
                       app.busy = false;
                       // An update is due when there are patches, the program is outdated or
                       // nothing is installed yet. advance_phase decides whether to start it.
                       app.phase = s.patch_count != 0 || s.program_outdated || s.fresh_install ? Phase::Download
                                                                                                : Phase::Ready;
                       app.progress = 0;
                       app.status = s;
                   },
                   [&](event::StageStarted& e) {
                       app.busy = true;
                       // Maps a stage with value n to the Phase with value n+1, so the order of
                       // the two enums must stay aligned.
                       app.phase = static_cast<Phase>(1 + static_cast<int>(e.stage));
                       app.progress = 0;
                       app.done = 0;
                       app.total = 0;
                       // Dropping the sample makes the first download Progress of this stage start
                       // a fresh sample instead of measuring across stages.
                       app.speed_sample.reset();
                   },
                   [&](event::Progress& e) {
                       app.done = e.done;
                       app.total = e.total;
                       // A total of zero counts as complete. Otherwise, for example, 250 of 1000
                       // gives 0.25.
                       app.progress = e.total == 0 ? 1.0f
                                                   : static_cast<float>(static_cast<double>(e.done) /
                                                                        static_cast<double>(e.total));
                       if (app.phase == Phase::Download) run_speed_sampler(app, e.done, now);
                   },
                   [&](event::Finished& e) { app.repaired_count = e.files_put_right; },
                   [&](event::Failed& e) {
                       app.busy = false;
                       app.phase = Phase::Interrupted;
                       app.message = std::move(e.text);
                   },
               },
               event);
}

void advance_phase(LauncherApp& app, float dt) {
    // Opening the game is a fixed 1.8 s pause, timed by summing frame steps, after which the phase
    // returns to Ready.
    if (app.phase == Phase::OpeningGame) {
        app.opening_timer += dt;
        if (app.opening_timer >= 1.8f) app.phase = Phase::Ready;
        return;
    }
    // auto_started, once set below, blocks any later automatic start in this code. A busy worker
    // or any phase other than Download also blocks it.
    if (app.phase != Phase::Download || app.auto_started || app.busy) return;
    // A first install waits for INSTALL unless this run was started to make it.
    if (app.status && app.status->fresh_install && !app.first_install) return;
    app.auto_started = true;
    // busy is set before sending, so the frames that follow do not send Update again.
    app.busy = true;
    app.message.clear();
    app.send(WorkerCommand::Update);
}

void smooth_progress(LauncherApp& app, float dt) {
    float age = app.phase_time;
    // On a phase change the shown bar restarts from 0 for Apply and Verify, or from the current
    // progress otherwise, and phase_time starts over.
    if (app.shown_phase != app.phase) {
        app.shown_phase = app.phase;
        app.shown_progress = app.phase == Phase::Apply || app.phase == Phase::Verify ? 0.0f : app.progress;
        age = 0;
    }
    app.phase_time = age + std::max(dt, 0.0f);
    // Interrupted, reduced-motion and paused states show the real value at once.
    if (app.phase == Phase::Interrupted || app.reduce_motion || app.paused) {
        app.shown_progress = app.progress;
        return;
    }
    // An exponential ease with a 0.09 s time constant: at dt 0.016 the bar closes about 16% of the
    // gap each frame (1-e^-0.178 ≈ 0.163).
    const float eased = app.shown_progress + (app.progress - app.shown_progress) * (1.0f - std::exp(-dt / 0.09f));
    // The shown bar never passes the real progress. When progress drops below it, min() snaps it
    // down at once.
    app.shown_progress = std::max(0.0f, std::min(eased, app.progress));
}

namespace {

// `interval` while frames are cheap; where they are dear, as far apart as
// keeps them to `share` of one core, however dear: the frames' rate follows
// their cost, not a floor, so the share holds at every display scale. It
// stands on a frame's cost predicting the next one's (see typical_frame_cost).
double paced_interval(double frame_cost, double interval, double share) {
    // A missing, zero or NaN cost falls back to the plain interval.
    if (!(frame_cost > 0)) return interval;
    // Example: with a frame cost of 0.01 s and a share of 0.25, frames come max(0.016, 0.04) =
    // 0.04 s apart.
    return std::max(interval, frame_cost / share);
}

}  // namespace

double pulse_interval(double frame_cost) { return paced_interval(frame_cost, 0.033, 0.125); }

double motion_interval(double frame_cost) { return paced_interval(frame_cost, 0.016, 0.25); }

double reduced_motion_interval(double frame_cost) { return paced_interval(frame_cost, 0.100, 0.04); }

void FrameCosts::add(double seconds) {
    // Costs that are negative or NaN are dropped. The rest fill a ring whose write index wraps
    // around and whose count stops at the array's size.
    if (!(seconds >= 0)) return;
    last_[next_] = seconds;
    next_ = (next_ + 1) % last_.size();
    count_ = std::min(count_ + 1, last_.size());
}

double FrameCosts::typical() const {
    if (count_ == 0) return 0;
    std::array<double, 5> sorted = last_;
    // nth_element over the first count_ slots picks the lower median, for example index 1 of four
    // costs, so one odd frame does not set the pace.
    const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>((count_ - 1) / 2);
    std::nth_element(sorted.begin(), middle, sorted.begin() + static_cast<std::ptrdiff_t>(count_));
    return *middle;
}

std::optional<double> next_repaint_delay(const LauncherApp& app, double frame_cost) {
    // Anything still animating asks for frames at the motion rate. A phase_time under 0.35 s keeps
    // frames coming just after a phase change.
    const bool moving = (app.busy && !app.paused) || app.phase == Phase::OpeningGame || app.toast.has_value() ||
                        std::fabs(app.shown_progress - app.progress) > 0.0001f || app.phase_time < 0.35f;
    if (moving) return app.reduce_motion ? reduced_motion_interval(frame_cost) : motion_interval(frame_cost);
    if (app.phase == Phase::Ready && !app.reduce_motion) return pulse_interval(frame_cost);  // PLAY's pulse
    // When nothing moves, no timed repaint is asked for.
    return std::nullopt;
}

void request_next_repaint(const LauncherApp& app, Gui& gui) {
    if (const auto delay = next_repaint_delay(app, gui.frame_cost())) gui.request_repaint_after(*delay);
}

void show_windows(LauncherApp& app, Gui&) {
    if (app.settings_open) {
        if (!small_window("Launcher settings", 424, [&] { settings_window(app); })) app.settings_open = false;
    }
    // An index past the article list closes the article instead of reading beyond the list.
    if (app.open_article && *app.open_article < news_articles().size()) {
        const std::size_t index = *app.open_article;
        const NewsArticle& article = news_articles()[index];
        // The "##article" suffix keeps the shown title but gives the article window an ID apart
        // from any other window with the same title.
        const std::string title = std::string(article.title) + "##article";
        if (!small_window(title, 528, [&] { article_window(article, app, index); })) app.open_article.reset();
    } else {
        app.open_article.reset();
    }
}

Rect toast_box(const Rect& content, float text_width) {
    // The box is 32 px tall and centred on the content area's bottom edge, with 16 px of padding
    // on each side of the text.
    const float middle = (content.x0 + content.x1) * 0.5f;
    const float half = (text_width + 32) * 0.5f;
    return {middle - half, content.y1 - 16, middle + half, content.y1 + 16};
}

void paint_toast(LauncherApp& app, const Painter& painter, const Rect& content, double now) {
    // Expired toasts are dropped here. The negated comparison also drops a toast whose expiry is
    // NaN.
    if (!app.toast || !(app.toast->expires_at > now)) {
        app.toast.reset();
        return;
    }
    // One row no wider than the content area: a long path in a message would
    // otherwise push the box out of the window on both sides.
    const auto rows =
        wrap_rows(find_font(FontFamily::Proportional, 12), 12, app.toast->text, content.width() - 32, 1);
    // When wrapping yields no row, an empty string is laid out.
    const TextLayout text =
        layout_text(FontFamily::Proportional, 12, palette::TEXT, rows.empty() ? std::string() : rows.front());
    const Rect box = toast_box(content, text.extent.x);
    painter.fill_rect(box, 4, palette::SURFACE);
    painter.stroke_rect_inside(box, 4, 1.0f, palette::LINE);
    const ImVec2 centre = box.centre();
    text.paint(painter, ImVec2(centre.x - text.extent.x * 0.5f, centre.y - text.extent.y * 0.5f));
}

void LauncherApp::update(Gui& gui, const Rect& root) {
    ContextScope scope(gui.context());
    const double now = ImGui::GetTime();
    const float dt = frame_step(last_frame_time, now);
    last_frame_time = now;

    while (auto event = events.try_receive()) apply_worker_event(*this, std::move(*event), now);
    // The phase advances before smoothing, so a phase change made this frame resets the shown
    // progress in the same frame.
    advance_phase(*this, dt);
    smooth_progress(*this, dt);

    const FrameLayout layout = frame_layout(root);
    begin_root(root);
    ImDrawList* page_layer = ImGui::GetWindowDrawList();
    const Painter painter{page_layer};
    paint_background(*this, painter, root);
    paint_nav_rail(*this, painter, layout.rail);
    paint_title_bar(*this, gui, painter, layout.title_bar, now);
    paint_page(*this, gui, painter, layout.content);
    play_panel(*this, gui, layout.play_panel, now);
    paint_window_outline(painter, root);
    ImGui::End();

    // The small windows are begun after the root window, so they lie above it.
    show_windows(*this, gui);

    // The toast goes on the page layer, over the play panel and under the windows.
    begin_root(root);
    paint_toast(*this, Painter{ImGui::GetWindowDrawList()}, layout.content, now);
    ImGui::End();

    // Scheduled after every state change of this frame, including a toast that paint_toast just
    // dropped.
    request_next_repaint(*this, gui);
    run_window_state_probe(*this);
}

}  // namespace mb
