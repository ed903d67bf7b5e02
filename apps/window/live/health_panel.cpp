/*
 * Turns an engine status and the stored health history into a pop-up of three charts and a list of
 * text rows. health_panel drives it: it takes the session from the status and the past samples
 * from app.health, prepares the chart texts and series, then hands them to the theme widgets from
 * top to bottom. The helpers keep no state of their own; an unknown row value becomes a dash, and
 * a missing chart value becomes nullopt.
 */
#include "apps/window/live/health_panel.hpp"

#include "apps/window/state/screen_state.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <netinet/in.h>

namespace vantorel::main {

std::string dropped_frames_text(uint64_t decoded, uint64_t skipped) {
    // Both counts become double before the sum, so two huge uint64_t values can't wrap. With 990
    // decoded and 10 skipped the total is 1000 and the text is "10 (1.0%)".
    const double total = static_cast<double>(decoded) + static_cast<double>(skipped);
    // Before the first frame the share would be 0/0, which is NaN.
    if (total == 0.0) return "—";
    return fmt::format("{} ({:.1f}%)", skipped, static_cast<double>(skipped) * 100.0 / total);
}

std::string connection_text(const std::optional<net::SocketAddress>& address) {
    if (!address || address->empty()) return "—";
    if (address->is_v4()) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address->data());
        // ntohl brings the first octet to the top byte, so the shift leaves just that octet: 127
        // is the loopback range and reads as the cable, 192 reads as Wi-Fi.
        const uint32_t ip = ntohl(in->sin_addr.s_addr);
        return (ip >> 24) == 127 ? "USB cable" : "Wi-Fi";
    }
    if (address->is_v6()) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address->data());
        return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr) ? "USB cable" : "Wi-Fi";
    }
    return "Wi-Fi";
}

std::optional<std::string> microphone_text(const SessionInfo& session) {
    if (!session.capabilities.audio) return std::nullopt;
    if (session.state && session.state->mic_permission == "denied") return "Blocked on the phone";
    return "Unavailable";
}

std::string battery_text(const std::optional<State>& state) {
    // NaN must be caught here: it compares false with both limits, so std::clamp would let it
    // through into the text.
    if (!state || !state->battery || std::isnan(*state->battery)) return "—";
    // The phone's fraction is shown within 0-100 % whatever it sent.
    const double level = std::clamp(*state->battery, 0.0, 1.0);
    return fmt::format("{:.0f}%{}", level * 100.0, state->charging ? " (charging)" : "");
}

std::string thermal_text(const std::optional<State>& state) {
    if (!state) return "—";
    if (state->thermal == "nominal") return "Normal";
    if (state->thermal == "fair") return "Warm";
    if (state->thermal == "serious") return "Hot";
    if (state->thermal == "critical") return "Too hot";
    // The levels are matched exactly, so a level not listed above shows as unknown.
    return "—";
}

std::vector<theme::ChartSample> health_series(const HealthHistory& history, HealthChart chart) {
    std::vector<theme::ChartSample> out;
    out.reserve(history.samples.size());
    for (const HealthSample& s : history.samples) {
        std::optional<double> v;
        switch (chart) {
            case HealthChart::latency: v = s.round_trip_ms; break;
            case HealthChart::fps: v = s.fps; break;
            case HealthChart::bitrate: v = s.mbps; break;
        }
        // Pushed even if v is still empty, so the series keeps the history's length, order and
        // times.
        out.push_back({s.taken_at, v});
    }
    return out;
}

std::optional<std::string> latency_value_text(const SessionInfo& session) {
    // Read from the session, not the history, so this text can appear while the history has no
    // samples; the other two charts' texts need one.
    if (!session.rtt_ms) return std::nullopt;
    return fmt::format("{:.0f} ms", *session.rtt_ms);
}

std::optional<std::string> fps_value_text(const HealthHistory& history, const std::optional<State>& state) {
    if (history.samples.empty()) return std::nullopt;
    const std::string target = state ? fmt::format(" of {}", state->fps) : std::string();
    return fmt::format("{:.0f}{} fps", history.samples.back().fps, target);
}

std::optional<std::string> bitrate_value_text(const HealthHistory& history, const std::optional<State>& state) {
    if (history.samples.empty()) return std::nullopt;
    // The target is shown in whole Mbps and the measured rate with one decimal: 7.62 against
    // 8,000,000 bits per second gives "7.6 of 8 Mbps", or "7.6 Mbps" without a state.
    const std::string target =
        state ? fmt::format(" of {:.0f}", static_cast<double>(state->bitrate) / 1'000'000.0) : std::string();
    return fmt::format("{:.1f}{} Mbps", history.samples.back().mbps, target);
}

void health_panel(ScreenState& app, const EngineStatus& status) {
    if (!status.session) return;
    const SessionInfo& session = *status.session;
    ImGui::Dummy(ImVec2(292.0f, 0.0f));  // the region's width: the charts and rows fill it
    theme::section_header("Connection health");
    // Taken once, so the three charts end at the same moment.
    const auto now = app.now();
    const auto latency = health_series(app.health, HealthChart::latency);
    const auto fps = health_series(app.health, HealthChart::fps);
    const auto mbps = health_series(app.health, HealthChart::bitrate);
    const auto lt = latency_value_text(session);
    const auto ft = fps_value_text(app.health, session.state);
    const auto bt = bitrate_value_text(app.health, session.state);
    // The views point into lt, ft and bt, which therefore have to stay alive until the sparkline
    // calls are done; passing a temporary string would leave a dangling view.
    const auto opt = [](const std::optional<std::string>& s) {
        return s ? std::optional<std::string_view>(*s) : std::nullopt;
    };
    theme::sparkline("Latency (round trip)", opt(lt), latency, "ms", 0, now);
    theme::sparkline("Frame rate", opt(ft), fps, "fps", 0, now);
    theme::sparkline("Bitrate", opt(bt), mbps, "Mbps", 1, now);
    ImGui::Dummy(ImVec2(0, 2));
    theme::divider();
    ImGui::Dummy(ImVec2(0, 2));
    theme::stat_row("Dropped frames", dropped_frames_text(session.frames_decoded, session.frames_skipped),
                    "Frames this computer had to skip while waiting for a clean keyframe. Frames the phone skips on a "
                    "busy network aren't reported by the phone yet.");
    theme::stat_row("Connection", connection_text(session.address));
    if (auto mic = microphone_text(session)) theme::stat_row("Microphone", *mic);
    theme::stat_row("Signal strength", "—", "Phones don't share Wi-Fi signal strength with apps.");
    theme::stat_row("Phone battery", battery_text(session.state));
    theme::stat_row("Phone temperature", thermal_text(session.state),
                    "The phone reports how hot it is as a level, not in degrees.");
}

}  // namespace vantorel::main
