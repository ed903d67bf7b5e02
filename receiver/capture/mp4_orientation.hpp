// Puts a video's display orientation into an MP4 movie header. The muxer
// drops the orientation tag, so the recording sets the transformation
// matrix in the video track's header itself, where players look for it.
#pragma once

#include "core/result.hpp"

#include <cstdint>
#include <span>

namespace vantorel::capture {

// Sets the track header matrix of the first video track in `movie`, one
// whole moov box: a clockwise turn of `rotation` degrees (other values than
// 90, 180, 270 count as 0), then a horizontal mirror when `mirror` is set,
// as the decoder shows the stream. Only those 36 bytes change.
Status orient_movie(std::span<uint8_t> movie, uint32_t rotation, bool mirror);

}  // namespace vantorel::capture
