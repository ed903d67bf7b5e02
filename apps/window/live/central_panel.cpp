// The middle of the main window: notices, the live preview or its waiting
// screen with the overlays, the lens row and the captures strip's frame.
#include "apps/window/kit/frame.hpp"
#include "apps/window/kit/guards.hpp"
#include "apps/window/live/banners.hpp"
#include "apps/window/live/health_panel.hpp"
#include "apps/window/live/lens.hpp"
#include "apps/window/live/live.hpp"
#include "apps/window/live/preview_model.hpp"
#include "apps/window/state/screen_state.hpp"
#include "apps/window/strip/strip.hpp"
#include "apps/window/theme/cell.hpp"
#include "apps/window/theme/layout.hpp"
#include "apps/window/theme/palette.hpp"
#include "apps/window/theme/probe.hpp"
#include "apps/window/theme/widgets.hpp"
#include "core/text.hpp"
#include "receiver/capture/recorder.hpp"

#include <algorithm>
#include <cmath>

namespace vantorel::main {
namespace {

// Shared by the preview box, the strip and the health pop-up; content_frame uses the same 14 px
// for the notices.
constexpr float kRadius = 14.0f;
// ImGui derives a pop-up's identity from this string and the current ID stack, so opening and
// beginning it must use the same name at the same level.
constexpr const char* kFitMenu = "##fit-menu";
constexpr const char* kHealthPopup = "##health";

// Moves the cursor without submitting an item, so no item spacing is added on top of px.
void space(float px) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + px); }

// A pill on the picture that opens a pop-up: black at 153, 200 hovered.
theme::Cell pill(const char* id, const ImRect& rect) {
    // The cell takes its place from the cursor, so the cursor goes to the wanted corner first.
    ImGui::SetCursorScreenPos(rect.Min);
    theme::Cell c = theme::cell(ImGui::GetID(id), rect.GetSize(), theme::FocusKind::button);
    ImGui::GetWindowDrawList()->AddRectFilled(c.rect.Min, c.rect.Max, IM_COL32(0, 0, 0, c.hovered ? 200 : 153),
                                              c.rect.GetHeight() * 0.5f);
    return c;
}

// Opens the pop-up on a click on its control and closes it on the next:
// the toolkit closes an open pop-up on the press already, so whether it was
// open is kept from the last frame.
void toggle_popup(const theme::Cell& control, const char* popup) {
    ImGuiStorage* memory = ImGui::GetStateStorage();
    const ImGuiID key = control.id + 1;
    const bool was_open = memory->GetBool(key, false);
    if (control.activated()) {
        if (!was_open) {
            ImGui::OpenPopup(popup);
        }
    }
}

void remember_popup(const theme::Cell& control, bool open) { ImGui::GetStateStorage()->SetBool(control.id + 1, open); }

// Pop-ups stay this far inside the window's edges when they must be moved.
constexpr float kPopupMargin = 8.0f;

