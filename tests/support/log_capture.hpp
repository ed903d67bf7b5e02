// Collects the records one named logger writes while the capture lives.
#pragma once

#include "core/log.hpp"

#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantorel::testing {

// Hooks its own sink into the logger on construction and takes it out on destruction; in between,
// sink_it_ stores what the logger passes on, and lines and count work on copies. spdlog does not
// lock a logger's sink list, so no other thread may use the logger during either step.
class LogCapture {
public:
    // With a level, the logger lets records of that level through while the
    // capture lives.
    explicit LogCapture(std::string_view target, std::optional<spdlog::level::level_enum> level = std::nullopt)
        : logger_(log::get(target)), sink_(std::make_shared<Sink>()), previous_level_(logger_->level()) {
        if (level) logger_->set_level(*level);
        logger_->sinks().push_back(sink_);
    }
    ~LogCapture() {
        auto& sinks = logger_->sinks();
        // Matches by pointer, so another capture on the same logger keeps its sink.
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
        logger_->set_level(previous_level_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Records as "level: message", e.g. "warn: phone disconnected".
    std::vector<std::string> lines() const {
        std::lock_guard lock(sink_->lines_mutex);
        return sink_->lines;
    }

    // Compares whole records: "warn: lost" does not count "warn: lost twice".
    std::size_t count(std::string_view line) const {
        auto all = lines();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), line));
    }

private:
    struct Sink : spdlog::sinks::base_sink<std::mutex> {
        // base_sink's mutex is held around sink_it_ but not in lines(), so the vector needs a lock
        // of its own.
        std::mutex lines_mutex;
        std::vector<std::string> lines;

        void sink_it_(const spdlog::details::log_msg& msg) override {
            std::string line(spdlog::level::to_string_view(msg.level).data(),
                             spdlog::level::to_string_view(msg.level).size());
            line += ": ";
            line.append(msg.payload.data(), msg.payload.size());
            std::lock_guard lock(lines_mutex);
            lines.push_back(std::move(line));
        }
        void flush_() override {}
    };

    // Must stay declared before previous_level_, whose initializer reads the logger.
    std::shared_ptr<spdlog::logger> logger_;
    std::shared_ptr<Sink> sink_;
    spdlog::level::level_enum previous_level_;
};

}  // namespace vantorel::testing
