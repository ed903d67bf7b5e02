/*
 * Draws the phones menu afresh each frame from the status and acts on its clicks. phones_section
 * gets its rows from phone_rows, draws them or the placeholder, and then offers the collapsible
 * address form. A click on a row's button only sends a request to the engine; the row changes when
 * a later status says so. The typed address and its error live in ScreenState, while the toolkit's
 * storage remembers whether the address section is open.
 */
#include "apps/window/bar/phones.hpp"
#include "apps/window/kit/guards.hpp"
#include "apps/window/state/screen_state.hpp"
#include "apps/window/theme/actions.hpp"
#include "apps/window/theme/cell.hpp"
#include "apps/window/theme/focus.hpp"
#include "apps/window/theme/layout.hpp"
#include "apps/window/theme/probe.hpp"
#include "apps/window/theme/style.hpp"
#include "apps/window/theme/widgets.hpp"
#include "core/text.hpp"

#include <imgui_stdlib.h>

#include <algorithm>

namespace vantorel::controls {
namespace {

// The toolkit adds its item spacing after the dummy, so the visible gap is larger than px.
void space(float px) { ImGui::Dummy(ImVec2(1.0f, px)); }

// The width of theme::status_line for `text`: dot cell, spacing, text.
ImVec2 status_line_size(const std::string& text) {
    const ImVec2 ts = theme::StyledText{text}.measure();
    return ImVec2(10.0f + ImGui::GetStyle().ItemSpacing.x + ts.x, ts.y);
}

// A collapsible section's header, quiet (no fill until hovered), with the
// theme's chevron: right while closed, down while open. Closed when first
// shown; the toolkit's memory keeps what the user chose.
bool section_header_toggle(const char* id, std::string_view title) {
    ImGuiStorage* memory = ImGui::GetStateStorage();
    // One key serves both as the widget's id and as the storage slot for the open flag. It depends
    // on the current id stack, so calling this under another pushed id starts again from closed.
    const ImGuiID key = ImGui::GetID(id);
    bool open = memory->GetBool(key, false);
    const ImVec2 ts = theme::StyledText{std::string(title)}.measure();
    const float height = ImGui::GetFrameHeight();
    const theme::Cell c =
        theme::cell(key, ImVec2(std::max(ImGui::GetContentRegionAvail().x, 1.0f), height), theme::FocusKind::button);
    // The flag flips before anything is drawn, so the chevron and the returned value already match
    // the click in this frame.
    if (c.activated()) {
        open = !open;
        memory->SetBool(key, open);
    }
    ImDrawList* d = ImGui::GetWindowDrawList();
    if (c.hovered) d->AddRectFilled(c.rect.Min, c.rect.Max, theme::u32(theme::WIDGET_HOVER), 6.0f);
    const float cy = c.rect.GetCenter().y;
    const ImU32 colour = theme::u32(theme::TEXT_SECONDARY);
    theme::chevron(d, ImVec2(c.rect.Min.x + 12.0f, cy), 12.0f, open, colour);
    const ImVec2 at(c.rect.Min.x + 26.0f, cy - ts.y * 0.5f);
    // The end pointer is passed because a string_view need not end in a null.
    d->AddText(theme::require_font(theme::Family::proportional, 14.0f), 14.0f, at, colour, title.data(),
               title.data() + title.size());
    theme::probe(theme::Role::button, title, c.rect, colour, 14.0f, open);
    return open;
}

}  // namespace

void looking_for_phones() {
    theme::Row row;
    const std::string text = "Looking for phones on your Wi-Fi…";
    // A row is told the size of each piece before that piece is drawn, so the sizes here must
    // match what the spinner and label take up.
    row.left(ImVec2(14.0f, 14.0f));
    theme::spinner(14.0f);
    row.left(theme::StyledText{text}.measure());
    theme::label(theme::StyledText{text}.color(theme::TEXT_SECONDARY));
}

void phone_row(const Engine& engine, const PhoneRow& phone, int index) {
    // Every row uses the same button labels, and the toolkit derives ids from labels. Without the
    // index on the id stack, the "Connect" buttons of two rows would share one id.
    ui::Id id(index);
    theme::Row row;
    // The escaped name is for display only. The engine calls below take phone.name as it came,
    // since an escaped name could differ from the phone's own.
    const std::string name = text::escape_control(phone.name);
    const theme::Rgb dot = phone.state == PhoneRowState::connected    ? theme::GOOD
                           : phone.state == PhoneRowState::connecting ? theme::WARN
                                                                      : theme::OUTLINE;
    row.left(status_line_size(name));
    theme::status_line(dot, name);
    switch (phone.state) {
    case PhoneRowState::connected:
        row.right(theme::button_size("Disconnect"));
        if (theme::button("Disconnect").clicked) engine::connect(engine, ConnectTarget::None);
        break;
    case PhoneRowState::connecting:
        // No button: a connection in progress is not cancelled from its row.
        row.right(ImVec2(14.0f, 14.0f));
        theme::spinner(14.0f);
        break;
    case PhoneRowState::idle:
        row.right(theme::accent_button_size("Connect"));
        if (theme::accent_button("Connect").clicked) {
            engine::connect(engine, ConnectTarget::named(phone.name));
            // Remembered for the next start; a file that cannot be written
            // changes nothing here (the engine's copy keeps the name).
            (void)engine::remember_phone(engine, phone.name);
        }
        break;
    }
}

void manual_connect_form(const Engine& engine, std::string& address_text,
                         std::optional<std::string>& address_error) {
    theme::Row row;
    row.left(ImVec2(170.0f, theme::INTERACT_HEIGHT));
    {
        // These colours last only to the end of this block, so they are gone before the Connect
        // button is drawn.
        theme::TextFieldColours colours;
        ImGui::SetNextItemWidth(170.0f);
        theme::text_field("##address", [&] {
            // The std::string overload edits address_text in place and resizes it as the user
            // types, so the string must outlive the call.
            return ImGui::InputTextWithHint("##address", "192.168.1.42", &address_text);
        });
    }
    row.left(theme::accent_button_size("Connect"));
    // Pressing Enter in the field does not connect; only the button does.
    if (theme::accent_button("Connect").clicked) {
        Result<ConnectTarget> target = address_target(address_text);
        // A rejected address keeps the typed text, so the user can correct it, and leaves the
        // current connection alone. The error stays through further typing until another click
        // replaces it or succeeds.
        if (!target) {
            address_error = target.error().message();
        } else {
            engine::connect(engine, std::move(*target));
            address_error.reset();
        }
    }
}

void manual_connect_section(const Engine& engine, std::string& address_text,
                            std::optional<std::string>& address_error) {
    {
        ui::TextWrap wrap;
        theme::label(theme::StyledText{"Use this if your network blocks automatic discovery. The phone shows its "
                                       "address in the app."}
                         .size(12.0f)
                         .color(theme::TEXT_SECONDARY));
    }
    manual_connect_form(engine, address_text, address_error);
    // Tested after the form has run, so an error from a click shows in the same frame.
    if (address_error) {
        ui::TextWrap wrap;
        // The message quotes what the user typed, so control characters are escaped before
        // drawing.
        theme::label(theme::StyledText{text::escape_control(*address_error)}.size(12.0f).color(theme::BAD));
    }
}

void phones_section(ScreenState& app, const EngineStatus& status) {
    theme::section_header("Phones");
    const std::vector<PhoneRow> rows = phone_rows(status);
    if (rows.empty()) {
        looking_for_phones();
    } else {
        for (size_t i = 0; i < rows.size(); ++i) phone_row(app.engine, rows[i], static_cast<int>(i));
    }
    // This needs at least one listed phone, so it cannot appear together with the placeholder.
    if (show_disconnected(status)) theme::label(theme::StyledText{"Disconnected"}.color(theme::TEXT_SECONDARY));
    space(4.0f);
    theme::divider();
    space(2.0f);
    // While the section is closed its body is skipped, but the typed text and the error stay in
    // app and return when it opens again.
    if (section_header_toggle("##address-section", "Connect by IP address")) {
        manual_connect_section(app.engine, app.address_text, app.address_error);
    }
}

}  // namespace vantorel::controls
