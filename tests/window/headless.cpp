/*
 * Runs Dear ImGui frames without a window: one font atlas is built once per program and lent to
 * every HeadlessGui, unless the HeadlessGui was built with own_fonts. begin_frame makes the gui's
 * context current and end_frame puts the previous one back, so the two always come in pairs around
 * a frame. end_frame keeps every vertex of the frame, plus the texture coordinates of each vertex
 * drawn from the atlas texture, tagged with its window. vertices and bounds pick vertices out by
 * colour, and drawn_glyphs turns the atlas coordinates back into fonts and characters.
 */
#include "tests/window/headless.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>

#include "feed/transfer.hpp"
#include "launcher/window/fonts.hpp"
#include "launcher/window/style.hpp"

namespace mb::test {

namespace {

// Building the atlas of every family and size takes a moment: once per program.
ImFontAtlas& shared_atlas() {
    // A function-local static, so the atlas is built on the first call only and is never freed.
    static ImFontAtlas* atlas = [] {
        ImGuiContext* scratch = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        install_fonts(io);
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        // Asking for the texture data makes the atlas rasterise its fonts, which fills
        // TexPixelsAlpha8 for the pixel checks.
        io.Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
        ImFontAtlas* built = io.Fonts;
        // Destroying a context frees the atlas held in its io.Fonts, so the empty atlas swapped in
        // here is the one that gets freed.
        io.Fonts = IM_NEW(ImFontAtlas)();  // keep the built one when the scratch context goes
        ImGui::DestroyContext(scratch);
        return built;
    }();
    return *atlas;
}

}  // namespace

TestApp make_test_app() {
    auto [command_tx, command_rx] = make_channel<WorkerCommand>();
    auto [event_tx, event_rx] = make_channel<WorkerEvent>();
    auto app = std::make_unique<LauncherApp>(std::move(command_tx), std::move(event_rx),
                                             std::make_shared<TransferControl>());
    // The texture ids are distinct made-up non-null values that are never dereferenced; they only
    // give the pictures something to draw with.
    app->background_texture = Texture{reinterpret_cast<void*>(std::uintptr_t{2}), 1600, 1000};
    app->crest_texture = Texture{reinterpret_cast<void*>(std::uintptr_t{1}), 256, 256};
    app->guild_war_texture = Texture{reinterpret_cast<void*>(std::uintptr_t{3}), 960, 540};
    app->item_texture = Texture{reinterpret_cast<void*>(std::uintptr_t{4}), 640, 360};
    // The test keeps the command receiver and the event sender, so it can read what the app sends
    // and play the worker's part.
    return {std::move(app), std::move(command_rx), std::move(event_tx)};
}

// With own_fonts, a null atlas makes ImGui create one owned by this context, empty until fonts are
// installed and build_fonts is called.
HeadlessGui::HeadlessGui(bool own_fonts)
    : context_(ImGui::CreateContext(own_fonts ? nullptr : &shared_atlas())), previous_(nullptr) {
    ContextScope scope(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = ImVec2(1120, 740);
    if (!own_fonts) use_default_font(io);  // as install_fonts chooses it
    apply_launcher_style(ImGui::GetStyle());
    ImGuiStyle& style = ImGui::GetStyle();
    style.AntiAliasedFill = false;
    style.AntiAliasedLines = false;
    style.AntiAliasedLinesUseTex = false;
}

HeadlessGui::~HeadlessGui() { ImGui::DestroyContext(context_); }

void HeadlessGui::build_fonts() {
    ContextScope scope(context_);
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    ImGui::GetIO().Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
}

// Each call gets its own id counter: `next` is captured by value and starts at 1, so every upload
// gets a new id.
AppServices HeadlessGui::services(WorkerStart start_worker) {
    AppServices services;
    services.start_worker = start_worker ? std::move(start_worker)
                                         : WorkerStart([](Receiver<WorkerCommand>, Sender<WorkerEvent>, JobContext,
                                                          RepaintRequest) -> std::expected<void, std::string> {
                                               return {};
                                           });
    services.request_repaint = [] {};
    services.upload_texture = [next = std::uintptr_t{1}](std::string_view, const DecodedImage& image) mutable {
        return Texture{reinterpret_cast<void*>(next++), image.width, image.height};
    };
    return services;
}

void HeadlessGui::begin_frame(float dt, std::optional<ImVec2> pointer, bool button_down) {
    previous_ = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = dt;
    // ImGui reads a position of -FLT_MAX as no mouse at all, so nothing is hovered.
    io.MousePos = pointer ? *pointer : ImVec2(-FLT_MAX, -FLT_MAX);
    io.MouseDown[0] = button_down;
    ImGui::NewFrame();
}

void HeadlessGui::end_frame() {
    ImGui::Render();
    last_vertices_.clear();
    last_text_vertices_.clear();
    const ImDrawData* data = ImGui::GetDrawData();
    const ImTextureID atlas_texture = ImGui::GetIO().Fonts->TexID;
    // Shapes may also sample the atlas texture, so not everything kept here is text; drawn_glyphs
    // keeps only what matches a glyph.
    for (int i = 0; i < data->CmdListsCount; ++i) {
        const ImDrawList* list = data->CmdLists[i];
        last_vertices_.insert(last_vertices_.end(), list->VtxBuffer.begin(), list->VtxBuffer.end());
        const std::string window = list->_OwnerName ? list->_OwnerName : "";
        std::vector<bool> taken(static_cast<std::size_t>(list->VtxBuffer.Size));
        for (const ImDrawCmd& command : list->CmdBuffer) {
            if (command.UserCallback || command.TextureId != atlas_texture) continue;
            for (unsigned k = 0; k < command.ElemCount; ++k) {
                // Index values are relative to the command's VtxOffset. A glyph quad has 6 indices
                // over 4 vertices, and `taken` keeps each of the 4 only once.
                const unsigned vertex = command.VtxOffset + list->IdxBuffer[static_cast<int>(command.IdxOffset + k)];
                if (taken[vertex]) continue;  // a quad's two triangles share two corners
                taken[vertex] = true;
                last_text_vertices_.push_back({window, list->VtxBuffer[static_cast<int>(vertex)].uv});
            }
        }
    }
    ImGui::SetCurrentContext(previous_);
}

ViewportRequests HeadlessGui::frame(LauncherApp& app, float dt, std::optional<ImVec2> pointer, bool button_down) {
    begin_frame(dt, pointer, button_down);
    Gui gui(context_);
    // The root rectangle matches io.DisplaySize, so the app lays out over the whole display.
    app.update(gui, Rect{0, 0, 1120, 740});
    end_frame();
    return gui.take_requests();
}

// The pointer gets one frame at `at` before the press, so the widget is hovered when the button
// goes down.
ViewportRequests HeadlessGui::click(LauncherApp& app, ImVec2 at) {
    frame(app, 1.0f / 60.0f, at, false);
    frame(app, 1.0f / 60.0f, at, true);
    return frame(app, 1.0f / 60.0f, at, false);
}

void HeadlessGui::paint(const std::function<void(const Painter&)>& paint) {
    begin_frame(1.0f / 60.0f, std::nullopt, false);
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1120, 740));
    // No decoration and no background, so this window's draw list holds only what `paint` draws.
    ImGui::Begin("##paint", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
    paint(Painter{ImGui::GetWindowDrawList()});
    ImGui::End();
    end_frame();
}

std::vector<ImDrawVert> HeadlessGui::vertices(Colour colour) const {
    // Colours are compared exactly in ImGui's packed form, so a blended or tinted vertex does not
    // match.
    const ImU32 wanted = to_imgui(colour);
    std::vector<ImDrawVert> found;
    for (const ImDrawVert& v : last_vertices_)
        if (v.col == wanted) found.push_back(v);
    return found;
}

std::optional<Rect> HeadlessGui::bounds(Colour colour) const {
    return bounds(colour, Rect{-1e9f, -1e9f, 1e9f, 1e9f});
}

std::optional<Rect> HeadlessGui::bounds(Colour colour, const Rect& within) const {
    std::optional<Rect> box;
    for (const ImDrawVert& v : vertices(colour)) {
        // The limits are inclusive. The box spans vertex positions, not covered pixels.
        if (v.pos.x < within.x0 || v.pos.x > within.x1 || v.pos.y < within.y0 || v.pos.y > within.y1) continue;
        if (!box)
            box = Rect{v.pos.x, v.pos.y, v.pos.x, v.pos.y};
        else
            box = Rect{std::min(box->x0, v.pos.x), std::min(box->y0, v.pos.y), std::max(box->x1, v.pos.x),
                       std::max(box->y1, v.pos.y)};
    }
    return box;
}

std::vector<DrawnGlyph> HeadlessGui::drawn_glyphs() const {
    ContextScope scope(context_);
    const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    // A glyph quad's first corner carries the glyph's own first texture
    // coordinates, exactly.
    std::map<std::pair<float, float>, std::pair<const ImFont*, const ImFontGlyph*>> by_corner;
    // Vertex uvs are compared to glyph corners as exact floats. This holds because an unclipped
    // quad copies U0/V0 unchanged, while clipping interpolates the uvs away from the corner. If
    // two glyphs share a corner, emplace keeps the first one.
    for (const ImFont* font : atlas.Fonts)
        for (const ImFontGlyph& glyph : font->Glyphs)
            if (glyph.Visible) by_corner.emplace(std::pair{glyph.U0, glyph.V0}, std::pair{font, &glyph});
    auto inside = [](const ImFontGlyph& g, ImVec2 uv) {
        return uv.x >= g.U0 && uv.x <= g.U1 && uv.y >= g.V0 && uv.y <= g.V1;
    };

    std::vector<DrawnGlyph> found;
    for (const TextVertex& vertex : last_text_vertices_) {
        if (auto at = by_corner.find({vertex.uv.x, vertex.uv.y}); at != by_corner.end()) {
            const auto [font, glyph] = at->second;
            found.push_back({vertex.window, font, glyph->Codepoint, glyph == font->FallbackGlyph});
            continue;
        }
        // A vertex on no corner counts only when it lies inside some font's fallback glyph. It
        // then adds one entry for each font whose fallback rectangle holds it.
        for (const ImFont* font : atlas.Fonts)
            if (font->FallbackGlyph && inside(*font->FallbackGlyph, vertex.uv))
                found.push_back({vertex.window, font, font->FallbackGlyph->Codepoint, true});
    }
    return found;
}

}  // namespace mb::test