// Paints straight into the draw list at computed positions. The logo and the title are placed from
// the box's centre; the line and the pulse dot follow from where the text above them ended.
void waiting(ScreenState& app, const EngineStatus& status, const ImRect& box, ImDrawList* d) {
    // Scales with the box's width: 640 px or more gives 1, 480 px gives 0.75, and 352 px or less
    // stays at 0.55.
    const float s = std::clamp(box.GetWidth() / 640.0f, 0.55f, 1.0f);
    const ImVec2 c = box.GetCenter();
    if (app.logo_texture) {
        const float side = 84.0f * s;
        const ImVec2 m(c.x, c.y - 46.0f * s);
        d->AddImageRounded(app.logo_texture, ImVec2(m.x - side / 2, m.y - side / 2),
                           ImVec2(m.x + side / 2, m.y + side / 2), ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 20.0f);
    }
    const WaitingScreen screen = waiting_screen(status);
    // Leaves 20 px on either side of the text; the floor keeps a very narrow box from breaking it
    // into slivers.
    const float wrap = std::max(box.GetWidth() - 40.0f, 120.0f);
    ImFont* title_font = theme::require_font(theme::Family::proportional, 20.0f);
    ImFont* line_font = theme::require_font(theme::Family::proportional, 14.0f);
    const float title_px = 20.0f * std::max(s, 0.8f);
    const float line_px = 14.0f * std::max(s, 0.85f);
    // Each text centred on cx, line by line as it wraps.
    const auto centred = [&](ImFont* f, float px, float top, const std::string& text, theme::Rgb colour) {
        const char* begin = text.data();
        const char* end = begin + text.size();
        float y = top;
        while (begin < end) {
            // The font measures in multiples of its own size, hence px / FontSize and not px.
            const char* stop = f->CalcWordWrapPositionA(px / f->FontSize, begin, end, wrap);
            // If not even one character fits, the break may fall at the start; moving on by a byte
            // keeps the loop from standing still.
            if (stop == begin) stop = begin + 1;
            const ImVec2 size = f->CalcTextSizeA(px, FLT_MAX, 0.0f, begin, stop);
            d->AddText(f, px, ImVec2(c.x - size.x / 2, y), theme::u32(colour), begin, stop);
            theme::probe(theme::Role::text, std::string(begin, stop),
                         ImRect(c.x - size.x / 2, y, c.x + size.x / 2, y + px), theme::u32(colour), px);
            // Comes to px, so wrapped lines sit one text size apart.
            y += f->FontSize * px / f->FontSize;
            // Blanks at the break are dropped, so that the next line is centred on its words
            // alone.
            begin = stop;
            while (begin < end && (*begin == ' ' || *begin == '\n')) ++begin;
        }
        return y;
    };
    // At full scale the logo ends 4 px above the centre (-46 + 42), so the title starts 28 px
    // under it.
    const float title_top = c.y + 24.0f * s;
    const float title_bottom = centred(title_font, title_px, title_top, screen.title, theme::TEXT);
    // Starts from the title's returned bottom, so a title that wraps pushes this line down instead
    // of running into it.
    const float line_bottom = centred(line_font, line_px, title_bottom + 8.0f, screen.line, theme::TEXT_SECONDARY);
    if (screen.pulse) {
        // The phase is counted from app.started_at, not from the moment this screen appeared.
        const double t = std::chrono::duration<double>(app.now() - app.started_at).count();
        const float k = pulse_strength(t);
        const ImU32 colour = theme::scaled(theme::ACCENT, k);
        d->AddCircleFilled(ImVec2(c.x, line_bottom + 18.0f), 4.0f, colour);
        theme::probe(theme::Role::badge, "pulse", ImRect(c.x - 4, line_bottom + 14, c.x + 4, line_bottom + 22), colour,
                     0.0f, false, k);
    }
}

void fit_control(ScreenState& app, const PreviewLayout& layout) {
    const std::string text = fit_label(app.preview_fit, layout.fit_to_height);
    ImFont* f = theme::require_font(theme::Family::proportional, 13.0f);
    const ImVec2 ts = f->CalcTextSizeA(13.0f, FLT_MAX, 0.0f, text.c_str());
    // The right edge is fixed 12 px inside the box and the pill grows leftwards with its label.
    // The 38 px are 10 before the text, a gap of 6, the 12 px icon and 10 after it, so a 60 px
    // label makes a 98 px pill.
    const ImRect rect(layout.box.Max.x - 12.0f - (ts.x + 38.0f), layout.box.Max.y - 12.0f - 30.0f,
                      layout.box.Max.x - 12.0f, layout.box.Max.y - 12.0f);
    const theme::Cell c = pill("##fit", rect);
    ImDrawList* d = ImGui::GetWindowDrawList();
    const float cy = c.rect.GetCenter().y;
    d->AddText(f, 13.0f, ImVec2(c.rect.Min.x + 10.0f, cy - ts.y / 2), theme::u32(theme::TEXT), text.c_str());
    const float icon_x = c.rect.Max.x - 16.0f;
    theme::draw_icon(d, ImVec2(icon_x - 6.0f, cy - 6.0f), 12.0f, theme::IconKind::ChevronDown, theme::u32(theme::TEXT));
    theme::probe(theme::Role::button, "Preview fit: " + text, c.rect, theme::u32(theme::TEXT), 13.0f);
    toggle_popup(c, kFitMenu);
    // Above the control, right edges aligned, 6 px apart; below when the
    // window has no room above.
    // The menu's region is at least 250 px wide.
    ImGui::SetNextWindowSizeConstraints(ImVec2(250.0f + 2.0f * ImGui::GetStyle().WindowPadding.x, 0.0f),
                                        ImVec2(FLT_MAX, FLT_MAX));
    const ImVec2 size = theme::popup_size_ahead(kFitMenu);
    // Applies to the next window begun, so it has to come before the pop-up guard; setting it
    // every frame keeps the menu attached when the control moves.
    ImGui::SetNextWindowPos(theme::popup_position(c.rect, size, theme::Side::above, 6.0f), ImGuiCond_Always);
    ui::Popup popup(kFitMenu, ImGuiWindowFlags_NoSavedSettings);
    remember_popup(c, static_cast<bool>(popup));
    // The layout of this frame is already computed, so a new choice moves the picture from the
    // next frame on.
    if (popup) fit_menu(app.preview_fit);
}

