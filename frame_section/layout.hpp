// Byte layout of the shared frame section through which the receiver hands
// NV12 frames to the camera library (another process). Only sequence numbers,
// a frame counter and tick counts coordinate the two sides; no lock or event
// crosses the processes.
//
// Slot protocol: the writer makes a slot's `seq` odd (being written), stores
// the size, copies the frame, makes `seq` the next even number (complete),
// then publishes the slot in `latest`, bumps `frames_written` and stores
// `writer_tick`. A reader copies the slot `latest` and checks that `seq` is
// even before and unchanged after its copy.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vantorel::wincam {

static_assert(std::endian::native == std::endian::little, "the section is little-endian");

// Windows names the section "Global\VantorelCamera"; here it is the user's
// private shared-memory object of this name (see platform/section).
inline constexpr std::string_view kSectionName = "VantorelCamera";

// 'V' 'R' 'C' '1' read as one little-endian word; also the layout version.
inline constexpr std::uint32_t kMagic = 0x31435256;

inline constexpr std::uint32_t kMaxWidth = 1920;
inline constexpr std::uint32_t kMaxHeight = 1080;
inline constexpr std::size_t kSlotCount = 3;
inline constexpr std::size_t kHeaderSize = 4096;
inline constexpr std::size_t kSlotSize = std::size_t{kMaxWidth} * kMaxHeight * 3 / 2;  // 3,110,400
inline constexpr std::size_t kSectionSize = kHeaderSize + kSlotCount * kSlotSize;      // 9,335,296

struct SlotHeader {
    std::uint64_t seq;     // rises with every frame written into the slot; odd while one is written
    std::uint32_t width;   // 1 to 1920
    std::uint32_t height;  // 1 to 1080
};

struct SectionHeader {
    std::uint32_t magic;
    std::uint32_t latest;          // slot of the newest complete frame (taken mod 3)
    std::uint64_t frames_written;  // frames completed since the section was made
    std::uint64_t writer_tick;     // tick (ms) of the newest frame
    std::uint64_t reader_tick;     // tick of the camera library's latest request; the writer never reads it
    SlotHeader slots[kSlotCount];
    std::uint8_t reserved[4016];
};

static_assert(sizeof(SlotHeader) == 16);
static_assert(sizeof(SectionHeader) == kHeaderSize);
static_assert(offsetof(SectionHeader, latest) == 4);
static_assert(offsetof(SectionHeader, frames_written) == 8);
static_assert(offsetof(SectionHeader, writer_tick) == 16);
static_assert(offsetof(SectionHeader, reader_tick) == 24);
static_assert(offsetof(SectionHeader, slots) == 32);
static_assert(offsetof(SectionHeader, reserved) == 80);
static_assert(kSectionSize == 9'335'296);

// Bytes of a packed NV12 frame: width × height plus half of it, rounded down.
constexpr std::uint64_t frame_bytes(std::uint32_t width, std::uint32_t height) noexcept {
    const std::uint64_t luma = std::uint64_t{width} * height;
    return luma + luma / 2;
}

// The first byte of slot `index` in a mapped section.
inline std::uint8_t* slot_data(void* section, std::size_t index) noexcept {
    return static_cast<std::uint8_t*>(section) + kHeaderSize + index * kSlotSize;
}

}  // namespace vantorel::wincam
