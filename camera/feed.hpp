// The frame feed: the camera's reader of the shared frame section. For each
// sample it copies the newest complete frame into the sample's buffer,
// scaled by nearest-neighbour sampling when the sizes differ, or draws the
// placeholder picture when no frame written in the last 1.5 s is there.
//
// It opens the section, or creates it when there is none, at most once a
// second while it has none, and keeps it mapped for its whole life. It runs
// on the caller's thread under the stream's lock and never fails: whatever
// happens, the buffer is filled.
#pragma once

#include "frame_section/layout.hpp"
#include "platform/section/section.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantorel::wincam {

// A frame older than this (writer's tick to reader's tick) is stale.
inline constexpr std::uint64_t kLiveMs = 1500;

// The placeholder for a picture of width × height: a dark grey field with a
// centred amber ring around a slightly lighter disc. Exactly
// width × height × 3 / 2 bytes (rounded down), NV12 with rows of width bytes.
std::vector<std::uint8_t> draw_placeholder(std::uint32_t width, std::uint32_t height);

class FrameFeed {
public:
    explicit FrameFeed(std::string section_name);
    ~FrameFeed();
    FrameFeed(FrameFeed&&) noexcept = default;
    FrameFeed& operator=(FrameFeed&&) noexcept = default;

    // Fills the picture that starts at `dst` (rows `pitch` bytes apart,
    // luma then chroma; the caller vouches for `dst_len` bytes) at
    // width × height. Requires width ≤ pitch and a non-null destination.
    void fill(std::uint8_t* dst, std::uint64_t dst_len, std::uint32_t width, std::uint32_t height,
              std::uint64_t pitch) noexcept;

    // The same with the clocks read by the caller: the tick count (ms) and
    // the monotonic instant.
    void fill_at(std::uint8_t* dst, std::uint64_t dst_len, std::uint32_t width, std::uint32_t height,
                 std::uint64_t pitch, std::uint64_t now_tick, std::chrono::steady_clock::time_point now) noexcept;

    bool mapped() const noexcept { return mapping_.has_value(); }

private:
    struct Mapping {
        section::Handle handle;
        section::View view;
    };
    struct Picture {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::vector<std::uint8_t> bytes;
    };

    void open_section() noexcept;
    // Copies a live frame of the section, or a kept good one; false when
    // there is neither.
    bool fill_from_section(std::uint8_t* dst, std::uint64_t dst_len, std::uint32_t width, std::uint32_t height,
                           std::uint64_t pitch, std::uint64_t now_tick) noexcept;
    void fill_placeholder(std::uint8_t* dst, std::uint64_t dst_len, std::uint32_t width, std::uint32_t height,
                          std::uint64_t pitch) noexcept;

    std::string name_;
    std::optional<Mapping> mapping_;
    std::optional<Picture> placeholder_;
    std::optional<std::chrono::steady_clock::time_point> last_attempt_;
    // The newest frame read whole, shown again when the next read comes out
    // torn; and the buffer the next read goes into.
    std::optional<Picture> last_good_;
    Picture reading_;
};

}  // namespace vantorel::wincam
