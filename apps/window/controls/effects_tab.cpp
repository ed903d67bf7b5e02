// The Effects tab: the colour looks with live thumbnails, the four
// adjustments and Reset. It needs no phone. A slider drag applies every
// step without saving; its end saves once.
#include "apps/window/controls/pages.hpp"
#include "apps/window/kit/guards.hpp"
#include "apps/window/state/screen_state.hpp"
#include "apps/window/theme/cell.hpp"
#include "apps/window/theme/probe.hpp"
#include "apps/window/theme/widgets.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace vantorel::controls {
namespace {

void space(float px) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + px); }

// With save false the effects are only applied, as during a drag; with save true they are stored
// too.
void apply(const Engine& engine, const Effects& effects, bool save) { engine::set_effects(engine, effects, save); }

}  // namespace

// Draws one row of look tiles and applies a clicked look at once, with saving. `pending` is the
// app's unsaved slider state and `shown` the effects this frame displays. `row` serves to number
// the tiles across rows, so the thumbnails must be ordered like the rows.
void look_tiles(float gap, std::span<const Look> looks, const Engine& engine,
                const std::array<ImTextureID, 7>& thumbnails, std::optional<Effects>& pending, size_t row,
                const Effects& shown, float tile_width, float aspect) {
    ui::StyleVar spacing(ImGuiStyleVar_ItemSpacing, ImVec2(gap, ImGui::GetStyle().ItemSpacing.y));
    // The thumbnail has the video's shape: a 160 px tile at 1920 × 1080 gives 90 px. The floor of
    // 0.1 prevents a division by zero when the width setting is 0.
    const float thumb_h = std::round(tile_width / std::max(aspect, 0.1f));
    ImFont* f = theme::require_font(theme::Family::proportional, 12.0f);
    for (size_t column = 0; column < looks.size(); ++column) {
        const Look look = looks[column];
        // Three tiles to a row, so row 2, column 0 is position 6, the last of the seven
        // thumbnails.
        const size_t position = row * 3 + column;
        const bool selected = look == shown.look;
        if (column > 0) ImGui::SameLine();
        // Each tile asks for the same "look" id, so the position is pushed first to keep the ids
        // apart.
        ui::Id id(static_cast<int>(position));
        const theme::Cell c = theme::cell(ImGui::GetID("look"), ImVec2(tile_width, thumb_h + 20.0f),
                                          theme::FocusKind::radio);
        ImDrawList* d = ImGui::GetWindowDrawList();
        const ImRect image(c.rect.Min, ImVec2(c.rect.Max.x, c.rect.Min.y + thumb_h));
        // A look without a texture gets a plain filled rectangle in the same place, so the layout
        // does not move when thumbnails come or go.
        const ImTextureID texture = position < thumbnails.size() ? thumbnails[position] : nullptr;
        if (texture) {
            const ImVec2 a(std::round(image.Min.x), std::round(image.Min.y));
            const ImVec2 b(std::round(image.Max.x), std::round(image.Max.y));
            d->AddImageRounded(texture, a, b, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 8.0f);
        } else {
            d->AddRectFilled(image.Min, image.Max, theme::u32(theme::WIDGET_IDLE), 8.0f);
        }
        const float stroke = selected ? 2.0f : 1.0f;
        const theme::Rgb outline = selected ? theme::ACCENT : c.hovered ? theme::OUTLINE_STRONG : theme::OUTLINE;
        // A stroke is centred on its path. Pulling the path in by half the stroke, 1 px for the
        // selected tile, keeps the outline within the image's edges.
        const float inset = stroke * 0.5f;
        d->AddRect(ImVec2(image.Min.x + inset, image.Min.y + inset), ImVec2(image.Max.x - inset, image.Max.y - inset),
                   theme::u32(outline), 8.0f, 0, stroke);
        const char* caption = look_caption(look);
        const ImVec2 ts = f->CalcTextSizeA(12.0f, FLT_MAX, 0.0f, caption);
        const ImVec2 at(c.rect.GetCenter().x - ts.x / 2, image.Max.y + 3.0f);
        const theme::Rgb colour = selected ? theme::ACCENT : theme::TEXT_SECONDARY;
        d->AddText(f, 12.0f, at, theme::u32(colour), caption);
        theme::probe(theme::Role::radio, caption, c.rect, theme::u32(outline), 12.0f, selected);
        // The new effects start from `shown`, so adjustments still pending from a drag are kept
        // and saved together with the look. Pending is cleared because it would otherwise hide the
        // saved result on the next frame.
        if (c.activated() && !selected) {
            pending.reset();
            Effects next = shown;
            next.look = look;
            apply(engine, next, true);
        }
    }
}

