// One frame of the main window, in the order its parts depend on each other:
// pictures and the status snapshot first, then bookkeeping, then the panels,
// the Settings window, the guide and the focus ring on top.
#include "apps/window/app/app.hpp"
#include "apps/window/bar/bar.hpp"
#include "apps/window/controls/panel.hpp"
#include "apps/window/guide/guide.hpp"
#include "apps/window/kit/guards.hpp"
#include "apps/window/live/live.hpp"
#include "apps/window/strip/strip.hpp"
#include "apps/window/theme/focus.hpp"
#include "apps/window/theme/fonts.hpp"
#include "apps/window/theme/palette.hpp"
#include "receiver/media/effects.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <limits>

namespace vantorel {
namespace {

constexpr float kTopHeight = 56;
constexpr float kBottomHeight = 34;
constexpr float kRightWidth = 360;
constexpr const char* kSettingsTitle = "Settings";
const ImVec2 kSettingsSize{400, 420};

constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                         ImGuiWindowFlags_NoFocusOnAppearing;

struct PanelLook {
    theme::Rgb fill;
    bool outline;
    ImVec4 margin;  // left, right, top, bottom
    bool scrolls = false;  // content taller than the panel scrolls
};

// A fixed panel: a window without decoration over `rect`, filled and
// outlined as given, its content inset by the margin.
template <class Content>
void panel(const char* id, const ImRect& rect, const PanelLook& look, Content&& content) {
    if (rect.GetWidth() < 1 || rect.GetHeight() < 1) return;
    ImGui::SetNextWindowPos(rect.Min);
    ImGui::SetNextWindowSize(rect.GetSize());
    ui::StyleColor fill(ImGuiCol_WindowBg, theme::u32(look.fill));
    ui::StyleColor border(ImGuiCol_Border, theme::u32(theme::OUTLINE));
    ui::StyleVar rounding(ImGuiStyleVar_WindowRounding, 0.0f);
    ui::StyleVar border_size(ImGuiStyleVar_WindowBorderSize, look.outline ? 1.0f : 0.0f);
    // Dear ImGui pads a window evenly; the left and top margins come from
    // its padding and the right and bottom ones from the content's width.
    ui::StyleVar padding(ImGuiStyleVar_WindowPadding, ImVec2(look.margin.x, look.margin.z));
    // No decoration includes no scroll bar: a panel that scrolls gets its bar back.
    const ImGuiWindowFlags flags = look.scrolls ? kPanelFlags & ~ImGuiWindowFlags_NoScrollbar
                                                : kPanelFlags | ImGuiWindowFlags_NoScrollWithMouse;
    ui::Window window(id, nullptr, flags);
    if (!window) return;
    const ImVec2 inner_min = ImGui::GetCursorScreenPos();
    const ImVec2 inner_max(rect.Max.x - look.margin.y, rect.Max.y - look.margin.w);
    ImGui::PushClipRect(inner_min, ImVec2(std::max(inner_min.x, inner_max.x), std::max(inner_min.y, inner_max.y)),
                        true);
    ImGui::BeginGroup();
    content(ImRect(inner_min, inner_max));
    ImGui::EndGroup();
    ImGui::PopClipRect();
}

}  // namespace

void ReceiverApp::update() {
    // 1. Pacing: the loop draws at least every 33 ms (its own timer); input
    // brings frames sooner.
    // 2. The newest preview picture.
    upload_preview();
    // 3. One snapshot for the whole frame.
    const EngineStatus status = engine::status(engine);
    // 4. Look thumbnails.
    update_look_thumbnails(status);
    // 5. Captures.
    strip::update_captures(*this, status);
    // 6. Health history.
    health::record(health, now(), status.session);
    // 7. Close to the tray.
    if (tray_present && !main_window.tray_gone->load() && status.settings.close_to_tray &&
        main_window.viewport->close_requested()) {
        main_window.viewport->cancel_close();
        window::hide_main_window(main_window);
    }
    // 8. Start minimized, once, in the tenth frame; a show or hide asked for
    // before then (a second start, the tray) already decided.
    if (frame_count < std::numeric_limits<uint32_t>::max()) ++frame_count;
    if (start_minimized && main_window.changes->load() != window_changes_seen_) start_minimized = false;
    if (frame_count >= 10 && start_minimized) {
        start_minimized = false;
        window::hide_main_window(main_window);
    }
    // 9. The focus ring follows the last Tab or pointer press.
    const ImGuiIO& io = ImGui::GetIO();
    if (theme::focus_tab_pressed()) focus_ring = true;
    for (int button = 0; button < 5; ++button) {
        if (io.MouseClicked[button]) focus_ring = false;
    }
    // Escape closes the top-most pop-up, menu or drop-down before anything
    // draws them; the guide, a modal, closes itself.
    const bool escape_taken = theme::escape_closes_top_popup();
    // 10-12. Panels and pending effects.
    draw_panels(status);
    // 13. Settings window.
    if (settings_open) show_settings_window(status);
    // 14. First-run guide.
    if (guide_open) show_guide(status, escape_taken);
    // 15. Focus ring, where this frame's Tab moved the focus.
    theme::focus_end_frame();
    if (focus_ring) draw_focus_ring();
}

void ReceiverApp::upload_preview() {
    std::shared_ptr<const VideoFrame> frame = video::latest_preview(*engine.frames);
    if (!frame || (last_preview_seq && *last_preview_seq == frame->number)) return;
    last_preview_seq = frame->number;
    const auto w = static_cast<uint32_t>(std::min<uint64_t>(frame->width, UINT32_MAX));
    const auto h = static_cast<uint32_t>(std::min<uint64_t>(frame->height, UINT32_MAX));
    // The store refuses a picture too short for its size or too large for
    // the GPU; the frame is then skipped and the old picture stays.
    if (!preview_texture) {
        preview_texture = textures().create("video", w, h, frame->data);
    } else if (!textures().update(preview_texture, w, h, frame->data)) {
        return;
    }
    if (preview_texture) {
        preview_width = w;
        preview_height = h;
    }
}

void ReceiverApp::update_look_thumbnails(const EngineStatus& status) {
    std::shared_ptr<const VideoFrame> thumb = video::latest_thumbnail(*engine.frames);
    if (!thumb) return;
    const Effects current = pending_effects ? *pending_effects : status.settings.effects;
    const bool changed = !last_thumbnail_seq || *last_thumbnail_seq != thumb->number || !thumbnail_effects ||
                         !(*thumbnail_effects == current);
    if (!changed) return;
    if (thumb->width == 0 || thumb->height == 0 || thumb->width > 4096 || thumb->height > 4096 ||
        thumb->data.size() < thumb->width * thumb->height * 2) {
        return;
    }
    const auto w = static_cast<uint32_t>(thumb->width);
    const auto h = static_cast<uint32_t>(thumb->height);
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < kLookTiles.size(); ++i) {
        bytes.assign(thumb->data.begin(), thumb->data.end());
        Effects with_look = current;
        with_look.look = kLookTiles[i].look;
        effects::apply_tables(effects::build_tables(with_look), bytes);
        const std::vector<uint8_t> rgba = effects::yuy2_to_rgba(bytes, w, h);
        if (!look_thumbnails[i]) {
            look_thumbnails[i] = textures().create(std::string("look-") + kLookTiles[i].id, w, h, rgba);
        } else {
            textures().update(look_thumbnails[i], w, h, rgba);
        }
    }
    last_thumbnail_seq = thumb->number;
    thumbnail_effects = current;
}

