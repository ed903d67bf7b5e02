// The frame writer: copies NV12 frames into the shared frame section, or
// packs YUY2 frames into it as NV12. It takes plain frames (bytes, size and
// plane layout); reading them out of GStreamer buffers is the media side's.
#include "core/log.hpp"
#include "receiver/camera_output/wincam.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstring>

namespace vantorel::wincam {
namespace {

using namespace std::chrono_literals;

const log::ModuleLogger logger{"vantorel_receiver::wincam"};

// Bytes of the buffer the copy reads, counted from its start; 0 when the
// layout cannot hold the frame (a stride below the width).
std::uint64_t bytes_read(const Nv12Frame& f) {
    const std::uint64_t w = f.width, h = f.height;
    if (f.luma_stride < w || f.chroma_stride < w) return 0;
    const std::uint64_t luma_end = f.luma_offset + f.luma_stride * (h - 1) + w;
    const std::uint64_t chroma = w * h / 2;
    if (chroma == 0) return luma_end;
    const std::uint64_t rows = (chroma + w - 1) / w;
    const std::uint64_t last = chroma - (rows - 1) * w;
    const std::uint64_t chroma_end = f.chroma_offset + f.chroma_stride * (rows - 1) + last;
    return std::max(luma_end, chroma_end);
}

// Orders the odd seq before any byte of the copy, so a reader that sees
// the copy's bytes also sees the slot busy. ThreadSanitizer does not model
// fences and GCC warns of it; the reader is another process anyway.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wunknown-warning-option"
#pragma GCC diagnostic ignored "-Wtsan"
void before_copy() { std::atomic_thread_fence(std::memory_order_release); }
#pragma GCC diagnostic pop

bool usable(const Nv12Frame& f) {
    if (f.width == 0 || f.height == 0 || f.width > kMaxWidth || f.height > kMaxHeight) return false;
    const std::uint64_t needed = bytes_read(f);
    return needed != 0 && f.bytes.size() >= needed;
}

// Packs the frame into the slot: `width`-byte rows, chroma right after luma.
void copy_frame(const Nv12Frame& f, std::uint8_t* dst) {
    const std::size_t w = f.width, h = f.height;
    const std::size_t luma = w * h;
    const std::size_t chroma = luma / 2;
    const std::uint8_t* src = f.bytes.data();
    if (f.luma_stride == w && f.chroma_stride == w && f.chroma_offset == f.luma_offset + luma) {
        std::memcpy(dst, src + f.luma_offset, luma + chroma);
        return;
    }
    for (std::size_t y = 0; y < h; ++y) std::memcpy(dst + y * w, src + f.luma_offset + y * f.luma_stride, w);
    std::uint8_t* out = dst + luma;
    for (std::size_t row = 0, left = chroma; left > 0; ++row) {
        const std::size_t n = std::min(w, left);
        std::memcpy(out + row * w, src + f.chroma_offset + row * f.chroma_stride, n);
        left -= n;
    }
}

bool usable(const Yuy2Frame& f) {
    if (f.width == 0 || f.height == 0 || f.width > kMaxWidth || f.height > kMaxHeight) return false;
    if (f.width % 2 != 0 || f.height % 2 != 0) return false;
    const std::uint64_t row = std::uint64_t{f.width} * 2;
    if (f.stride < row) return false;
    return f.bytes.size() >= f.offset + f.stride * (f.height - 1) + row;
}

// One YUY2 row of `width` pixels split into its luma and, when `uv` is
// given, its U V pairs.
void split_row(const std::uint8_t* src, std::size_t width, std::uint8_t* y, std::uint8_t* uv) {
    std::size_t x = 0;
#if defined(__SSE2__)
    // 16 pixels (32 bytes) a step: the even bytes are luma, the odd ones
    // the chroma pairs.
    const __m128i low = _mm_set1_epi16(0x00ff);
    for (; x + 16 <= width; x += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x * 2));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x * 2 + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y + x),
                         _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low)));
        if (uv != nullptr) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(uv + x),
                             _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8)));
        }
    }
#endif
    for (; x < width; ++x) {
        y[x] = src[x * 2];
        if (uv != nullptr) uv[x] = src[x * 2 + 1];
    }
}

}  // namespace

Nv12Frame Nv12Frame::packed(std::span<const std::uint8_t> bytes, std::uint32_t width, std::uint32_t height) {
    Nv12Frame f;
    f.bytes = bytes;
    f.width = width;
    f.height = height;
    f.luma_stride = width;
    f.chroma_offset = std::size_t{width} * height;
    f.chroma_stride = width;
    return f;
}

