// The camera library's side of the shared frame section, for tests: a section
// made and tagged as the camera library makes it, and a reader that accepts a
// frame by the library's rule and drops a torn copy.
#pragma once

#include "frame_section/layout.hpp"
#include "platform/section/section.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace vantorel::testing {

// A section name no other test process uses.
std::string unique_section_name();

// A section made as the camera library makes it: zero-filled, then tagged.
// The name is removed when the object goes.
class CameraSection {
public:
    explicit CameraSection(std::uint32_t magic = wincam::kMagic);
    ~CameraSection();
    CameraSection(const CameraSection&) = delete;
    CameraSection& operator=(const CameraSection&) = delete;

    const std::string& name() const { return name_; }
    wincam::SectionHeader* header() const { return static_cast<wincam::SectionHeader*>(view_.data()); }
    std::uint8_t* slot(std::size_t index) const { return wincam::slot_data(view_.data(), index); }
    void set_magic(std::uint32_t magic);

private:
    std::string name_;
    section::Handle handle_;
    section::View view_;
};

enum class ReadOutcome { frame, no_frame, stale, busy, bad_size, torn };

struct ReadFrame {
    std::uint32_t slot = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t seq = 0;
    std::vector<std::uint8_t> bytes;
};

// One request of the camera library: stores reader_tick, then accepts the
// newest frame when frames_written is not 0, the writer's tick is at most
// 1500 ms old, the slot's seq is even and its size within 1..1920 × 1..1080;
// reads latest and the size once, copies, and drops the copy when seq moved.
ReadOutcome read_latest(wincam::SectionHeader* header, ReadFrame& out,
                        std::uint64_t now_ms = section::tick_ms());

}  // namespace vantorel::testing
