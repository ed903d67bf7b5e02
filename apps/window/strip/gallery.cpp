// The gallery: one tile per newest capture file, and the tile's menu (Open,
// Show in folder, Delete). Tiles shift when the folders are listed again, so
// everything a tile does is keyed by its file's path, never by its place.
#include "apps/window/kit/guards.hpp"
#include "apps/window/state/screen_state.hpp"
#include "apps/window/strip/draw.hpp"
#include "apps/window/strip/strip.hpp"
#include "apps/window/theme/icons.hpp"
#include "apps/window/theme/widgets.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/shell/desktop.hpp"

#include <cmath>

namespace vantorel::strip {
namespace {

namespace fs = std::filesystem;
using theme::Family;

const log::ModuleLogger logger{"vantorel_app::strip"};

// The file name for the window: invalid UTF-8 replaced, control characters
// escaped.
std::string display_name(const fs::path& path) {
    // Bytes that are not UTF-8 are replaced first, so the escaping step works on valid text.
    return text::escape_control(text::valid_utf8(path.filename().string()));
}

// The menu's place: 4 px below the tile when it fits in the window, else
// above it; never past the window's sides.
ImVec2 menu_position(const ImRect& tile, ImVec2 size) {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    float y = tile.Max.y + 4.0f;
    // In a window 800 px high, a tile from 700 to 740 with a menu of 100 px would end at 844, so
    // the menu goes to 700 - 4 - 100 = 596.
    if (y + size.y > display.y) y = tile.Min.y - 4.0f - size.y;
    // The inner max keeps the upper bound from dropping below 0 when the menu is larger than the
    // window; std::clamp requires its bounds in order.
    y = std::clamp(y, 0.0f, std::max(0.0f, display.y - size.y));
    const float x = std::clamp(tile.Min.x, 0.0f, std::max(0.0f, display.x - size.x));
    return ImVec2(x, y);
}

// Submits the cell, draws the picture and then handles input and the menu. Most frames end at the
// test for an open popup; the code after it runs only for the tile whose menu is open.
void tile(ScreenState& app, const CaptureEntry& entry, float tw, float th) {
    StripState& s = app.strip_state;
    const std::string key = entry.path.string();
    // The ids of the cell and of its popup both hang on this path, so an open menu stays with its
    // file when a rescan moves the tile.
    ImGui::PushID(key.data(), key.data() + key.size());
    // The function has several returns, and each must pop the id. Being declared before the style
    // and popup guards, this object is destroyed after them, so the id is popped last.
    struct Pop {
        ~Pop() { ImGui::PopID(); }
    } pop;
    const std::string name = display_name(entry.path);
    const draw::Hit h = draw::hit(ImGui::GetID("tile"), ImVec2(tw, th), true);
    ImDrawList* d = ImGui::GetWindowDrawList();
    const ImRect r(ImVec2(std::round(h.rect.Min.x), std::round(h.rect.Min.y)),
                   ImVec2(std::round(h.rect.Max.x), std::round(h.rect.Max.y)));
    // Only a loaded thumbnail with a texture is shown. A file that has no entry, is still pending
    // or has failed gets the plain fill.
    const auto thumb = s.thumbs.find(entry.path);
    if (thumb != s.thumbs.end() && thumb->second.kind == ThumbState::Loaded && thumb->second.texture) {
        const ThumbTexture& t = *thumb->second.texture;
        const ImRect uv = crop_uv(t.width(), t.height());
        d->AddImageRounded(t.id(), r.Min, r.Max, uv.Min, uv.Max, IM_COL32_WHITE, 8.0f);
    } else {
        d->AddRectFilled(r.Min, r.Max, theme::u32(theme::WIDGET_IDLE), 8.0f);
    }
    draw::inner_outline(d, r, theme::u32(h.hovered ? theme::OUTLINE_STRONG : theme::OUTLINE), 8.0f);
    if (!entry.is_picture) {
        const ImVec2 c(r.Min.x + 12.0f, r.Max.y - 12.0f);
        d->AddCircleFilled(c, 8.0f, IM_COL32(0, 0, 0, 153), 20);
        theme::draw_icon(d, ImVec2(r.Min.x + 8.0f, r.Max.y - 16.0f), 8.0f, theme::IconKind::Play,
                         theme::u32(theme::TEXT));
        draw::record(theme::Role::badge, "Video", ImRect(c.x - 8, c.y - 8, c.x + 8, c.y + 8), true);
    }
    theme::hover_tooltip(h.hovered && !ImGui::IsPopupOpen("menu"),
                         name + "\nClick to open. Right-click (or Shift+F10) for more.");
    draw::record(theme::Role::button, "Open " + name, h.rect, true);

    if (h.clicked) open_in_explorer(entry.path);
    if (h.context_menu) {
        // The menu acts on this file as it is now, whatever the tiles do
        // while it is open.
        s.menu_file = identify(entry.path).value_or(FileIdentity{entry.path, 0, 0, 0});
        ImGui::OpenPopup("menu");
    }
    if (!ImGui::IsPopupOpen("menu")) return;

    // The menu's size is known only after it has been laid out, so the place is worked out from
    // the size stored at the end of the last frame that drew a menu.
    ImGui::SetNextWindowPos(menu_position(h.rect, s.menu_size));
    // 200 px is menu_entry's minimum of 188 plus the window padding of 6 on both sides.
    ImGui::SetNextWindowSizeConstraints(ImVec2(200.0f, 0.0f), ImVec2(FLT_MAX, FLT_MAX));
    ui::StyleColor bg(ImGuiCol_PopupBg, theme::vec4(theme::SURFACE_WINDOW));
    ui::StyleColor border(ImGuiCol_Border, theme::vec4(theme::OUTLINE));
    ui::StyleVar rounding(ImGuiStyleVar_PopupRounding, 14.0f);
    ui::StyleVar border_size(ImGuiStyleVar_PopupBorderSize, 1.0f);
    ui::StyleVar padding(ImGuiStyleVar_WindowPadding, ImVec2(6.0f, 6.0f));
    ui::Popup popup("menu", ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize);
    if (!popup) return;
    // All tiles share the one menu_file slot, so it counts only if it names this tile's file.
    const FileIdentity file = s.menu_file && s.menu_file->path == entry.path ? *s.menu_file
                                                                             : FileIdentity{entry.path, 0, 0, 0};
    capture_item_menu(app, file, name);
    s.menu_size = ImGui::GetWindowSize();
}

}  // namespace

// The width is that of the whole section, because tile_width itself subtracts room for other
// things. Tiles go in a single row without wrapping, so the length of the entry list sets how far
// it reaches.
void gallery(ScreenState& app, float width, float row_height) {
    const StripState& s = app.strip_state;
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    if (s.entries.empty()) {
        constexpr std::string_view kEmpty = "Recordings and snapshots appear here.";
        const ImVec2 ts = draw::text_size(Family::proportional, 12.0f, kEmpty);
        const ImVec2 at(origin.x, origin.y + (row_height - ts.y) * 0.5f);
        draw::text_at(ImGui::GetWindowDrawList(), Family::proportional, 12.0f, at, theme::u32(theme::TEXT_MUTED),
                      kEmpty);
        draw::record(theme::Role::text, kEmpty, ImRect(at, ImVec2(at.x + ts.x, at.y + ts.y)), true,
                     theme::u32(theme::TEXT_MUTED), 12.0f);
        return;
    }
    const ImVec2 size = tile_size(width, row_height);
    const float tw = size.x;
    const float th = size.y;
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    float x = origin.x;
    // A copy: a tile's menu may ask for a rescan, which happens next frame.
    const std::vector<CaptureEntry> entries = s.entries;
    for (const CaptureEntry& entry : entries) {
        ImGui::SetCursorScreenPos(ImVec2(x, origin.y + (row_height - th) * 0.5f));
        tile(app, entry, tw, th);
        x += tw + spacing;
    }
}

// Must be called inside an open popup. Opening and showing go by path alone; only deletion uses
// the rest of the identity taken when the menu was opened.
void capture_item_menu(ScreenState& app, const FileIdentity& file, const std::string& name) {
    if (draw::menu_entry("##open", "Open", theme::TEXT, true, std::nullopt)) open_in_explorer(file.path);
    if (draw::menu_entry("##show", "Show in folder", theme::TEXT, true, std::nullopt)) {
        std::error_code ec;
        // If no absolute path can be formed, the path is used as it stands. The error_code
        // overload reports that failure without throwing.
        const fs::path absolute = fs::absolute(file.path, ec);
        if (auto st = shell::show_in_folder(ec ? file.path : absolute); !st) {
            logger()->warn("could not show {}: {}", text::escape_control(file.path.string()), st.error().message());
        }
    }
    const auto recording = capture::status(*app.engine.recorder);
    // The paths are compared as written, without looking at the disk. delete_capture makes the
    // same test again before it acts.
    const bool being_recorded = recording && recording->path == file.path;
    const std::string_view hover = being_recorded ? "Stop the recording before deleting it."
                                                  : "Moves the file to the Trash.";
    if (draw::menu_entry("##delete", "Delete", theme::BAD, !being_recorded, hover)) delete_capture(app, file, name);
}

}  // namespace vantorel::strip
