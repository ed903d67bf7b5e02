// Logging: one named spdlog logger per module ("vantorel_receiver::session"),
// all writing to one shared stderr sink. Levels come from SPDLOG_LEVEL
// ("debug", or "info,vantorel_receiver::session=debug"); the default is info.
// Colour comes from VANTOREL_LOG_STYLE ("always", "never", or "auto": colour
// only when standard error is a terminal) and NO_COLOR, so logs piped into a
// file or another program carry no colour codes.
//
// Peer text (phone names, error messages) is passed as an argument, never as
// the format string, and goes through text::escape_control first.
#pragma once

#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
#include <string_view>

namespace vantorel::log {

// Whether records get colour, from the values of VANTOREL_LOG_STYLE and
// NO_COLOR (nullptr when unset): "always" colours even with NO_COLOR set,
// "never" never does; otherwise a non-empty NO_COLOR turns colour off and
// anything else leaves it to whether standard error is a terminal.
spdlog::color_mode color_mode(const char* style, const char* no_color);

// Sets up the sink and reads SPDLOG_LEVEL and the colour variables once;
// later calls do nothing.
// get() calls it, so a program only needs it to apply levels early.
void init();

// The logger for one target, made on first use.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// A module's logger, declared once at file scope and used like a function:
//
//     const log::ModuleLogger logger{"vantorel_receiver::engine"};
//     logger()->warn("...");
//
// The logger is looked up on first use and kept, so a log line costs no
// registry lookup; the declaration itself is constant-initialised, so it is
// safe to use from other files' static initialisers.
class ModuleLogger {
public:
    constexpr explicit ModuleLogger(std::string_view target) noexcept : target_(target) {}

    const std::shared_ptr<spdlog::logger>& operator()() const {
        std::call_once(once_, [this] { logger_ = get(target_); });
        return logger_;
    }

private:
    std::string_view target_;
    mutable std::once_flag once_;
    mutable std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace vantorel::log
