/*
 * Draws a step-by-step setup guide from a page number that the caller keeps. guide_card hands over
 * to guide_pages, which turns the number into a PageView and draws the step label, the page's
 * body, then the dots and buttons. No state is held here: leaving the guide sets `dismissed`,
 * changing page fills `next_page`, and the caller has to act on both. The phone search and the
 * camera line are rebuilt from the engine's status in each frame, so they follow changes without a
 * reload.
 */
#include "apps/window/guide/guide.hpp"

#include "apps/window/guide/qr.hpp"
#include "apps/window/kit/frame.hpp"
#include "apps/window/kit/guards.hpp"
#include "apps/window/live/banners.hpp"
#include "apps/window/state/screen_state.hpp"
#include "apps/window/theme/actions.hpp"
#include "apps/window/theme/layout.hpp"
#include "apps/window/theme/probe.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <functional>

namespace vantorel::guide {
namespace {

void space(float px) { ImGui::Dummy(ImVec2(1.0f, px)); }

// A text in the vertical flow, wrapping at the content's right edge.
void flow_text(std::string text, float px, theme::Rgb colour) {
    ImGui::PushTextWrapPos(0.0f);
    theme::label(theme::StyledText{std::move(text)}.size(px).color(colour));
    ImGui::PopTextWrapPos();
}

// A card of the guide, probed as "frame".
void framed(theme::Rgb fill, theme::Rgb stroke, float margin, const std::function<void()>& body) {
    const ImRect r = ui::content_frame(fill, stroke, margin, body);
    theme::probe(theme::Role::badge, "frame", r, theme::u32(stroke));
}

void step_title(const char* title) {
    flow_text(title, 24.0f, theme::TEXT);
    space(4.0f);
}

// One row with a spinner and a grey text.
void busy_row(const char* text) {
    theme::Row row;
    // Each widget's size goes to the row first, and the widget is drawn right after at the place
    // this gives it.
    row.left(ImVec2(14.0f, 14.0f));
    theme::spinner(14.0f);
    const theme::StyledText t = theme::StyledText{text}.color(theme::TEXT_SECONDARY);
    row.left(t.measure());
    theme::label(t);
}

void dot_row(theme::Rgb dot, const std::string& text) {
    theme::Row row;
    const ImVec2 ts = theme::StyledText{text}.measure();
    // The line's width is added up by hand: 10 px for the dot, the style's item spacing and the
    // text. With a spacing of 8 and a text of 100 that makes 118. It has to agree with what
    // status_line draws.
    row.left(ImVec2(10.0f + ImGui::GetStyle().ItemSpacing.x + ts.x, ts.y));
    theme::status_line(dot, text);
}

}  // namespace

PageView page_view(uint32_t page) {
    PageView v;
    // A page past the end shows the last step. If kSteps is 3, page 7 gives shown 2, the label
    // "STEP 3 OF 3", and both back and done true. kSteps must be at least 1, or the subtraction
    // would wrap.
    v.shown = std::min<uint32_t>(page, kSteps - 1);
    v.step_label = "STEP " + std::to_string(v.shown + 1) + " OF " + std::to_string(kSteps);
    v.back = v.shown != 0;
    v.done = v.shown == kSteps - 1;
    return v;
}

PhoneBox phone_box(const EngineStatus& status) {
    PhoneBox box;
    // A session counts as connected only once its hello has arrived, since that carries the name.
    // Until then the list of found phones is filled, even with a session present.
    if (status.session && status.session->hello) {
        box.connected = status.session->hello->name;
        return box;
    }
    for (const PhoneEntry& p : status.phones) box.phones.push_back(p.name);
    return box;
}

void step_label(const PageView& view, bool& dismissed) {
    theme::Row row(20.0f);
    const theme::StyledText label = theme::StyledText{view.step_label}.size(11.0f).color(theme::TEXT_SECONDARY);
    row.left(label.measure());
    theme::label(label);
    row.right(theme::link_button_size("Skip guide"));
    // Skipping sets the same flag as "Done" on the last page.
    if (theme::link_button("Skip guide", theme::TEXT_SECONDARY).clicked) dismissed = true;
}

void connect_button(const Engine& engine, const std::string& name) {
    // Only the target: the remembered phone and the file stay as they are.
    if (theme::accent_button("Connect").clicked) engine::connect(engine, ConnectTarget::named(name));
}

void phone_search(ScreenState& app, const EngineStatus& status) {
    const PhoneBox box = phone_box(status);
    if (box.connected) {
        dot_row(theme::GOOD, "Connected to " + text::escape_control(*box.connected));
        return;
    }
    // An empty list is taken as a search still running, so there is no "not found" state.
    if (box.phones.empty()) {
        busy_row("Looking for your phone…");
        return;
    }
    for (size_t i = 0; i < box.phones.size(); ++i) {
        // The buttons all carry the caption "Connect", so the index gives each row its own id.
        ui::Id id(static_cast<int>(i));
        theme::Row row;
        const std::string name = text::escape_control(box.phones[i]);
        const ImVec2 ts = theme::StyledText{name}.measure();
        row.left(ImVec2(10.0f + ImGui::GetStyle().ItemSpacing.x + ts.x, ts.y));
        theme::status_line(theme::TEXT_SECONDARY, name);
        row.right(theme::accent_button_size("Connect"));
        // The name is passed unescaped. The escaped form is only for drawing and could differ from
        // the name the engine knows.
        connect_button(app.engine, box.phones[i]);
    }
}

void camera_setup_box(const std::string& message) {
    framed(theme::SURFACE_BAR, theme::WARN, 12.0f, [&] {
        flow_text("One thing to set up first", 14.0f, theme::WARN);
        flow_text(text::escape_control(message), 13.0f, theme::TEXT_SECONDARY);
        main::install_camera_hint();
    });
}

void step_dots(const PageView& view, bool& dismissed, std::optional<uint32_t>& next_page) {
    theme::Row row;
    ImDrawList* d = ImGui::GetWindowDrawList();
    for (uint32_t i = 0; i < kSteps; ++i) {
        const bool current = i == view.shown;
        const ImVec2 size(current ? 22.0f : 8.0f, 8.0f);
        const ImVec2 at = row.left(size);
        // Drawing through the draw list doesn't advance the layout, so a Dummy takes up the dot's
        // space.
        ImGui::Dummy(size);
        // ImGui limits the rounding to what the size allows, so 255 gives fully round ends: a
        // circle for an 8 px dot, a pill for the 22 px one.
        d->AddRectFilled(at, ImVec2(at.x + size.x, at.y + size.y), theme::u32(current ? theme::ACCENT : theme::OUTLINE),
                         255.0f);
        theme::probe(theme::Role::badge, "step dot", ImRect(at, ImVec2(at.x + size.x, at.y + size.y)),
                     theme::u32(current ? theme::ACCENT : theme::OUTLINE));
    }
    // nav_buttons, from the right.
    const char* primary = view.done ? "Done" : "Next";
    // Placed before "Back" because the row fills from the right: the main button stands at the
    // end, with "Back" to its left.
    row.right(theme::accent_button_size(primary));
    if (theme::accent_button(primary).clicked) {
        if (view.done) {
            dismissed = true;
        } else {
            // Counted from view.shown and not from the caller's page, so a number past the end
            // comes back into range. The last page shows "Done" instead, so this can't exceed
            // kSteps - 1.
            next_page = view.shown + 1;
        }
    }
    // The first page has no "Back", which keeps the unsigned subtraction below from wrapping at 0.
    if (view.back) {
        row.right(theme::button_size("Back"));
        if (theme::button("Back").clicked) next_page = view.shown - 1;
    }
}

void guide_pages(uint32_t page, bool& dismissed, ScreenState& app, const EngineStatus& status,
                 std::optional<uint32_t>& next_page) {
    const PageView view = page_view(page);
    step_label(view, dismissed);
    space(6.0f);
    switch (view.shown) {
    case 0: {
        step_title("Get the app on your phone");
        // The right edge is worked out before the code is drawn, while the cursor is still at the
        // left edge. With the cursor at 20 and a width of 500 it is 520.
        const float right = ImGui::GetCursorPosX() + kContentWidth;
        draw_qr_code(right);
        break;
    }
    case 1:
        step_title("Open it on your phone");
        flow_text("Open Vantorel on your phone and keep it on the screen. This computer finds it by itself.", 15.0f,
                  theme::TEXT);
        space(10.0f);
        framed(theme::SURFACE_BAR, theme::OUTLINE, 14.0f, [&] { phone_search(app, status); });
        space(8.0f);
        flow_text("Both devices need to be on the same Wi-Fi. If your phone asks to find devices on your local "
                  "network, tap Allow.",
                  13.0f, theme::TEXT_SECONDARY);
        break;
    // Catches every step from the third on, so raising kSteps also needs a new case above.
    default:
        step_title("Pick it in your video app");
        flow_text("In Zoom, Meet, Teams, OBS or your browser, choose this as your camera:", 15.0f, theme::TEXT);
        space(8.0f);
        flow_text("Vantorel", 20.0f, theme::ACCENT);
        space(10.0f);
        // Only the Failed state reads camera.text; the others use fixed wording.
        switch (status.camera.variant) {
        case CameraStatus::Starting:
            busy_row("Starting the virtual camera…");
            break;
        case CameraStatus::Ready:
            dot_row(theme::GOOD, "The virtual camera is ready.");
            break;
        case CameraStatus::Failed:
            camera_setup_box(status.camera.text);
            break;
        case CameraStatus::Stopped:
            dot_row(theme::TEXT_SECONDARY,
                    "The virtual camera is stopped. Press Start virtual camera to turn it on.");
            break;
        }
        space(10.0f);
        // The tray is promised only where closing really hides the window.
        flow_text(app.tray_present && status.settings.close_to_tray
                      ? "Change lens, resolution and more any time from this window. Closing it keeps the camera "
                        "running in the tray."
                      : "Change lens, resolution and more any time from this window. Closing it quits the app.",
                  13.0f, theme::TEXT_SECONDARY);
        break;
    }
    space(18.0f);
    step_dots(view, dismissed, next_page);
}

// The rectangle is not used: the pages flow down from the cursor's position.
void guide_card(const ImRect&, uint32_t page, bool& dismissed, ScreenState& app, const EngineStatus& status,
                std::optional<uint32_t>& next_page) {
    // The content is exactly 500 px wide: the host fixes the card's width.
    guide_pages(page, dismissed, app, status, next_page);
}

}  // namespace vantorel::guide
