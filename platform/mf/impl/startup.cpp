/*
 * Counts MFStartup calls, less those undone by MFShutdown, so that started can tell whether the
 * platform is in use, and reads the monotonic clock.
 */
#include "platform/mf/startup.hpp"

#include "platform/mf/mferror.hpp"

#include <atomic>
#include <ctime>

namespace {
std::atomic<int> g_starts{0};
}

HRESULT MFStartup(ULONG Version, DWORD dwFlags) {
    if ((Version >> 16) != MF_SDK_VERSION || (Version & 0xFFFF) > MF_API_VERSION) return MF_E_BAD_STARTUP_VERSION;
    if (dwFlags != MFSTARTUP_FULL && dwFlags != MFSTARTUP_LITE) return E_INVALIDARG;
    g_starts.fetch_add(1);
    return S_OK;
}

HRESULT MFShutdown() {
    int n = g_starts.load();
    // Stops at 0, so surplus shutdowns do nothing; a failed exchange reloads n.
    while (n > 0 && !g_starts.compare_exchange_weak(n, n - 1)) {
    }
    return S_OK;
}

MFTIME MFGetSystemTime() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // In units of 100 ns: 2 s and 500 ns give 20,000,005.
    return static_cast<MFTIME>(ts.tv_sec) * 10'000'000 + ts.tv_nsec / 100;
}

namespace vantorel::mf {
bool started() noexcept { return g_starts.load() > 0; }
}  // namespace vantorel::mf
