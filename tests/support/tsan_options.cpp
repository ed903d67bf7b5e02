// ThreadSanitizer settings of the test program, so that a plain
// TSAN_OPTIONS=halt_on_error=1 run works: GStreamer and GLib are not
// instrumented, so their own intercepted calls are left out and the
// suppressions in tests/support/tsan.supp apply (that file says why).
#if defined(__SANITIZE_THREAD__)

#include <cstdlib>

extern "C" const char* __tsan_default_options() {
    return "ignore_noninstrumented_modules=1 suppressions=" VANTOREL_SOURCE_DIR "/tests/support/tsan.supp";
}

namespace {

// GLib's slice allocator recycles memory without free and malloc, so
// ThreadSanitizer would take two buffers that share an address for one.
// Too late for this process's own GLib, which read it when it loaded, but
// the isolated reruns of the tests and other child processes inherit it.
const int slice_setting = ::setenv("G_SLICE", "always-malloc", 0);

}  // namespace

#endif
