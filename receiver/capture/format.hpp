// The container of recordings: MP4 (the default) or Matroska.
#pragma once

#include <optional>
#include <string_view>

namespace vantorel {

enum class CaptureFormat { mp4, mkv };

// The settings file's text ("mp4", "mkv"), which is also the file extension.
constexpr std::string_view capture_format_text(CaptureFormat f) { return f == CaptureFormat::mkv ? "mkv" : "mp4"; }

constexpr std::optional<CaptureFormat> capture_format_from_text(std::string_view text) {
    if (text == "mp4") return CaptureFormat::mp4;
    if (text == "mkv") return CaptureFormat::mkv;
    return std::nullopt;
}

}  // namespace vantorel