void ReceiverApp::apply_pending_effects() {
    const bool deferred = defer_pending_effects;
    defer_pending_effects = false;
    if (!pending_effects) return;
    const ImGuiIO& io = ImGui::GetIO();
    const bool held = std::any_of(std::begin(io.MouseDown), std::end(io.MouseDown), [](bool down) { return down; });
    if (deferred && held) return;
    const Effects effects = *pending_effects;
    pending_effects.reset();
    engine::set_effects(engine, effects, true);
}

void ReceiverApp::draw_panels(const EngineStatus& status) {
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    const ImRect top(0, 0, size.x, kTopHeight);
    const ImRect bottom(0, std::max(kTopHeight, size.y - kBottomHeight), size.x, std::max(kTopHeight, size.y));
    const float middle_top = top.Max.y, middle_bottom = std::max(middle_top, bottom.Min.y);
    const ImRect right(std::max(0.0f, size.x - kRightWidth), middle_top, size.x, middle_bottom);
    const ImRect central(0, middle_top, right.Min.x, middle_bottom);

    panel("##top", top, {theme::SURFACE_BAR, true, ImVec4(16, 16, 0, 0)}, [&](const ImRect&) {
        main::top_bar(*this, status);
    });
    panel("##bottom", bottom, {theme::SURFACE_BAR, true, ImVec4(16, 16, 0, 0)}, [&](const ImRect& inner) {
        ImGui::SetCursorScreenPos(inner.Min);
        main::status_bar_panel(inner, status);
    });
    panel("##right", right, {theme::SURFACE_PANEL, false, ImVec4(0, 16, 16, 16)}, [&](const ImRect& inner) {
        main::side_panel(inner, *this, status);
    });
    // 11. Pending effects, after the side panel (whose Effects tab asks to
    // hold them while a slider is dragged).
    apply_pending_effects();
    panel("##central", central, {theme::SURFACE_PANEL, false, ImVec4(16, 16, 16, 16), true}, [&](const ImRect&) {
        main::central_panel(*this, status);
    });
}

