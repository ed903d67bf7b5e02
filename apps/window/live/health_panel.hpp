// The connection-health pop-up's content: the last minute of latency,
// frame rate and bitrate, and facts about the connection and the phone.
#pragma once

#include "apps/window/state/health.hpp"
#include "apps/window/theme/widgets.hpp"
#include "receiver/engine/engine.hpp"

#include <optional>
#include <string>
#include <vector>

namespace vantorel {
class ScreenState;
}

namespace vantorel::main {

void health_panel(ScreenState& app, const EngineStatus& status);

// The rows' value texts.
std::string dropped_frames_text(uint64_t decoded, uint64_t skipped);
std::string connection_text(const std::optional<net::SocketAddress>& address);
// None: no Microphone row.
std::optional<std::string> microphone_text(const SessionInfo& session);
std::string battery_text(const std::optional<State>& state);
std::string thermal_text(const std::optional<State>& state);

// The charts' series from the history.
enum class HealthChart { latency, fps, bitrate };
std::vector<theme::ChartSample> health_series(const HealthHistory& history, HealthChart chart);
// The charts' value texts ("29 of 30 fps"); none before there is a value.
std::optional<std::string> latency_value_text(const SessionInfo& session);
std::optional<std::string> fps_value_text(const HealthHistory& history, const std::optional<State>& state);
std::optional<std::string> bitrate_value_text(const HealthHistory& history, const std::optional<State>& state);

}  // namespace vantorel::main
