/*
 * Plays the reading side of a shared frame section: creates and tags one, and takes frames out of
 * it without a lock. read_latest looks at a slot's seq before and after copying, so a write that
 * overlaps the copy is noticed instead of prevented. The header fields go through atomic_ref
 * because a writer may change them at any moment.
 */
#include "tests/support/section_reader.hpp"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <stdexcept>

namespace vantorel::testing {

using namespace wincam;

std::string unique_section_name() {
    static std::atomic<unsigned> counter{0};
    return "VantorelTest-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

CameraSection::CameraSection(std::uint32_t magic) : name_(unique_section_name()) {
    auto handle = section::create(name_, kSectionSize);
    if (!handle) throw std::runtime_error(handle.error().message());
    auto view = section::map(*handle);
    if (!view) throw std::runtime_error(view.error().message());
    handle_ = std::move(*handle);
    view_ = std::move(*view);
    // Comes last because header() goes through view_, which must hold the mapping by then.
    set_magic(magic);
}

CameraSection::~CameraSection() {
    view_.unmap();
    handle_.close();
    (void)section::remove(name_);
}

void CameraSection::set_magic(std::uint32_t magic) {
    std::atomic_ref<std::uint32_t>(header()->magic).store(magic, std::memory_order_release);
}

ReadOutcome read_latest(SectionHeader* header, ReadFrame& out, std::uint64_t now_ms) {
    std::atomic_ref<std::uint64_t>(header->reader_tick).store(now_ms, std::memory_order_relaxed);
    if (std::atomic_ref<std::uint64_t>(header->frames_written).load(std::memory_order_acquire) == 0) {
        return ReadOutcome::no_frame;
    }
    const std::uint64_t written = std::atomic_ref<std::uint64_t>(header->writer_tick).load(std::memory_order_acquire);
    // A writer tick ahead of now_ms counts as age 0, where 4990 - 5000 would wrap to a huge
    // unsigned number. An age of 1500 still passes, 1501 is stale.
    const std::uint64_t age = written > now_ms ? 0 : now_ms - written;
    if (age > 1500) return ReadOutcome::stale;

    const std::uint32_t slot = std::atomic_ref<std::uint32_t>(header->latest).load(std::memory_order_acquire) % 3;
    SlotHeader& sh = header->slots[slot];
    std::atomic_ref<std::uint64_t> seq(sh.seq);
    const std::uint64_t before = seq.load(std::memory_order_acquire);
    if (before % 2 != 0) return ReadOutcome::busy;
    const std::uint32_t w = std::atomic_ref<std::uint32_t>(sh.width).load(std::memory_order_acquire);
    const std::uint32_t h = std::atomic_ref<std::uint32_t>(sh.height).load(std::memory_order_acquire);
    // The size is checked and used from the local w and h, so a later change in the section cannot
    // make the copy outgrow these limits.
    if (w < 1 || w > kMaxWidth || h < 1 || h > kMaxHeight) return ReadOutcome::bad_size;

    out.bytes.resize(frame_bytes(w, h));
    std::memcpy(out.bytes.data(), slot_data(header, slot), out.bytes.size());
    // Orders the copy before the second look at seq. ThreadSanitizer does not
    // model fences (GCC warns of it); the writer is another process anyway.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wtsan"
    std::atomic_thread_fence(std::memory_order_acquire);
#pragma GCC diagnostic pop
    // A seq of 8 before and 10 after means the slot was rewritten during the copy. out.bytes then
    // holds the dropped copy, while out's other fields keep their old values.
    if (seq.load(std::memory_order_relaxed) != before) return ReadOutcome::torn;
    out.slot = slot;
    out.width = w;
    out.height = h;
    out.seq = before;
    return ReadOutcome::frame;
}

}  // namespace vantorel::testing
