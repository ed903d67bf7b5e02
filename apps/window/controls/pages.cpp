// The Video and Picture tabs: the phone's camera settings. Every control
// shows the phone's last State and sends a Configure with only its own
// setting; the two sliders keep their dragged value until release.
#include "apps/window/controls/pages.hpp"

#include "apps/window/controls/rows.hpp"
#include "apps/window/kit/guards.hpp"
#include "apps/window/live/preview_model.hpp"
#include "apps/window/state/screen_state.hpp"
#include "apps/window/theme/cell.hpp"
#include "apps/window/theme/probe.hpp"
#include "apps/window/theme/widgets.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace vantorel::controls {
namespace {

void space(float px) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + px); }

void send(const Engine& engine, Configure configure) {
    engine::send_configure(*engine.session, std::move(configure));
}

void secondary_text(std::string_view text, float px, theme::Rgb colour) {
    ImGui::PushTextWrapPos(0.0f);
    theme::label(theme::StyledText{std::string(text), theme::Family::proportional, px, colour});
    ImGui::PopTextWrapPos();
}

// A slider of the phone's settings. While it is held its value is the
// app's drag value for this session; it commits on a keyboard change or
// when the drag stops. A drag of an earlier session is dropped and the
// slider let go, so the new phone never sees or shows the old number.
struct DragSlider {
    // Both members refer to fields of ScreenState, so a drag outlives the frame. The bitrate and
    // zoom sliders have a drag value each but share one drag_session.
    std::optional<double>& drag;
    uint64_t& drag_session;
};

// Draws the slider with its label and returns a value only in the frame in which it should be
// sent; the caller turns it into a Configure. During a drag it returns nothing and keeps the value
// in `s.drag`, so the phone gets one setting per drag instead of one per step.
std::optional<double> drag_slider(DragSlider s, uint64_t session, double phone_value, const SliderRange& range,
                                  double step, int decimals, std::string_view name, const std::string& value_text_fmt) {
    // Must be the id value_slider gives its item, hashed from the same name in the same id scope;
    // otherwise a live drag would look abandoned and be dropped in each frame.
    const ImGuiID id = ImGui::GetID(name.data(), name.data() + name.size());
    // Read before the slider runs, since the slider may give up the active id on release. Read
    // afterwards, the release frame would count as not held and the drag would be thrown away
    // without being sent.
    const bool held = ImGui::GetActiveID() == id;
    if (s.drag && (s.drag_session != session || !held)) {
        // Another phone, or a drag that ended without a stop seen here.
        s.drag.reset();
        if (held) ImGui::ClearActiveID();
    }
    // Chosen after stale drags are dropped, so an earlier phone's number cannot get in here.
    double value = s.drag ? *s.drag : phone_value;
    theme::label_with_value(name, fmt::format(fmt::runtime(value_text_fmt), value));
    const theme::Response r = theme::value_slider(value, range.min, range.max, step, name);
    // Both queries refer to the last item submitted and so must directly follow the slider.
    const bool active = ImGui::IsItemActive();
    const bool stopped = ImGui::IsItemDeactivated();
    value = shortest_decimal(value, decimals);
    if (active) {
        // Pressing the slider without moving it starts no drag: it goes on following the phone's
        // value, and letting go sends nothing.
        if (r.changed || s.drag) {
            s.drag = value;
            s.drag_session = session;
        }
        return std::nullopt;
    }
    // The first case is the end of a drag, the second a change without one, such as a key press.
    // The drag is cleared in both, so the slider shows the phone's own value again from the next
    // frame.
    if ((stopped && s.drag) || r.changed) {
        s.drag.reset();
        return value;
    }
    return std::nullopt;
}

// Dereferences without a check; call it only after settings_missing_text has returned nothing.
const Camera& camera_of(const EngineStatus& status) { return *main::current_camera(status); }

// What a page of the phone's settings works on; nothing, with the reason
// drawn in the page's place, until the phone has said enough.
struct PhonePage {
    // The members are references into the EngineStatus the page was made from, so a PhonePage must
    // not be kept beyond the frame that status belongs to.
    const SessionInfo& session;
    const State& state;
    const Camera& camera;
};

// Either draws the reason and returns nothing, or returns a page whose three parts all exist.
// Callers must stop on an empty result, since the message has then already taken the page's place.
std::optional<PhonePage> phone_page(const EngineStatus& status) {
    if (auto text = settings_missing_text(status)) {
        secondary_text(*text, 14.0f, theme::TEXT_SECONDARY);
        return std::nullopt;
    }
    return PhonePage{*status.session, *status.session->state, camera_of(status)};
}

}  // namespace

