/*
 * Turns one EngineStatus snapshot into the plain values that the connection pill, status line,
 * camera chip and phones menu draw. The status functions only read the snapshot and keep nothing
 * between calls, so equal snapshots give equal results. connected_name decides which phone counts
 * as connected, and phone_rows builds on it to mark the menu's rows. address_target stands apart
 * from the snapshot: it trims the typed text and then parses it.
 */
#include "apps/window/bar/connection_model.hpp"

#include "core/text.hpp"
#include "receiver/phone/discovery.hpp"

#include <cstdio>

namespace vantorel::main {

std::string no_decimals(double value) {
    // printf rounds an exact half to even in the default rounding mode.
    char buf[64];
    // 2.5 gives "2" and 3.5 gives "4". snprintf never writes past buf, so a number longer than 63
    // characters is cut short.
    std::snprintf(buf, sizeof buf, "%.0f", value);
    return buf;
}

std::optional<std::string> connected_name(const EngineStatus& status) {
    if (!status.session || !status.session->hello) return std::nullopt;
    return status.session->hello->name;
}

// Without a session the checks run in order of interest: a connection attempt hides the count of
// found phones, and that count hides the search text. With a session, the first decoded frame
// moves the dot from WARN to GOOD.
ConnectionTexts connection_texts(const EngineStatus& status) {
    if (!status.session) {
        if (status.connecting) return {*status.connecting, "Connecting…", theme::WARN};
        if (!status.phones.empty()) {
            return {"Choose a phone", std::to_string(status.phones.size()) + " found", theme::TEXT_SECONDARY};
        }
        return {"No phone", "Looking on your Wi-Fi…", theme::TEXT_SECONDARY};
    }
    const SessionInfo& s = *status.session;
    std::string title = s.hello ? s.hello->name : "Phone";
    if (s.frames_decoded == 0) return {std::move(title), "Starting video…", theme::WARN};
    std::string subtitle = "Connected";
    if (s.rtt_ms) subtitle += " · " + no_decimals(*s.rtt_ms) + " ms";
    // The battery level is a fraction: with 12.4 ms and 0.5 the subtitle reads "Connected · 12 ms
    // · 50%".
    if (s.state && s.state->battery) subtitle += " · " + no_decimals(*s.state->battery * 100.0) + "%";
    return {std::move(title), std::move(subtitle), theme::GOOD};
}

StatusParts status_parts(const EngineStatus& status) {
    StatusParts out;
    if (!status.session) return out;
    const SessionInfo& s = *status.session;
    // Facts are collected first and joined afterwards, so a missing one leaves no stray separator:
    // a battery of 0.5 on charge and 3 skipped frames give "Battery 50% (charging) · 3 frames
    // skipped".
    std::vector<std::string> parts;
    if (s.rtt_ms) parts.push_back("Latency " + no_decimals(*s.rtt_ms) + " ms");
    if (s.state && s.state->battery) {
        parts.push_back("Battery " + no_decimals(*s.state->battery * 100.0) + "%" +
                        (s.state->charging ? " (charging)" : ""));
    }
    if (s.frames_skipped > 0) parts.push_back(std::to_string(s.frames_skipped) + " frames skipped");
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out.facts += " · ";
        out.facts += parts[i];
    }
    if (s.state && (s.state->thermal == "serious" || s.state->thermal == "critical")) {
        out.heat = "Phone is hot (" + s.state->thermal + ")";
        out.heat_colour = s.state->thermal == "critical" ? theme::BAD : theme::WARN;
    }
    return out;
}

CameraChip camera_chip(const EngineStatus& status) {
    switch (status.camera.variant) {
    case CameraStatus::Ready:
        return {"Virtual camera ready · " + std::to_string(status.settings.width) + " × " +
                    std::to_string(status.settings.height),
                theme::GOOD};
    case CameraStatus::Failed:
        return {"Virtual camera not set up", theme::WARN};
    case CameraStatus::Stopped:
        return {"Virtual camera stopped", theme::TEXT_SECONDARY};
    // Leaves the switch for the shared return below, which also serves a value that matches no
    // case.
    case CameraStatus::Starting:
        break;
    }
    return {"Starting virtual camera…", theme::TEXT_SECONDARY};
}

}  // namespace vantorel::main

namespace vantorel::controls {

std::vector<PhoneRow> phone_rows(const EngineStatus& status) {
    const std::optional<std::string> connected = main::connected_name(status);
    // The engine keeps its connecting name for the whole session; the row
    // spins only until the phone's Hello has come.
    const bool hello_arrived = status.session && status.session->hello;
    // Rows are matched by name alone, so two listed phones with the same name get the same state.
    // Connected is tested before connecting.
    const auto state_of = [&](const std::string& name) {
        if (connected && *connected == name) return PhoneRowState::connected;
        if (!hello_arrived && status.connecting && *status.connecting == name) return PhoneRowState::connecting;
        return PhoneRowState::idle;
    };
    std::vector<PhoneRow> rows;
    bool listed = false;
    for (const PhoneEntry& phone : status.phones) {
        rows.push_back({phone.name, state_of(phone.name)});
        listed = listed || (connected && *connected == phone.name);
    }
    // With "B" listed and "A" connected, the rows are B idle, then A connected.
    if (connected && !listed) rows.push_back({*connected, PhoneRowState::connected});
    return rows;
}

bool show_disconnected(const EngineStatus& status) {
    return !status.phones.empty() && !status.session && status.target.variant == ConnectTarget::None;
}

std::string trim_unicode_space(std::string_view text) {
    const std::optional<std::string_view> trimmed = text::trim_unicode(text);
    // No result from trim_unicode means the text passes through unchanged.
    return std::string(trimmed ? *trimmed : text);
}

Result<ConnectTarget> address_target(std::string_view typed) {
    const std::string text = trim_unicode_space(typed);
    auto address = discovery::parse_address(text);
    // Only the parser's own message, never a chain.
    if (!address) return Error("not an IP address or IP:port: " + text);
    return ConnectTarget::at(*address);
}

}  // namespace vantorel::controls
