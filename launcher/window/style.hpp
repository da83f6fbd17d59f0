#pragma once
// The launcher's colours and spacing for the toolkit's own widgets and windows.

struct ImGuiStyle;

namespace mb {

// The toolkit's dark style with the launcher's fills, strokes, corner radii
// and spacing.
void apply_launcher_style(ImGuiStyle& style);

}  // namespace mb
