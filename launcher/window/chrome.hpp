#pragma once
// The window's own chrome: the title bar (drag to move, crest, wordmark, the
// connection pill, help / minimise / close) and the navigation rail.

#include <cstdint>
#include <string>
#include <string_view>

#include "launcher/window/app.hpp"
#include "launcher/window/painting.hpp"

namespace mb {

class Gui;

enum class ChromeButton : std::uint8_t { Help = 0, Minimize = 1, Close = 2 };

std::string_view chrome_button_id(ChromeButton button);       // "chrome-help", ...
std::string_view chrome_button_tooltip(ChromeButton button);  // "About this launcher", ...

inline constexpr std::string_view help_toast_text = "News and patch notes are sample text for now";

// The rail's page entries, in order; an entry's icon kind is its page number.
struct NavEntry {
    std::string_view label;
    Page page;
    IconKind icon;
};
inline constexpr NavEntry nav_entries[] = {
    {"Home", Page::Home, IconKind::House},
    {"News", Page::News, IconKind::Newspaper},
    {"Patches", Page::Patches, IconKind::Document},
};

// The rail in `rail` (x0, y0+64)-(x0+88, y1): page entries, settings, version.
void paint_nav_rail(LauncherApp& app, const Painter& painter, const Rect& rail);

// The title bar in `bar` (x0, y0)-(x1, y0+64).
void paint_title_bar(LauncherApp& app, Gui& gui, const Painter& painter, const Rect& bar, double now);

// What the connection pill says, and its dot's colour.
struct StatusPillLook {
    std::string text;
    Colour dot;
};
StatusPillLook status_pill_look(const LauncherApp& app);
// The pill with its right edge at `right`, centred on `centre_y`; returns its box.
Rect paint_status_pill(const LauncherApp& app, const Painter& painter, float right, float centre_y);

// Paints one chrome button in `r`; the caller acts on its click.
Interaction chrome_button(const Painter& painter, const Rect& r, ChromeButton button);

// Kicker, title and subtitle; returns the y where the content below starts (y + 104).
float paint_section_heading(const Painter& painter, float x, float y, std::string_view kicker,
                            std::string_view title, std::string_view subtitle);

}  // namespace mb