void ReceiverApp::show_settings_window(const EngineStatus& status) {
    bool open = true;
    bool apply = false;
    {
        place_settings_window();
        ui::StyleColor fill(ImGuiCol_WindowBg, theme::u32(theme::SURFACE_WINDOW));
        ui::StyleColor border(ImGuiCol_Border, theme::u32(theme::OUTLINE));
        ui::StyleVar rounding(ImGuiStyleVar_WindowRounding, 14.0f);
        ui::StyleVar border_size(ImGuiStyleVar_WindowBorderSize, 1.0f);
        ui::StyleVar padding(ImGuiStyleVar_WindowPadding, ImVec2(16, 16));
        // The title is drawn with the font current at Begin: semibold. The
        // content gets the body font pushed inside the window, so every
        // font push is popped in the window it was pushed in (a pop also
        // pops that window's texture).
        ui::Font title_font(theme::font(theme::Family::semibold, 14));
        ui::Window window(kSettingsTitle, &open,
                          ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings);
        ui::Font body_font(theme::font(theme::Family::proportional, 14));
        if (window) controls::settings_page(*this, status, apply);
    }
    if (apply) apply_pending_settings();
    if (!open) settings_open = false;
}

void ReceiverApp::place_settings_window() {
    // 400 x 420 with its content scrolling, lower only on a window too low
    // for it; where the toolkit first puts it or the user dragged it, but
    // always whole inside the main window, so its Apply can be reached.
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const ImVec2 size(std::min(kSettingsSize.x, std::max(1.0f, display.x)),
                      std::min(kSettingsSize.y, std::max(1.0f, display.y)));
    ImGui::SetNextWindowSize(size, ImGuiCond_Always);
    if (const ImGuiWindow* last = ImGui::FindWindowByName(kSettingsTitle)) {
        const ImVec2 inside(std::clamp(last->Pos.x, 0.0f, std::max(0.0f, display.x - size.x)),
                            std::clamp(last->Pos.y, 0.0f, std::max(0.0f, display.y - size.y)));
        if (inside.x != last->Pos.x || inside.y != last->Pos.y) ImGui::SetNextWindowPos(inside, ImGuiCond_Always);
    }
}

void ReceiverApp::apply_pending_settings() {
    // Only what the window edits: a scene saved, a look changed or the
    // guide dismissed while the window was open stays as it is now.
    const Settings copy = pending_settings;
    engine::apply_settings_fields(engine, copy);
    // Automatic connection looks for a phone only when none is asked for:
    // a phone picked or an address typed stays, and so does its session
    // (with any recording of it) unless the output had to change.
    if (copy.auto_connect) engine::connect_if_idle(engine, ConnectTarget::Auto);
}

