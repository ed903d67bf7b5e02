// The receiver's side of the virtual camera: the frame writer that copies
// plain NV12 (or YUY2) frames into the shared frame section, and the camera's
// registration with the media platform. The virtual-camera pipeline's sink
// that feeds the writer is in receiver/media/camera_sink.hpp.
#pragma once

#include "core/result.hpp"
#include "frame_section/layout.hpp"
#include "platform/section/section.hpp"

#include "platform/com/guid.hpp"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace vantorel::wincam {

// The camera library's class; as lower-case braced text it is the virtual
// camera's source identifier.
inline constexpr GUID CAMERA_CLSID = {0xF87BC1A7, 0x82EC, 0x4DCF, {0xB4, 0x75, 0x3F, 0x18, 0x3A, 0x2F, 0x2F, 0x83}};
inline constexpr const wchar_t* kCameraSourceId = L"{f87bc1a7-82ec-4dcf-b475-3f183a2f2f83}";
inline constexpr const wchar_t* kCameraFriendlyName = L"Vantorel";

// One NV12 frame as a buffer holds it: the luma plane and the interleaved
// chroma plane, each at its own offset and row stride.
struct Nv12Frame {
    std::span<const std::uint8_t> bytes;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t luma_offset = 0;
    std::size_t luma_stride = 0;
    std::size_t chroma_offset = 0;
    std::size_t chroma_stride = 0;

    // Rows exactly `width` bytes long, chroma right after luma.
    static Nv12Frame packed(std::span<const std::uint8_t> bytes, std::uint32_t width, std::uint32_t height);
};

// One YUY2 frame as a buffer holds it: rows of Y0 U Y1 V groups, `stride`
// bytes apart from `offset`.
struct Yuy2Frame {
    std::span<const std::uint8_t> bytes;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t offset = 0;
    std::size_t stride = 0;

    // Rows exactly `width` x 2 bytes long.
    static Yuy2Frame packed(std::span<const std::uint8_t> bytes, std::uint32_t width, std::uint32_t height);
};

// Packs a YUY2 frame of even width and height as NV12 at `dst`: `width`-byte
// luma rows, then one row of U V pairs for each pair of rows, taken from the
// upper row as it is (videoconvert's YUY2 to NV12 without chroma
// resampling gives the same bytes). `dst` holds frame_bytes(width, height).
void pack_nv12(const Yuy2Frame& frame, std::uint8_t* dst);

// Writes frames into the shared section. Closed until a camera application
// has made the section (the receiver never makes it); while closed it tries
// to open it at most once a second, as long as frames arrive. A section of
// another camera version is warned of once per tag found; one not tagged yet
// is waited for without a warning. Once open with the right tag it stays
// open and keeps the section alive.
class FrameWriter {
public:
    FrameWriter();
    // A section of another name (tests run their own).
    explicit FrameWriter(std::string section_name);
    ~FrameWriter();
    FrameWriter(const FrameWriter&) = delete;
    FrameWriter& operator=(const FrameWriter&) = delete;

    // Copies the frame into the next slot; a frame larger than 1920×1080 or
    // with a buffer too short for its size is dropped. Never fails.
    void write(const Nv12Frame& frame);
    // Packs a YUY2 frame into the next slot as NV12 (see pack_nv12), in the
    // same pass that copies it; a frame of odd width or height, larger than
    // 1920×1080 or with a buffer too short for it is dropped.
    void write(const Yuy2Frame& frame);

    bool is_open() const;

private:
    bool open_locked();
    // Fills the next slot by `fill(slot_bytes)` under the slot protocol; a
    // frame that does not `fit` is dropped.
    template <class Fill>
    void write_slot(bool fits, std::uint32_t width, std::uint32_t height, Fill fill);

    mutable std::mutex mutex_;
    std::string name_;
    section::Handle handle_;
    section::View view_;
    std::optional<std::chrono::steady_clock::time_point> last_attempt_;
    // The other tag last found on the section and already logged.
    std::optional<std::uint32_t> reported_tag_;
};

// Registers the "Vantorel" virtual camera for the current user (system
// lifetime); it fails when the camera library is not installed.
Status register_camera();

// Removes the registration again (the uninstaller's step).
Status remove_camera();

}  // namespace vantorel::wincam
