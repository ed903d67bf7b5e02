// The video module in one include: frame slots, outputs, the idle picture
// and the decoder.
#pragma once

#include "receiver/media/decoder.hpp"
#include "receiver/media/frame_slots.hpp"
#include "receiver/media/idle.hpp"
#include "receiver/media/output.hpp"