void ReceiverApp::show_guide(const EngineStatus& status, bool escape_taken) {
    constexpr const char* kGuide = "##guide";
    const uint32_t page = std::min<uint32_t>(guide_page, 2);
    bool dismissed = false;
    std::optional<uint32_t> next_page;
    if (!ImGui::IsPopupOpen(kGuide)) ImGui::OpenPopup(kGuide);
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos(ImVec2(display.x / 2, display.y / 2), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    // The guide's content is 500 px wide, inside a 26 px margin.
    ImGui::SetNextWindowSizeConstraints(ImVec2(552, 0), ImVec2(552, std::max(1.0f, display.y - 64)));
    {
        ui::StyleColor fill(ImGuiCol_PopupBg, theme::u32(theme::SURFACE_WINDOW));
        ui::StyleColor border(ImGuiCol_Border, theme::u32(theme::OUTLINE));
        ui::StyleVar rounding(ImGuiStyleVar_PopupRounding, 20.0f);
        ui::StyleVar border_size(ImGuiStyleVar_PopupBorderSize, 1.0f);
        ui::StyleVar padding(ImGuiStyleVar_WindowPadding, ImVec2(26, 26));
        ui::Modal modal(kGuide, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                    ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove);
        if (modal) {
            ImGuiWindow* card = ImGui::GetCurrentWindow();
            guide::guide_card(card->Rect(), page, dismissed, *this, status, next_page);
            const ImGuiIO& io = ImGui::GetIO();
            // The toolkit's modal rules: a click on the backdrop, or Escape
            // without modifiers while the guide is the top-most modal.
            const bool outside = ImGui::IsMouseClicked(0) && !card->Rect().Contains(io.MousePos) &&
                                 !ImGui::IsAnyItemActive();
            const bool top_most = ImGui::GetTopMostPopupModal() == card;
            const bool escape = top_most && !escape_taken && !io.KeyCtrl && !io.KeyShift && !io.KeyAlt &&
                                !io.KeySuper && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
            if (outside || escape) dismissed = true;
            if (dismissed) ImGui::CloseCurrentPopup();
        }
    }
    if (next_page) guide_page = *next_page;
    if (dismissed) {
        guide_open = false;
        guide_page = 0;
        // Read, changed and written under the engine's lock, so whatever
        // changed since this frame's snapshot (a scene, effects) survives.
        if (!status.settings.onboarded) engine::update_settings(engine, [](Settings& s) { s.onboarded = true; });
    }
}

void ReceiverApp::draw_focus_ring() {
    const std::optional<ImRect> rect = theme::focused_rect();
    if (!rect) return;
    ImDrawList* layer = ImGui::GetForegroundDrawList();
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    layer->PushClipRect(ImVec2(0, 0), display, false);
    // A 2 px line outside a rectangle 2 px larger than the widget.
    layer->AddRect(ImVec2(rect->Min.x - 3, rect->Min.y - 3), ImVec2(rect->Max.x + 3, rect->Max.y + 3),
                   theme::u32(theme::ACCENT), 12.0f, 0, 2.0f);
    layer->PopClipRect();
}

namespace main {

void status_bar_panel(const ImRect& row, const EngineStatus& status) {
    // One row filling the bar, its content centred on the bar's height.
    const float line = ImGui::GetTextLineHeight();
    ImGui::SetCursorScreenPos(ImVec2(row.Min.x, row.Min.y + std::max(0.0f, (row.GetHeight() - line) / 2)));
    main::status_line(status);
}

void side_panel(const ImRect& region, ScreenState& app, const EngineStatus& status) {
    ImGui::SetCursorScreenPos(region.Min);
    const ImVec2 size(std::max(1.0f, region.GetWidth()), std::max(1.0f, region.GetHeight()));
    ui::StyleColor fill(ImGuiCol_ChildBg, theme::u32(theme::SURFACE_WINDOW));
    ui::StyleColor border(ImGuiCol_Border, theme::u32(theme::OUTLINE));
    ui::StyleVar rounding(ImGuiStyleVar_ChildRounding, 14.0f);
    ui::StyleVar border_size(ImGuiStyleVar_ChildBorderSize, 1.0f);
    ui::StyleVar padding(ImGuiStyleVar_WindowPadding, ImVec2(12, 12));
    const bool visible = ImGui::BeginChild("##side", size, true, ImGuiWindowFlags_AlwaysUseWindowPadding);
    if (visible) controls::controls_panel(app, status);
    ImGui::EndChild();
}

}  // namespace main
}  // namespace vantorel
