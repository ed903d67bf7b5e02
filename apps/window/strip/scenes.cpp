// The scenes section: one chip per slot of the settings' scene list, the
// empty slot that saves the phone's settings, and the rename field.
#include "apps/window/kit/guards.hpp"
#include "apps/window/state/screen_state.hpp"
#include "apps/window/strip/draw.hpp"
#include "apps/window/strip/strip.hpp"
#include "apps/window/theme/icons.hpp"
#include "apps/window/theme/style.hpp"
#include "apps/window/theme/widgets.hpp"
#include "core/text.hpp"

#include <array>
#include <cmath>
#include <cstring>

namespace vantorel::strip {
namespace {

using theme::Family;

// Saving fills slot k, marks it as applied with the present summary as baseline, and opens the
// rename field on it. The field appears on the next frame, when scenes_section finds the rename
// request before it looks at the slot's content.
void empty_slot(ScreenState& app, size_t k, float chip_w, const std::optional<PhoneContext>& phone,
                const std::optional<SceneSummary>& current, const EngineStatus& status) {
    const bool connected = phone.has_value();
    const draw::Hit h = draw::hit(ImGui::GetID("empty"), ImVec2(chip_w, kChipHeight), connected);
    ImDrawList* d = ImGui::GetWindowDrawList();
    if (connected && h.hovered) d->AddRectFilled(h.rect.Min, h.rect.Max, theme::u32(theme::WIDGET_HOVER), 10.0f);
    draw::inner_outline(d, h.rect, theme::u32(theme::OUTLINE_STRONG), 10.0f);
    const ImU32 colour = connected ? theme::u32(theme::TEXT_SECONDARY) : theme::u32(theme::TEXT_MUTED, 153);
    constexpr std::string_view kText = "Save current";
    const ImVec2 ts = draw::text_size(Family::semibold, 13.0f, kText);
    // The 14 px icon and a 6 px gap make the 20, so icon and text are centred as one group. With
    // 80 px of text the group is 100 wide and starts 50 left of the centre.
    const float group_w = ts.x + 20.0f;
    const float left = h.rect.GetCenter().x - group_w * 0.5f;
    const float cy = h.rect.GetCenter().y;
    theme::draw_icon(d, ImVec2(left, cy - 7.0f), 14.0f, theme::IconKind::Plus, colour);
    draw::text_at(d, Family::semibold, 13.0f, ImVec2(left + 20.0f, cy - ts.y * 0.5f), colour, kText);
    theme::hover_tooltip(h.hovered, connected ? "Saves the lens, video, picture and effects settings as a scene."
                                              : "Connect a phone to save a scene.");
    draw::record(theme::Role::button, "Save current settings as a scene", h.rect, connected, colour, 13.0f);
    // Besides ignoring a click without a phone, this guards the dereferences of `phone` below.
    if (!h.clicked || !connected) return;
    // Slots count from 0 and names from 1, so slot 0 is saved as "Scene 1". The name is stored at
    // once and stays if the rename is cancelled.
    const std::string name = "Scene " + std::to_string(k + 1);
    write_scene_slot(app, k, {SlotChange::Put, scene_from_status(name, phone->state, phone->camera,
                                                                  status.settings.effects), {}});
    app.strip_state.applied = AppliedScene{k, std::nullopt, current};
    app.strip_state.rename = SceneRename{k, name};
}

// Draws the chip first and handles input last, so a click shows in the chip's colours from the
// next frame. The scene reference must outlive the menu call at the end, which can rewrite or
// clear this very slot in the settings.
void filled_chip(ScreenState& app, size_t k, const Scene& scene, float chip_w,
                 const std::optional<PhoneContext>& phone, const std::optional<SceneSummary>& current) {
    const bool connected = phone.has_value();
    const AppliedScene& applied_scene = app.strip_state.applied;
    const bool applied = applied_scene.slot == k;
    // Needs both a baseline and a current summary. A scene just applied, whose baseline is still
    // empty, and a chip without a connected phone therefore count as unmodified.
    const bool modified = applied && applied_scene.baseline && current && !(*applied_scene.baseline == *current);
    // Escaped for display only; the rename entry in scene_menu starts from the stored name.
    const std::string name = text::escape_control(scene.name);

    const draw::Hit h = draw::hit(ImGui::GetID("chip"), ImVec2(chip_w, kChipHeight), connected, theme::FocusKind::radio);
    ImDrawList* d = ImGui::GetWindowDrawList();
    theme::Rgb fill = theme::WIDGET_IDLE, border = theme::OUTLINE;
    if (connected && h.hovered) {
        fill = theme::WIDGET_HOVER;
        border = theme::OUTLINE_STRONG;
    }
    // Comes after the hover colours so that the applied look wins when both hold.
    if (applied) {
        fill = theme::ACCENT_TINT;
        border = theme::ACCENT;
    }
    d->AddRectFilled(h.rect.Min, h.rect.Max, theme::u32(fill), 10.0f);
    draw::inner_outline(d, h.rect, theme::u32(border), 10.0f);
    const float opacity = connected ? 1.0f : 0.5f;
    // 12 px of padding on each side, and 12 more when the modified dot sits in the corner: a 200
    // px chip leaves 176, or 164 with the dot. A wider name is wrapped to this width.
    const float room = chip_w - 24.0f - (modified ? 12.0f : 0.0f);
    const ImVec2 name_size = draw::text_size(Family::semibold, 14.0f, name);
    {
        // The name stays inside the chip even when it wraps.
        ImGui::PushClipRect(h.rect.Min, h.rect.Max, true);
        draw::text_at(d, Family::semibold, 14.0f, ImVec2(h.rect.Min.x + 12.0f, h.rect.Min.y + 10.0f),
                      draw::faded(theme::TEXT, opacity), name, name_size.x > room ? std::max(1.0f, room) : 0.0f);
        const std::string second = modified ? "Modified" : scene_caption(scene);
        draw::text_at(d, Family::proportional, 12.0f, ImVec2(h.rect.Min.x + 12.0f, h.rect.Min.y + 31.0f),
                      draw::faded(applied ? theme::ACCENT : theme::TEXT_SECONDARY, opacity), second);
        draw::record(theme::Role::text, second, h.rect, connected, draw::faded(applied ? theme::ACCENT : theme::TEXT_SECONDARY, opacity), 12.0f);
        ImGui::PopClipRect();
    }
    if (modified) d->AddCircleFilled(ImVec2(h.rect.Max.x - 12.0f, h.rect.Min.y + 12.0f), 3.5f, theme::u32(theme::ACCENT), 16);
    // The tooltip is held back while the menu is open so that it does not cover the entries.
    theme::hover_tooltip(h.hovered && !ImGui::IsPopupOpen("scene menu"),
                         connected ? "Click to apply. Right-click (or Shift+F10) to update, rename or delete."
                                   : "Connect a phone to use scenes.");
    std::string label = "Scene " + name;
    if (modified) {
        label += " modified";
    } else if (applied) {
        label += " applied";
    }
    draw::record(theme::Role::radio, label, h.rect, connected, draw::faded(theme::TEXT, opacity), 14.0f, applied);

    if (h.clicked && connected) apply_scene(app, k, scene, *phone);
    if (h.context_menu && connected) ImGui::OpenPopup("scene menu");
    // Leaves before any popup styling is pushed. A popup opened on the line above already counts
    // as open here, so the menu appears in the same frame. The connection is not checked again: a
    // menu that was open when the phone went away stays, and scene_menu receives an empty `phone`.
    if (!ImGui::IsPopupOpen("scene menu")) return;
    ImGui::SetNextWindowSizeConstraints(ImVec2(200.0f, 0.0f), ImVec2(FLT_MAX, FLT_MAX));
    // These guards must be declared before the popup: locals are destroyed in reverse order, so
    // the popup ends before its colours and style values are taken back.
    ui::StyleColor bg(ImGuiCol_PopupBg, theme::vec4(theme::SURFACE_WINDOW));
    ui::StyleColor outline(ImGuiCol_Border, theme::vec4(theme::OUTLINE));
    ui::StyleVar rounding(ImGuiStyleVar_PopupRounding, 14.0f);
    ui::StyleVar border_size(ImGuiStyleVar_PopupBorderSize, 1.0f);
    ui::StyleVar padding(ImGuiStyleVar_WindowPadding, ImVec2(6.0f, 6.0f));
    ui::Popup popup("scene menu", ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize);
    if (popup) scene_menu(app, phone, k, scene, current);
}

// Call only while a rename is set for slot k, since `s.rename` is dereferenced unchecked. The text
// lives in the strip state between frames; each frame copies it into a local buffer, lets the
// field edit that, and copies it back.
void rename_field(ScreenState& app, size_t k, float chip_w) {
    StripState& s = app.strip_state;
    std::array<char, 256> buffer{};
    // Cut on a character boundary: half a character left at the end would
    // be saved with the name and make the settings file unreadable.
    const std::string_view kept = text::cut_utf8(s.rename->text, buffer.size() - 1);
    // At most 255 bytes are copied into the zeroed 256-byte buffer, so a terminating zero always
    // remains for the input widget.
    std::memcpy(buffer.data(), kept.data(), kept.size());
    ImGui::SetNextItemWidth(std::max(1.0f, chip_w));
    const float font = ImGui::GetFontSize();
    // Half of the height left over goes above the text and half below, which makes the field as
    // tall as a chip: a 14 px font gives (56 - 14) / 2 = 21. The floor covers a font taller than
    // the chip.
    ui::StyleVar pad(ImGuiStyleVar_FramePadding, ImVec2(12.0f, std::max(0.0f, (kChipHeight - font) * 0.5f)));
    ui::StyleVar round(ImGuiStyleVar_FrameRounding, 10.0f);
    theme::TextFieldColours colours;
    const ImGuiID id = ImGui::GetID("##scene name");
    const bool focused_before = ImGui::GetActiveID() == id;
    // The focus request applies to the next widget submitted, so it has to come before the text
    // field. It is skipped while the field is already active.
    if (!focused_before && !ImGui::IsItemDeactivated()) ImGui::SetKeyboardFocusHere();
    theme::text_field("##scene name", [&] {
        return ImGui::InputTextWithHint("##scene name", "Scene name", buffer.data(), buffer.size(),
                                        ImGuiInputTextFlags_AutoSelectAll);
    });
    // Refers to the last item submitted, so it is read right after the field.
    const bool lost_focus = ImGui::IsItemDeactivated();
    const ImRect r(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    draw::record(theme::Role::text, "Scene name", r, true);
    s.rename->text = buffer.data();
    // Must be tested before the commit below. Escape also deactivates the input, and the lost
    // focus would otherwise save the name the user meant to discard.
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
        s.rename.reset();
        return;
    }
    const bool enter = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
                       ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
    if (!enter && !lost_focus) return;
    // Copied into its own string before the reset, which destroys the text being trimmed.
    const std::string trimmed(text::trim(s.rename->text));
    s.rename.reset();
    // A name that is empty or only blanks is dropped, and the scene keeps its old one.
    if (!trimmed.empty()) write_scene_slot(app, k, {SlotChange::Rename, {}, trimmed});
}

}  // namespace

// Empty without a session, before the session has a State, or when that State names a camera
// missing from the list. The scene chips treat each of these as not connected.
std::optional<PhoneContext> phone_context(const EngineStatus& status) {
    if (!status.session || !status.session->state) return std::nullopt;
    const State& state = *status.session->state;
    for (const Camera& camera : status.session->capabilities.cameras) {
        if (camera.id == state.camera) return PhoneContext{state, status.session->capabilities, camera};
    }
    return std::nullopt;
}

// Only exactly 3840x2160 reads "4K"; other sizes show their height alone, so 2560x1440 becomes
// "1440p". The escaped bytes are the UTF-8 middle dot.
std::string scene_caption(const Scene& scene) {
    const std::string resolution =
        scene.width == 3840 && scene.height == 2160 ? "4K" : std::to_string(scene.height) + "p";
    return resolution + " \xc2\xb7 " + std::to_string(scene.fps) + " \xc2\xb7 " + look_caption(scene.effects.look);
}

// Places everything by absolute screen position and reserves the whole area at the end. Each slot
// is drawn as a rename field, an empty slot or a filled chip.
void scenes_section(ScreenState& app, const EngineStatus& status, float width) {
    ui::Id id("scenes");
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    // The header's row is as high as the captures header's, its title
    // centred in it, so the strip's height is known before it is drawn.
    const float header_h = theme::require_font(theme::Family::semibold, 11.5f)->FontSize;
    ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + (kHeaderHeight - header_h) * 0.5f));
    theme::section_header("Scenes");
    ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + kHeaderHeight + ImGui::GetStyle().ItemSpacing.y));
    const std::optional<PhoneContext> phone = phone_context(status);
    std::optional<SceneSummary> current;
    if (phone) current = scene_summary(phone->state, status.settings.effects);
    // A copy, not a reference: a chip's menu can change the settings while this loop is still
    // handing out references to the slots.
    const SceneSlots slots = status.settings.scenes;
    // Room for four chips with three 8 px gaps: a width of 1000 gives (1000 - 24) / 4 = 244.
    // Rounding down keeps the row within the width.
    const float chip_w = std::max(1.0f, std::floor((width - 24.0f) * 0.25f));
    const ImVec2 row = ImGui::GetCursorScreenPos();
    for (size_t k = 0; k < slots.size(); ++k) {
        // Gives each slot its own id scope, so the fixed ids "empty", "chip" and "scene menu" do
        // not clash between slots.
        ui::Id slot(static_cast<int>(k));
        ImGui::SetCursorScreenPos(ImVec2(row.x + static_cast<float>(k) * (chip_w + 8.0f), row.y));
        if (app.strip_state.rename && app.strip_state.rename->slot == k) {
            rename_field(app, k, chip_w);
        } else if (!slots[k]) {
            empty_slot(app, k, chip_w, phone, current, status);
        } else {
            filled_chip(app, k, *slots[k], chip_w, phone, current);
        }
    }
    // The chips were placed by moving the cursor, so the layout is told the section's full size
    // here. With an item spacing of 8 the height is 18 + 8 + 56 = 82.
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(ImVec2(std::max(1.0f, width), row.y - origin.y + kChipHeight));
}

}  // namespace vantorel::strip
