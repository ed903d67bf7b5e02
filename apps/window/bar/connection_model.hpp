// What the connection screens show, worked out from one status snapshot:
// plain values, so the texts and states are tested without drawing.
#pragma once

#include "apps/window/theme/palette.hpp"
#include "receiver/engine/engine.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::main {

// A number without decimals, exact halves to even ("{:.0}").
std::string no_decimals(double value);

// The connection pill's title, subtitle and dot.
struct ConnectionTexts {
    std::string title;
    std::string subtitle;
    theme::Rgb dot;
};
ConnectionTexts connection_texts(const EngineStatus& status);

// The status line's left label (empty: none), its heat warning and the
// camera chip.
struct StatusParts {
    std::string facts;
    std::optional<std::string> heat;
    theme::Rgb heat_colour = theme::WARN;
};
StatusParts status_parts(const EngineStatus& status);

struct CameraChip {
    std::string text;
    theme::Rgb dot;
};
CameraChip camera_chip(const EngineStatus& status);

// The name from the session's Hello; none without a session or Hello.
std::optional<std::string> connected_name(const EngineStatus& status);

}  // namespace vantorel::main

namespace vantorel::controls {

// One row of the phones menu.
enum class PhoneRowState { idle, connecting, connected };
struct PhoneRow {
    std::string name;
    PhoneRowState state = PhoneRowState::idle;
};

// The menu's rows: the discovered phones in list order, then the session's
// phone when discovery does not list it. Empty: the placeholder shows.
// A row is connecting only until that phone's Hello has arrived.
std::vector<PhoneRow> phone_rows(const EngineStatus& status);
// "Disconnected" under the rows: phones listed, no session, no target.
bool show_disconnected(const EngineStatus& status);

// The typed address with Unicode white space removed at both ends; text
// that is not UTF-8 stays as it is.
std::string trim_unicode_space(std::string_view text);
// The target for the typed text, or the form's error text.
Result<ConnectTarget> address_target(std::string_view typed);

}  // namespace vantorel::controls
