// Real access units from the simulator's encoder, for tests that feed a
// decoder or a recording.
#pragma once

#include "tools/fake_phone/media_source.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vantorel::testing {

inline std::vector<fake_phone::AccessUnit> encode(const std::string& codec, size_t count, uint32_t width = 640,
                                                  uint32_t height = 360, uint32_t keyframe_interval = 30,
                                                  uint32_t bitrate_kbps = 2000) {
    fake_phone::VideoSourceOptions options;
    options.codec = codec;
    options.width = width;
    options.height = height;
    options.keyframe_interval = keyframe_interval;
    options.bitrate_kbps = bitrate_kbps;
    auto units = fake_phone::encode_frames(options, count);
    EXPECT_TRUE(units) << units.error().message();
    return units ? std::move(*units) : std::vector<fake_phone::AccessUnit>{};
}

}  // namespace vantorel::testing
