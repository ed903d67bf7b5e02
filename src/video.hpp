// The video module in one include: frame slots, outputs, the idle picture
// and the decoder.
#pragma once

#include "frame_slots.hpp"
#include "video_decoder.hpp"
#include "video_idle.hpp"
#include "video_output.hpp"