Yuy2Frame Yuy2Frame::packed(std::span<const std::uint8_t> bytes, std::uint32_t width, std::uint32_t height) {
    Yuy2Frame f;
    f.bytes = bytes;
    f.width = width;
    f.height = height;
    f.stride = std::size_t{width} * 2;
    return f;
}

void pack_nv12(const Yuy2Frame& f, std::uint8_t* dst) {
    const std::size_t w = f.width, h = f.height;
    const std::uint8_t* src = f.bytes.data() + f.offset;
    std::uint8_t* chroma = dst + w * h;
    for (std::size_t row = 0; row < h; row += 2) {
        split_row(src + row * f.stride, w, dst + row * w, chroma + row / 2 * w);
        split_row(src + (row + 1) * f.stride, w, dst + (row + 1) * w, nullptr);
    }
}

FrameWriter::FrameWriter() : FrameWriter(std::string(kSectionName)) {}

FrameWriter::FrameWriter(std::string section_name) : name_(std::move(section_name)) {}

FrameWriter::~FrameWriter() {
    view_.unmap();
    handle_.close();
}

bool FrameWriter::is_open() const {
    std::lock_guard lock(mutex_);
    return view_.valid();
}

bool FrameWriter::open_locked() {
    const auto now = std::chrono::steady_clock::now();
    if (last_attempt_ && now - *last_attempt_ < 1s) return false;
    last_attempt_ = now;

    // No section yet (no application uses the camera) or none we may use:
    // the frame is dropped without a word.
    auto handle = section::open(name_, kSectionSize);
    if (!handle) return false;
    auto view = section::map(*handle);
    if (!view) return false;

    auto* header = static_cast<SectionHeader*>(view->data());
    const std::uint32_t tag = std::atomic_ref<std::uint32_t>(header->magic).load(std::memory_order_acquire);
    if (tag != kMagic) {
        // Said once for each tag found, not at every attempt. A zero tag is
        // a section the camera library made but has not tagged yet (or
        // never will, when it stopped in between): no other version is
        // installed, so there is nothing for the user to do.
        if (tag != reported_tag_) {
            reported_tag_ = tag;
            if (tag == 0) {
                logger()->debug("the camera's frame section carries no tag yet; waiting for the camera");
            } else {
                logger()->warn("the installed camera doesn't match this app version; reinstall Vantorel");
            }
        }
        return false;
    }
    logger()->info("an app opened the Vantorel camera");
    handle_ = std::move(*handle);
    view_ = std::move(*view);
    return true;
}

void FrameWriter::write(const Nv12Frame& frame) {
    write_slot(usable(frame), frame.width, frame.height, [&](std::uint8_t* slot) { copy_frame(frame, slot); });
}

void FrameWriter::write(const Yuy2Frame& frame) {
    write_slot(usable(frame), frame.width, frame.height, [&](std::uint8_t* slot) { pack_nv12(frame, slot); });
}

template <class Fill>
void FrameWriter::write_slot(bool fits, std::uint32_t width, std::uint32_t height, Fill fill) {
    std::lock_guard lock(mutex_);
    if (!view_.valid() && !open_locked()) return;
    auto* header = static_cast<SectionHeader*>(view_.data());
    const std::uint64_t tick = section::tick_ms();
    if (!fits) return;

    const std::uint64_t latest = std::atomic_ref<std::uint32_t>(header->latest).load(std::memory_order_relaxed);
    const std::size_t slot = static_cast<std::size_t>((latest + 1) % kSlotCount);
    SlotHeader& slot_header = header->slots[slot];

    // The parity is set rather than flipped: a writer that died mid-copy
    // left its slot odd, and flipping would then mark every later frame in
    // that slot busy while complete and complete while being written.
    std::atomic_ref<std::uint64_t> seq(slot_header.seq);
    const std::uint64_t busy = seq.load(std::memory_order_relaxed) | 1;
    seq.store(busy, std::memory_order_relaxed);  // odd: being written
    before_copy();
    std::atomic_ref<std::uint32_t>(slot_header.width).store(width, std::memory_order_release);
    std::atomic_ref<std::uint32_t>(slot_header.height).store(height, std::memory_order_release);
    fill(slot_data(header, slot));
    seq.store(busy + 1, std::memory_order_release);  // even: complete

    std::atomic_ref<std::uint32_t>(header->latest).store(static_cast<std::uint32_t>(slot), std::memory_order_release);
    std::atomic_ref<std::uint64_t>(header->frames_written).fetch_add(1, std::memory_order_seq_cst);
    std::atomic_ref<std::uint64_t>(header->writer_tick).store(tick, std::memory_order_release);
}

}  // namespace vantorel::wincam
