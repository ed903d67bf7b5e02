// The first picture of a recording, for its gallery tile: decoded by
// GStreamer, turned upright by the file's orientation tag, 320 wide.
#pragma once

#include "receiver/pictures/pictures.hpp"

#include <chrono>
#include <filesystem>
#include <optional>

namespace vantorel::pictures {

inline constexpr uint32_t kThumbnailBox = 320;
// The longest wait for a recording's first picture.
inline constexpr std::chrono::seconds kVideoPrerollLimit{5};

// The launch description of the thumbnail pipeline ("src" gets the path).
inline constexpr const char* kVideoThumbnailPipeline =
    "filesrc name=src ! decodebin ! videoconvert ! videoflip video-direction=auto ! videoscale ! "
    "video/x-raw,format=RGBA,width=320,pixel-aspect-ratio=1/1 ! appsink name=out sync=false max-buffers=1";

// Pauses the pipeline and waits on its bus for the preroll or an error, at
// most `limit`: a broken file fails as soon as the decoder says so. None
// when no picture came.
std::optional<Image> video_thumbnail(const std::filesystem::path& path,
                                     std::chrono::milliseconds limit = kVideoPrerollLimit);

// A picture or a recording's thumbnail, as the gallery asks for it.
std::optional<Image> capture_thumbnail(const std::filesystem::path& path, bool is_picture);

}  // namespace vantorel::pictures
