#include "camera/feed.hpp"

#include "camera/shared.hpp"

#include <atomic>
#include <cstring>
#include <utility>

namespace vantorel::wincam {
namespace {

using namespace std::chrono_literals;

template <class T>
T load(T& field) noexcept {
    return std::atomic_ref<T>(field).load(std::memory_order_acquire);
}

// Orders the copy of a slot before the second look at its seq. ThreadSanitizer
// does not model fences and GCC warns of it; the section is shared with
// another process, which that tool cannot follow anyway.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wunknown-warning-option"
#pragma GCC diagnostic ignored "-Wtsan"
void after_copy() noexcept { std::atomic_thread_fence(std::memory_order_acquire); }
#pragma GCC diagnostic pop

bool size_in_range(std::uint32_t width, std::uint32_t height) noexcept {
    return width >= 1 && width <= kMaxWidth && height >= 1 && height <= kMaxHeight;
}

// A grey field without the ring, for when there is no memory to draw the
// placeholder in.
void fill_grey(std::uint8_t* dst, std::uint64_t dst_len, std::uint64_t w, std::uint64_t h, std::uint64_t pitch) {
    if (dst_len < shared::destination_bytes_written(w, h, pitch)) return;
    for (std::uint64_t y = 0; y < h; ++y) std::memset(dst + y * pitch, 40, w);
    for (std::uint64_t j = 0; j < h / 2; ++j) {
        std::uint8_t* row = dst + h * pitch + j * pitch;
        for (std::uint64_t i = 0; i < w / 2; ++i) {
            row[2 * i] = 0x81;
            row[2 * i + 1] = 0x80;
        }
    }
}

}  // namespace

FrameFeed::FrameFeed(std::string section_name) : name_(std::move(section_name)) {}

// The view is unmapped, then the handle closed.
FrameFeed::~FrameFeed() = default;

void FrameFeed::fill(std::uint8_t* dst, std::uint64_t dst_len, std::uint32_t width, std::uint32_t height,
                     std::uint64_t pitch) noexcept {
    fill_at(dst, dst_len, width, height, pitch, section::tick_ms(), std::chrono::steady_clock::now());
}

void FrameFeed::fill_at(std::uint8_t* dst, std::uint64_t dst_len, std::uint32_t width, std::uint32_t height,
                        std::uint64_t pitch, std::uint64_t now_tick, std::chrono::steady_clock::time_point now) noexcept {
    // The attempt is recorded before it is made, so a failed one is not
    // repeated within the second either.
    if (!mapping_ && (!last_attempt_ || now - *last_attempt_ >= 1s)) {
        last_attempt_ = now;
        open_section();
    }
    if (mapping_ && fill_from_section(dst, dst_len, width, height, pitch, now_tick)) return;
    fill_placeholder(dst, dst_len, width, height, pitch);
}

void FrameFeed::open_section() noexcept {
    try {
        auto handle = section::open(name_, kSectionSize);
        bool created = false;
        if (!handle) {
            auto made = section::create_new(name_, kSectionSize);
            if (made) {
                handle = std::move(made);
                created = true;
            } else if (made.error().kind() == ErrorKind::already_exists) {
                // Another camera made it in the meantime: it is that camera's
                // to tag, so it is used only once it carries the tag.
                handle = section::open(name_, kSectionSize);
            }
        }
        if (!handle) return;
        auto view = section::map(*handle);
        if (!view) {
            // An untagged section of ours would block every later attempt.
            if (created) (void)section::remove(name_);
            return;
        }
        auto* header = static_cast<SectionHeader*>(view->data());
        if (created) {
            std::atomic_ref<std::uint32_t>(header->magic).store(kMagic, std::memory_order_release);
        } else if (load(header->magic) != kMagic) {
            return;  // another layout version: never used
        }
        mapping_.emplace(Mapping{std::move(*handle), std::move(*view)});
    } catch (...) {
        // No memory for the error texts: the feed stays without a section and
        // tries again in a second.
    }
}

bool FrameFeed::fill_from_section(std::uint8_t* dst, std::uint64_t dst_len, std::uint32_t width,
                                  std::uint32_t height, std::uint64_t pitch, std::uint64_t now_tick) noexcept {
    void* base = mapping_->view.data();
    auto* header = static_cast<SectionHeader*>(base);
    std::atomic_ref<std::uint64_t>(header->reader_tick).store(now_tick, std::memory_order_relaxed);

    if (load(header->frames_written) == 0) return false;
    const std::uint64_t written = load(header->writer_tick);
    const std::uint64_t age = now_tick > written ? now_tick - written : 0;
    if (age > kLiveMs) return false;

    // latest, the size and seq are read once; the copy is taken as whole only
    // when seq is the same after it.
    const std::uint32_t slot = load(header->latest) % kSlotCount;
    SlotHeader& slot_header = header->slots[slot];
    const std::uint64_t seq = load(slot_header.seq);
    if (seq % 2 == 0) {
        const std::uint32_t sw = load(slot_header.width);
        const std::uint32_t sh = load(slot_header.height);
        if (!size_in_range(sw, sh)) return false;
        const std::uint64_t bytes = frame_bytes(sw, sh);
        // A frame too thin to hold a chroma pair cannot be scaled.
        if (shared::source_bytes_read(sw, sh, width, height) > bytes) return false;
        try {
            reading_.bytes.reserve(kSlotSize);
            reading_.bytes.resize(bytes);
        } catch (...) {
            // No memory to read into: copy straight into the buffer, and
            // show the placeholder when that copy came out torn.
            shared::copy_nv12(slot_data(base, slot), bytes, sw, sh, dst, dst_len, width, height, pitch);
            after_copy();
            return std::atomic_ref<std::uint64_t>(slot_header.seq).load(std::memory_order_relaxed) == seq;
        }
        std::memcpy(reading_.bytes.data(), slot_data(base, slot), bytes);
        after_copy();
        if (std::atomic_ref<std::uint64_t>(slot_header.seq).load(std::memory_order_relaxed) == seq) {
            reading_.width = sw;
            reading_.height = sh;
            if (!last_good_) last_good_.emplace(Picture{});
            std::swap(*last_good_, reading_);
            shared::copy_nv12(last_good_->bytes.data(), bytes, sw, sh, dst, dst_len, width, height, pitch);
            return true;
        }
    }
    // The slot is being written, or was while it was read: show the last
    // frame read whole instead, when there is one that fits.
    if (!last_good_) return false;
    const Picture& good = *last_good_;
    if (shared::source_bytes_read(good.width, good.height, width, height) > good.bytes.size()) return false;
    shared::copy_nv12(good.bytes.data(), good.bytes.size(), good.width, good.height, dst, dst_len, width, height, pitch);
    return true;
}

void FrameFeed::fill_placeholder(std::uint8_t* dst, std::uint64_t dst_len, std::uint32_t width, std::uint32_t height,
                                 std::uint64_t pitch) noexcept {
    if (!placeholder_ || placeholder_->width != width || placeholder_->height != height) {
        placeholder_.reset();
        try {
            placeholder_.emplace(Picture{width, height, draw_placeholder(width, height)});
        } catch (...) {
            fill_grey(dst, dst_len, width, height, pitch);
            return;
        }
    }
    shared::copy_nv12(placeholder_->bytes.data(), placeholder_->bytes.size(), width, height, dst, dst_len, width,
                      height, pitch);
}

}  // namespace vantorel::wincam
