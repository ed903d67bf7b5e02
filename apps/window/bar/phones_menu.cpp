#include "apps/window/bar/phones.hpp"
#include "apps/window/kit/guards.hpp"
#include "apps/window/state/screen_state.hpp"
#include "apps/window/theme/actions.hpp"
#include "apps/window/theme/focus.hpp"
#include "apps/window/theme/layout.hpp"
#include "apps/window/theme/probe.hpp"
#include "apps/window/theme/style.hpp"
#include "core/text.hpp"

#include <imgui_stdlib.h>

#include <algorithm>

namespace vantorel::controls {
namespace {

void space(float px) { ImGui::Dummy(ImVec2(1.0f, px)); }

// The width of theme::status_line for `text`: dot cell, spacing, text.
ImVec2 status_line_size(const std::string& text) {
    const ImVec2 ts = theme::StyledText{text}.measure();
    return ImVec2(10.0f + ImGui::GetStyle().ItemSpacing.x + ts.x, ts.y);
}

}  // namespace

void looking_for_phones() {
    theme::Row row;
    const std::string text = "Looking for phones on your Wi-Fi…";
    row.left(ImVec2(14.0f, 14.0f));
    theme::spinner(14.0f);
    row.left(theme::StyledText{text}.measure());
    theme::label(theme::StyledText{text}.color(theme::TEXT_SECONDARY));
}

void phone_row(const Engine& engine, const PhoneRow& phone, int index) {
    ui::Id id(index);
    theme::Row row;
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
        theme::TextFieldColours colours;
        ImGui::SetNextItemWidth(170.0f);
        theme::text_field("##address", [&] {
            return ImGui::InputTextWithHint("##address", "192.168.1.42", &address_text);
        });
    }
    row.left(theme::accent_button_size("Connect"));
    // Pressing Enter in the field does not connect; only the button does.
    if (theme::accent_button("Connect").clicked) {
        Result<ConnectTarget> target = address_target(address_text);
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
    if (address_error) {
        ui::TextWrap wrap;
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
    if (show_disconnected(status)) theme::label(theme::StyledText{"Disconnected"}.color(theme::TEXT_SECONDARY));
    space(4.0f);
    theme::divider();
    space(2.0f);
    bool open = false;
    {
        ui::StyleColor header_text(ImGuiCol_Text, theme::u32(theme::TEXT_SECONDARY));
        // A quiet header: no fill until hovered.
        ui::StyleColor fill(ImGuiCol_Header, IM_COL32(0, 0, 0, 0));
        open = ImGui::CollapsingHeader("Connect by IP address");
    }
    theme::probe(theme::Role::button, "Connect by IP address", ImGui::GetCurrentContext()->LastItemData.Rect,
                 theme::u32(theme::TEXT_SECONDARY), 14.0f, open);
    if (open) manual_connect_section(app.engine, app.address_text, app.address_error);
}

}  // namespace vantorel::controls