void latency_chip(ScreenState& app, const EngineStatus& status, const ImRect& box) {
    // Reads the session without testing it: the caller must have made sure there is one, as
    // central_panel() does before it draws a picture.
    const std::optional<double> rtt = status.session->rtt_ms;
    const std::string text = latency_text(rtt);
    const Latency quality = latency_quality(rtt);
    ImFont* f = theme::require_font(theme::Family::semibold, 13.0f);
    const ImVec2 ts = f->CalcTextSizeA(13.0f, FLT_MAX, 0.0f, text.c_str());
    // The 44 px are 12 before the bars, 13 for the bars, a gap of 7 and 12 after the text, which
    // therefore starts 32 px in.
    const ImRect rect(box.Max.x - 12.0f - (ts.x + 44.0f), box.Min.y + 12.0f, box.Max.x - 12.0f, box.Min.y + 42.0f);
    const theme::Cell c = pill("##latency", rect);
    ImDrawList* d = ImGui::GetWindowDrawList();
    const float cy = c.rect.GetCenter().y;
    const theme::Rgb colour = quality == Latency::good ? theme::GOOD : quality == Latency::fair ? theme::WARN : theme::BAD;
    const int lit = lit_bars(quality);
    // The bars are 4, 8 and 12 px high on a common base 6 px under the middle, so the tallest is
    // centred in the chip. They light from the shortest up; the rest stay faint white.
    for (int i = 0; i < 3; ++i) {
        const float x = c.rect.Min.x + 12.0f + 5.0f * static_cast<float>(i);
        const float h = 4.0f + 4.0f * static_cast<float>(i);
        const ImRect bar(x, cy + 6.0f - h, x + 3.0f, cy + 6.0f);
        const ImU32 fill = i < lit ? theme::u32(colour) : IM_COL32(255, 255, 255, 60);
        d->AddRectFilled(bar.Min, bar.Max, fill, 1.0f);
        theme::probe(theme::Role::badge, "latency bar " + std::to_string(i), bar, fill);
    }
    d->AddText(f, 13.0f, ImVec2(c.rect.Min.x + 32.0f, cy - ts.y / 2), theme::u32(theme::TEXT), text.c_str());
    theme::probe(theme::Role::button,
                 "Connection stats: latency " + text + ", " + latency_word(quality), c.rect, theme::u32(theme::TEXT),
                 13.0f);
    // Held back while the pop-up is open, so that the two do not cover each other.
    theme::hover_tooltip(c.hovered && !ImGui::IsPopupOpen(kHealthPopup), "Connection health");
    toggle_popup(c, kHealthPopup);
    // Below the chip, right edges aligned, 6 px apart; moved up as far as
    // its rows need (over the chip) when the window has no room below, and
    // scrolling on a window lower than the pop-up.
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const ImRect room(kPopupMargin, kPopupMargin, display.x - kPopupMargin, display.y - kPopupMargin);
    // Equal limits fix the width at 320 px, while the height may grow to the room there is: 584 px
    // in a window 600 px high.
    ImGui::SetNextWindowSizeConstraints(ImVec2(320.0f, 0.0f),
                                        ImVec2(320.0f, std::max(1.0f, room.GetHeight())));
    const ImVec2 size = theme::popup_size_ahead(kHealthPopup);
    ImVec2 at = theme::popup_position(c.rect, size, theme::Side::below, 6.0f);
    // In a window 600 px high the room runs from 8 to 592, so a pop-up of 400 px wanted at 300
    // moves up to 192. The inner max matters when the pop-up is taller than the room: std::clamp
    // needs an upper bound that is not below the lower one.
    at.y = std::clamp(at.y, room.Min.y, std::max(room.Min.y, room.Max.y - size.y));
    ImGui::SetNextWindowPos(at, ImGuiCond_Always);
    // ImGui reads these styles as the pop-up begins, so they are pushed before it. The guards
    // unwind in reverse order, which ends the pop-up before its styles are popped.
    ui::StyleColor fill(ImGuiCol_PopupBg, theme::u32(theme::SURFACE_WINDOW));
    ui::StyleColor border(ImGuiCol_Border, theme::u32(theme::OUTLINE));
    ui::StyleVar rounding(ImGuiStyleVar_PopupRounding, kRadius);
    ui::StyleVar border_size(ImGuiStyleVar_PopupBorderSize, 1.0f);
    ui::StyleVar padding(ImGuiStyleVar_WindowPadding, ImVec2(14.0f, 14.0f));
    ui::Popup popup(kHealthPopup, ImGuiWindowFlags_NoSavedSettings);
    remember_popup(c, static_cast<bool>(popup));
    if (popup) health_panel(app, status);
}