void tab_page(ScreenState& app, const EngineStatus& status) {
    // Only the vertical spacing is changed, to 10 px; the guard restores it after whichever page
    // was drawn.
    ui::StyleVar spacing(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 10.0f));
    switch (app.controls_tab) {
        case ControlsTab::Effects: effects_page(app, status); return;
        case ControlsTab::Picture: picture_page(app, status); return;
        case ControlsTab::Video: video_page(app, status); return;
    }
}

// Draws three tiles from kQualityPresets. A tile can be current without being available, as the
// first follows the phone's State and the second the camera's list of formats; the two are
// therefore checked separately for colours and clicks.
void quality_presets(const Camera& camera, const State& state, const Engine& engine) {
    const float tile_w = std::max(std::floor((ImGui::GetContentRegionAvail().x - 16.0f) / 3.0f), 1.0f);
    ImFont* name_font = theme::require_font(theme::Family::semibold, 14.0f);
    ImFont* sub_font = theme::require_font(theme::Family::proportional, 12.0f);
    ui::StyleVar spacing(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f, ImGui::GetStyle().ItemSpacing.y));
    for (size_t i = 0; i < kQualityPresets.size(); ++i) {
        const QualityPreset& p = kQualityPresets[i];
        if (i > 0) ImGui::SameLine();
        const bool available = preset_available(camera, p);
        const bool current = preset_current(state, p);
        const std::string subtitle = preset_subtitle(p);
        // Keeps the three "preset" ids apart, as each tile asks for the same name.
        ui::Id id(static_cast<int>(i));
        theme::Cell c;
        {
            // The block covers only the cell, which takes the input. The colours drawn afterwards
            // are raw and are dimmed by hand with `k`.
            ui::Disabled off(!available);
            c = theme::cell(ImGui::GetID("preset"), ImVec2(tile_w, 56.0f), theme::FocusKind::radio);
        }
        ImDrawList* d = ImGui::GetWindowDrawList();
        // Current comes before hover, so the selected tile does not change under the mouse, and an
        // unavailable tile shows no hover at all.
        const theme::Rgb fill = current                    ? theme::ACCENT_TINT
                                : available && c.hovered   ? theme::WIDGET_HOVER
                                                           : theme::WIDGET_IDLE;
        const theme::Rgb outline = current                  ? theme::ACCENT
                                   : available && c.hovered ? theme::OUTLINE_STRONG
                                                            : theme::OUTLINE;
        d->AddRectFilled(c.rect.Min, c.rect.Max, theme::u32(fill), 10.0f);
        d->AddRect(ImVec2(c.rect.Min.x + 0.5f, c.rect.Min.y + 0.5f), ImVec2(c.rect.Max.x - 0.5f, c.rect.Max.y - 0.5f),
                   theme::u32(outline), 10.0f, 0, 1.0f);
        const float k = available ? 1.0f : 0.4f;
        d->AddText(name_font, 14.0f, ImVec2(c.rect.Min.x + 12.0f, c.rect.Min.y + 11.0f), theme::scaled(theme::TEXT, k),
                   p.name);
        d->AddText(sub_font, 12.0f, ImVec2(c.rect.Min.x + 12.0f, c.rect.Min.y + 31.0f),
                   theme::scaled(current ? theme::ACCENT : theme::TEXT_SECONDARY, k), subtitle.c_str());
        {
            ui::Disabled off(!available);
            theme::probe(theme::Role::radio, std::string(p.name) + ", " + subtitle, c.rect, theme::u32(outline), 14.0f,
                         current);
        }
        if (!available) {
            // Tests the mouse against the rectangle instead of using c.hovered, because ImGui
            // normally reports no hover for disabled items, and this tooltip is meant for just
            // those.
            theme::hover_tooltip(ImGui::IsMouseHoveringRect(c.rect.Min, c.rect.Max) && ImGui::IsWindowHovered(),
                                 "This lens can't film " + subtitle + ".");
        }
        // Size and rate go in one Configure, so the phone gets the preset as a whole. A click on
        // the current preset sends nothing.
        if (available && c.activated() && !current) {
            Configure cfg;
            cfg.width = p.width;
            cfg.height = p.height;
            cfg.fps = p.fps;
            send(engine, std::move(cfg));
        }
    }
}