// Saves neutral effects when clicked. Pending is dropped first, or the page would go on showing
// the old slider values in place of the reset ones.
void reset_button(bool enabled, const Engine& engine, std::optional<Effects>& pending) {
    ui::Child child("##reset", ImVec2(std::max(ImGui::GetContentRegionAvail().x, 1.0f), 40.0f), false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    if (!child) return;
    ui::Disabled off(!enabled);
    if (theme::button("Reset").clicked && enabled) {
        pending.reset();
        Effects reset;
        reset.look = Look::none;
        reset.brightness = reset.contrast = reset.saturation = reset.temperature = 0.0f;
        reset.blur = false;
        reset.blur_strength = 0.6f;
        apply(engine, reset, true);
    }
}

// Lays out the page from one snapshot, `shown`, taken at the top. Changes made by a tile, a slider
// or Reset go to the engine or to pending_effects and show from a later frame.
void effects_page(ScreenState& app, const EngineStatus& status) {
    app.defer_pending_effects = true;
    // Pending effects win over the engine's settings, so a slider in mid-drag does not jump back
    // to an older value the status still holds.
    const Effects shown = app.pending_effects ? *app.pending_effects : status.settings.effects;
    const float aspect = static_cast<float>(status.settings.width) /
                         static_cast<float>(status.settings.height == 0 ? 1 : status.settings.height);

    theme::section_header("Looks");
    // The 16 px are the two 8 px gaps between three tiles. An available width of 300 gives 284 / 3
    // = 94.67, floored to 94, so the row cannot become wider than the page.
    const float tile_w = std::max(std::floor((ImGui::GetContentRegionAvail().x - 16.0f) / 3.0f), 1.0f);
    // The last two entries of the third row only fill the array; the span made from it below has
    // length 1 and leaves them out.
    constexpr Look rows[3][3] = {{Look::none, Look::warm, Look::cool},
                                 {Look::black_white, Look::vivid, Look::studio},
                                 {Look::fade, Look::fade, Look::fade}};
    for (size_t r = 0; r < 3; ++r) {
        const std::span<const Look> looks(rows[r], r == 2 ? 1 : 3);
        look_tiles(8.0f, looks, app.engine, app.look_thumbnails, app.pending_effects, r, shown, tile_w, aspect);
    }
    space(4.0f);
    theme::divider();
    space(4.0f);
    theme::section_header("Adjust");

    struct Slider {
        const char* name;
        float Effects::*field;
    };
    constexpr Slider sliders[] = {{"Brightness", &Effects::brightness},
                                  {"Contrast", &Effects::contrast},
                                  {"Saturation", &Effects::saturation},
                                  {"Warmth", &Effects::temperature}};
    // Collects the slider changes of this frame on top of what is shown, so applying one slider
    // keeps the look and the other values.
    Effects next = shown;
    bool commit = false;
    bool changed = false;
    for (const Slider& s : sliders) {
        const float adjustment = shown.*s.field;
        // Sliders work in whole hundredths: a stored 0.237 shows as 24, and a value that is not
        // finite shows as 0. The stored value is replaced only if its slider changes, so drawing
        // the page does not round it.
        double value = std::isfinite(adjustment) ? std::round(static_cast<double>(adjustment) * 100.0) : 0.0;
        theme::label_with_value(s.name, fmt::format("{:.0f}", value));
        const theme::Response r = theme::value_slider(value, -100.0, 100.0, 1.0, s.name);
        // This asks about the last item submitted, so it must come right after the slider, before
        // anything else is drawn.
        const bool active = ImGui::IsItemActive();
        if (r.changed) {
            next.*s.field = static_cast<float>(value / 100.0);
            changed = true;
        }
        // A change while the slider is not active comes from a single step such as a key press and
        // is final. The end of a drag may bring no change in its own frame; `next` still holds the
        // dragged value then, because `shown` was read from pending_effects.
        if ((r.changed && !active) || ImGui::IsItemDeactivated()) commit = true;
    }
    // Commit is tested first: the frame that ends a drag may also carry a change, and it must be
    // saved rather than left pending.
    if (commit) {
        app.pending_effects.reset();
        apply(app.engine, next, true);
    } else if (changed) {
        // A step that rounds to the value already shown is not sent again, but the drag still
        // becomes pending.
        if (!(next == shown)) apply(app.engine, next, false);
        app.pending_effects = next;
    }

    const bool adjusted = shown.look != Look::none || shown.brightness != 0.0f || shown.contrast != 0.0f ||
                          shown.saturation != 0.0f || shown.temperature != 0.0f;
    reset_button(adjusted, app.engine, app.pending_effects);
    ImGui::PushTextWrapPos(0.0f);
    theme::label(theme::StyledText{"Effects are added on this computer, so they work with any phone and every video app.",
                                   theme::Family::proportional, 12.0f, theme::TEXT_SECONDARY});
    ImGui::PopTextWrapPos();
}

}  // namespace vantorel::controls