void overlays(ScreenState& app, const EngineStatus& status, const PreviewLayout& layout, ImDrawList* d) {
    const ImRect& box = layout.box;
    // The badge reads both the session and its state, so it is drawn only behind this test.
    if (session_and_state(status)) {
        theme::overlay_badge(d, ImVec2(box.Min.x + 12.0f, box.Max.y - 12.0f), theme::Align::start, theme::Align::end,
                             std::nullopt, stats_badge_text(*status.session->state),
                             {theme::Family::proportional, 13.0f});
    }
    // Empty means that nothing is being recorded, which is different from a recording of zero
    // length.
    std::optional<std::chrono::steady_clock::duration> recording;
    if (auto rec = capture::status(*app.engine.recorder)) {
        const auto now = std::chrono::steady_clock::now();
        // A start later than this clock reading counts as zero, so the badge is not given a
        // negative time.
        recording = now > rec->started ? now - rec->started : std::chrono::steady_clock::duration::zero();
    }
    // Tests whether a recording exists, not how long it is, so the dot has its colour from the
    // very start of one.
    const theme::Rgb dot = recording || status.camera.variant == CameraStatus::Ready ? theme::BAD : theme::TEXT_SECONDARY;
    theme::overlay_badge(d, ImVec2(box.Min.x + 12.0f, box.Min.y + 12.0f), theme::Align::start, theme::Align::start,
                         dot, camera_badge_text(status.camera, recording), {theme::Family::semibold, 12.0f});
    fit_control(app, layout);
}

