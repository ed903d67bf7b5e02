// Writes a video's display orientation into a finished MP4 file. The muxer
// drops the orientation tag, so the finisher puts the transformation matrix
// into the video track's header itself, where players look for it.
#pragma once

#include "core/result.hpp"

#include <cstdint>
#include <filesystem>

namespace vantorel::capture {

// Sets the track header matrix of the first video track: a clockwise turn
// of `rotation` degrees (other values than 90, 180, 270 count as 0), then a
// horizontal mirror when `mirror` is set, as the decoder shows the stream. The file keeps its size; only those 36 bytes change.
Status write_mp4_orientation(const std::filesystem::path& file, uint32_t rotation, bool mirror);

}  // namespace vantorel::capture