// Each control compares or shows the phone's State and sends only its own field. Nothing is
// changed locally after a send, so a control moves once the phone reports a new State.
void video_page(ScreenState& app, const EngineStatus& status) {
    const auto page = phone_page(status);
    if (!page) return;
    const auto& [session, state, camera] = *page;
    const Engine& engine = app.engine;

    theme::section_header("Quality preset");
    quality_presets(camera, state, engine);
    space(4.0f);
    theme::divider();
    space(4.0f);
    labeled_row("Resolution", [&](theme::Row& row) { resolution_combo(row, state, camera, engine); });

    // The rates belong to the format in use, so the row is left out when no format has the State's
    // size or when that format lists no rates.
    if (const Format* format = matching_format(camera, state); format && !format->fps.empty()) {
        theme::label(theme::StyledText{"Frame rate", theme::Family::proportional, 14.0f, theme::TEXT});
        std::vector<std::string> options;
        std::optional<size_t> selected;
        for (size_t i = 0; i < format->fps.size(); ++i) {
            options.push_back(std::to_string(format->fps[i]));
            // The first match is taken. With rates 24, 30 and 60 and a State of 30, index 1 is
            // selected; a State of 25 selects none.
            if (!selected && format->fps[i] == state.fps) selected = i;
        }
        if (auto picked = theme::segmented_control("fps", options, selected, theme::SURFACE_PANEL, false)) {
            if (format->fps[*picked] != state.fps) {
                Configure c;
                c.fps = format->fps[*picked];
                send(engine, std::move(c));
            }
        }
    }

    // The raw ids and the display names share their order, so a picked index is valid for both.
    // The raw id is what gets compared and sent, not the name on the button.
    const std::vector<std::string> codecs = offered_codecs(session.capabilities);
    theme::label(theme::StyledText{"Codec", theme::Family::proportional, 14.0f, theme::TEXT});
    std::optional<size_t> codec_selected;
    for (size_t i = 0; i < codecs.size(); ++i) {
        if (codecs[i] == state.codec) {
            codec_selected = i;
            break;
        }
    }
    if (auto picked = theme::segmented_control("codec", codec_display_names(codecs), codec_selected,
                                               theme::SURFACE_PANEL, false)) {
        if (codecs[*picked] != state.codec) {
            Configure c;
            c.codec = codecs[*picked];
            send(engine, std::move(c));
        }
    }

    const SliderRange range = bitrate_range_mbps(session.capabilities.bitrate);
    // The slider works in whole Mbps while State and Configure use bits per second: 8,000,000
    // shows as 8, and a release at 12 sends 12,000,000.
    if (auto committed = drag_slider({app.bitrate_drag, app.drag_session}, session.serial,
                                     static_cast<double>(state.bitrate) / 1'000'000.0, range, 1.0, 0, "Bitrate",
                                     "{:.0f} Mbps")) {
        Configure c;
        c.bitrate = mbps_to_bps(*committed);
        send(engine, std::move(c));
    }
    theme::slider_end_labels("Smaller", "Sharper");
}

void picture_page(ScreenState& app, const EngineStatus& status) {
    const auto page = phone_page(status);
    if (!page) return;
    const auto& [session, state, camera] = *page;
    const Engine& engine = app.engine;

    if (const auto range = usable_range(camera.zoom)) {
        // A zoom that is not finite or lies below the range starts at the minimum: with a range of
        // 0.5 to 10, a reported 0 shows as 0.5.
        const double phone = std::isfinite(state.zoom) ? std::max(state.zoom, range->min) : range->min;
        if (auto committed = drag_slider({app.zoom_drag, app.drag_session}, session.serial, phone, *range, 0.1, 1,
                                         "Zoom", "{:.1f}×")) {
            Configure c;
            c.zoom = *committed;
            send(engine, std::move(c));
        }
    } else {
        // Without a usable range no slider is drawn to end the drag, so its value is dropped here
        // and cannot return with another lens.
        app.zoom_drag.reset();
    }
    if (std::find(camera.features.begin(), camera.features.end(), "stabilization") != camera.features.end()) {
        labeled_row("Stabilization", [&](theme::Row& row) { stabilization_toggle(row, state, engine); });
    }
    theme::label(theme::StyledText{"Mirror and Light are under the preview.", theme::Family::proportional, 12.0f,
                                   theme::TEXT_MUTED});
    space(4.0f);
    theme::divider();
    space(4.0f);
    theme::section_header("Troubleshooting");
    secondary_text("If the picture looks smeared or frozen, ask the phone for a fresh frame.", 12.0f,
                   theme::TEXT_SECONDARY);
    // Sends a request rather than a Configure, so none of the phone's settings change.
    if (theme::button("Refresh picture").clicked) engine::request_keyframe(*engine.session);
}

}  // namespace vantorel::controls