void lens_row(ScreenState& app, const EngineStatus& status, const ImRect& region) {
    ImGui::SetCursorScreenPos(region.Min);
    // Without padding the picker gets the full region, the same width that lens_inputs() is told
    // below.
    ui::StyleVar padding(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ui::StyleColor none(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
    ui::Child child("##lens-row", region.GetSize(), false, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    // The guard ends the child on this early return too, as ImGui requires EndChild even when
    // BeginChild returned false.
    if (!child) return;
    controls::lens_picker(controls::lens_inputs(status, region.GetWidth()), app, status);
}

void strip_frame(ScreenState& app, const EngineStatus& status, const ImRect& region) {
    // The region can come out empty or even inverted when the picture and the lens row reach down
    // to the area's bottom; no child is begun then.
    if (region.GetWidth() < 1.0f || region.GetHeight() < 1.0f) return;
    ImGui::SetCursorScreenPos(region.Min);
    ui::StyleColor fill(ImGuiCol_ChildBg, theme::u32(theme::SURFACE_WINDOW));
    ui::StyleColor border(ImGuiCol_Border, theme::u32(theme::OUTLINE));
    ui::StyleVar rounding(ImGuiStyleVar_ChildRounding, kRadius);
    ui::StyleVar border_size(ImGuiStyleVar_ChildBorderSize, 1.0f);
    ui::StyleVar padding(ImGuiStyleVar_WindowPadding, ImVec2(14.0f, 14.0f));
    ui::Child child("##strip", region.GetSize(), true,
                    ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoScrollbar);
    if (child) strip::strip_panel(region, app, status);
}

}  // namespace

void fit_menu(PreviewFit& fit) {
    struct Entry {
        const char* label;
        PreviewFit value;
    };
    constexpr Entry entries[] = {{"Auto: height for portrait and front camera", PreviewFit::Auto},
                                 {"Fit to width", PreviewFit::FitWidth},
                                 {"Fit to height", PreviewFit::FitHeight}};
    for (const Entry& e : entries) {
        // A choice takes effect inside the loop: entries after it are compared with the new value
        // at once, while those before it were drawn with the old one for this frame.
        if (theme::list_entry(e.label, fit == e.value)) fit = e.value;
    }
}

// Notices are laid out with the cursor, so each one shown leaves less height for the rest. From
// there on the picture, its overlays, the lens row and the strip are placed at absolute positions
// inside one rectangle, which is claimed as a single item at the end.
void central_panel(ScreenState& app, const EngineStatus& status) {
    // 1. Notices.
    if (status.camera.variant == CameraStatus::Failed) {
        // Capturing by reference is fine here, since content_frame() runs the body before it
        // returns.
        ui::content_frame(theme::SURFACE_WINDOW, theme::WARN, 12.0f, [&] { camera_not_set_up_banner(status.camera.text); });
        space(10.0f);
    }
    const bool with_state = session_and_state(status);
    // The first test guards the reads after it. A phone that offers no audio gets no notice,
    // whatever its permission says.
    if (with_state && status.session->capabilities.audio && status.session->state->mic_permission == "denied") {
        ui::content_frame(theme::SURFACE_WINDOW, theme::WARN, 12.0f, [] { mic_blocked_banner(); });
        space(10.0f);
    }
    if (status.error) {
        ImGui::PushTextWrapPos(0.0f);
        theme::label(theme::StyledText{text::escape_control(*status.error), theme::Family::proportional, 14.0f,
                                       theme::BAD});
        ImGui::PopTextWrapPos();
        space(6.0f);
    }

    // 2. Layout of what is left. On a window too low for the notices, the
    // picture's floor and the whole strip, the area is made as tall as they
    // need and the panel scrolls: nothing is squeezed under another or cut
    // off out of reach.
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const float width = std::max(avail.x, 0.0f);
    const float height = std::max(avail.y, least_height(width, status));
    const ImRect available(min, ImVec2(min.x + width, min.y + height));
    const PreviewLayout layout = preview_layout(available, status, app.preview_fit);
    const ImRect& box = layout.box;

    // 3. Painting, clipped to the available rectangle.
    ImDrawList* d = ImGui::GetWindowDrawList();
    // The extra pixel keeps the clip rectangle from being empty when no width is left. It is
    // intersected with the current one, so a scrolled panel still cuts the picture at its own
    // edge.
    d->PushClipRect(available.Min, ImVec2(std::max(available.Max.x, available.Min.x + 1),
                                          std::max(available.Max.y, available.Min.y + 1)),
                    true);
    d->AddRectFilled(box.Min, box.Max, IM_COL32(0, 0, 0, 255), kRadius);
    // All three are needed: until a frame is decoded and a texture exists, the waiting screen
    // stays up even with a session. This test also covers the latency chip's use of the session.
    const bool picture = status.session && status.session->frames_decoded > 0 && app.preview_texture;
    if (picture) {
        const ImagePlacement image = image_placement(layout);
        d->AddImageRounded(app.preview_texture, image.rect.Min, image.rect.Max, image.uv0, image.uv1, IM_COL32_WHITE,
                           image.rounding);
        theme::probe(theme::Role::badge, "video", image.rect, IM_COL32_WHITE);
        overlays(app, status, layout, d);
        // The chip belongs to the picture: the waiting screens show none.
        latency_chip(app, status, box);
    } else {
        waiting(app, status, box, d);
    }
    // Drawn last, so the outline lies over the picture's edge; the half-pixel inset puts the 1 px
    // stroke on whole pixels.
    d->AddRect(ImVec2(box.Min.x + 0.5f, box.Min.y + 0.5f), ImVec2(box.Max.x - 0.5f, box.Max.y - 0.5f),
               theme::u32(theme::OUTLINE), kRadius, 0, 1.0f);
    d->PopClipRect();

    // 4. The lens row and the strip.
    float y = box.Max.y;
    if (with_state && current_camera(status)) {
        lens_row(app, status, ImRect(box.Min.x, box.Max.y + 12.0f, box.Max.x, box.Max.y + 60.0f));
        y = box.Max.y + 60.0f;
    } else if (with_state) {
        // No lens row without a current camera, but its 60 px are still kept, so the strip does
        // not jump when one appears.
        y = box.Max.y + 60.0f;
    }
    // The strip takes what is left: it starts 72 px under the picture when the phone's state is
    // known, else 12 px.
    strip_frame(app, status, ImRect(available.Min.x, y + 12.0f, available.Max.x, available.Max.y));
    // The pills and children above moved the cursor, so it returns to the corner before the area
    // is claimed.
    ImGui::SetCursorScreenPos(available.Min);
    // This item gives the panel its scroll range: with 500 px left and 620 needed, the content
    // ends 120 px below the view.
    ImGui::Dummy(ImVec2(std::max(available.GetWidth(), 1.0f), std::max(available.GetHeight(), 1.0f)));
}

}  // namespace vantorel::main
