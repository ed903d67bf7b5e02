// Logging: one named spdlog logger per module ("vantorel_receiver::session"),
// all writing to one shared stderr sink. Levels come from SPDLOG_LEVEL
// ("debug", or "info,vantorel_receiver::session=debug"); the default is info.
//
// Peer text (phone names, error messages) is passed as an argument, never as
// the format string, and goes through text::escape_control first.
#pragma once

#include <spdlog/spdlog.h>

#include <memory>
#include <string_view>

namespace vantorel::log {

// Sets up the sink and reads SPDLOG_LEVEL once; later calls do nothing.
// get() calls it, so a program only needs it to apply levels early.
void init();

// The logger for one target, made on first use.
std::shared_ptr<spdlog::logger> get(std::string_view target);

}  // namespace vantorel::log
