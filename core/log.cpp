#include "core/log.hpp"

#include <spdlog/cfg/env.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <cstdlib>
#include <mutex>
#include <string_view>

namespace vantorel::log {
namespace {

std::mutex g_mutex;
spdlog::sink_ptr g_sink;

void init_locked() {
    if (g_sink) return;
    g_sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(
        color_mode(std::getenv("VANTOREL_LOG_STYLE"), std::getenv("NO_COLOR")));
    // The registry hands its formatter to every logger it initialises, so the
    // pattern is set there rather than on the sink alone.
    spdlog::set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "[%Y-%m-%dT%H:%M:%S.%eZ %^%l%$ %n] %v", spdlog::pattern_time_type::utc));
    spdlog::set_level(spdlog::level::info);
    // Levels from the environment apply to loggers made later too, as long as
    // they are made through the registry (initialize_logger below).
    spdlog::cfg::load_env_levels();
}

}  // namespace

spdlog::color_mode color_mode(const char* style, const char* no_color) {
    const std::string_view chosen = style != nullptr ? style : "";
    if (chosen == "always") return spdlog::color_mode::always;
    if (chosen == "never") return spdlog::color_mode::never;
    if (no_color != nullptr && *no_color != '\0') return spdlog::color_mode::never;
    return spdlog::color_mode::automatic;
}

void init() {
    std::lock_guard lock(g_mutex);
    init_locked();
}

std::shared_ptr<spdlog::logger> get(std::string_view target) {
    std::lock_guard lock(g_mutex);
    init_locked();
    std::string name(target);
    if (auto existing = spdlog::get(name)) return existing;
    auto logger = std::make_shared<spdlog::logger>(name, g_sink);
    spdlog::initialize_logger(logger);
    return logger;
}

}  // namespace vantorel::log
