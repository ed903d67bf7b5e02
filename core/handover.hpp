// Marks memory handed from one thread to another through a channel the
// thread checker cannot see. GStreamer passes frames between its streaming
// threads and returns them to buffer pools with atomic reference counts
// inside uninstrumented libraries, so when our code writes a pooled frame on
// one thread and reads it on another, ThreadSanitizer sees no order between
// the two. A thread that is done with such memory calls `handed_over`; the
// next thread calls `taken_over` before it touches the memory. Outside
// ThreadSanitizer builds both are nothing.
#pragma once

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace vantorel::handover {

inline void taken_over([[maybe_unused]] const void* memory) noexcept {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<void*>(memory));
#endif
}

inline void handed_over([[maybe_unused]] const void* memory) noexcept {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(const_cast<void*>(memory));
#endif
}

}  // namespace vantorel::handover
