// Starting and stopping the media platform, and its clock.
#pragma once

#include "platform/com/hresult.hpp"

using MFTIME = LONGLONG;

inline constexpr ULONG MF_SDK_VERSION = 0x0002;
inline constexpr ULONG MF_API_VERSION = 0x0070;
inline constexpr ULONG MF_VERSION = (MF_SDK_VERSION << 16) | MF_API_VERSION;

inline constexpr DWORD MFSTARTUP_NOSOCKET = 0x1;
inline constexpr DWORD MFSTARTUP_LITE = MFSTARTUP_NOSOCKET;
inline constexpr DWORD MFSTARTUP_FULL = 0;

// Counts starts; each MFStartup wants one MFShutdown. MF_E_BAD_STARTUP_VERSION
// for a version this layer does not provide.
HRESULT MFStartup(ULONG Version, DWORD dwFlags = MFSTARTUP_FULL);
HRESULT MFShutdown();

// The monotonic clock in 100-nanosecond units.
MFTIME MFGetSystemTime();

namespace vantorel::mf {
// Whether MFStartup has been called more often than MFShutdown.
bool started() noexcept;
}  // namespace vantorel::mf
