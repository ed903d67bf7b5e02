// Media Foundation's HRESULT codes that our layer and its callers use.
#pragma once

#include "platform/com/hresult.hpp"

// The top bit marks failure, so FAILED() holds for the codes in this list. The value exceeds
// 0x7FFFFFFF, the largest positive signed 32-bit number, which is why it goes through hresult()
// instead of initialising the signed HRESULT directly. The low 16 bits are the code proper: 0x36B0
// is 14000.
inline constexpr HRESULT MF_E_PLATFORM_NOT_INITIALIZED = vantorel::com::hresult(0xC00D36B0);
inline constexpr HRESULT MF_E_BUFFERTOOSMALL = vantorel::com::hresult(0xC00D36B1);
inline constexpr HRESULT MF_E_INVALIDREQUEST = vantorel::com::hresult(0xC00D36B2);
inline constexpr HRESULT MF_E_INVALIDMEDIATYPE = vantorel::com::hresult(0xC00D36B4);
inline constexpr HRESULT MF_E_NOT_INITIALIZED = vantorel::com::hresult(0xC00D36B6);
inline constexpr HRESULT MF_E_NO_MORE_TYPES = vantorel::com::hresult(0xC00D36B9);
inline constexpr HRESULT MF_E_UNSUPPORTED_SERVICE = vantorel::com::hresult(0xC00D36BA);
inline constexpr HRESULT MF_E_INVALIDTYPE = vantorel::com::hresult(0xC00D36BD);
inline constexpr HRESULT MF_E_NO_SAMPLE_TIMESTAMP = vantorel::com::hresult(0xC00D36C8);
inline constexpr HRESULT MF_E_NO_SAMPLE_DURATION = vantorel::com::hresult(0xC00D36C9);
inline constexpr HRESULT MF_E_NOT_FOUND = vantorel::com::hresult(0xC00D36D5);
inline constexpr HRESULT MF_E_MULTIPLE_SUBSCRIBERS = vantorel::com::hresult(0xC00D36DA);
inline constexpr HRESULT MF_E_BAD_STARTUP_VERSION = vantorel::com::hresult(0xC00D36E3);
inline constexpr HRESULT MF_E_ATTRIBUTENOTFOUND = vantorel::com::hresult(0xC00D36E6);
// The codes from here to MF_E_SHUTDOWN belong to a second number range: 0x3E80 is 16000, where the
// block above starts at 14000.
inline constexpr HRESULT MF_E_NO_EVENTS_AVAILABLE = vantorel::com::hresult(0xC00D3E80);
inline constexpr HRESULT MF_E_INVALID_STATE_TRANSITION = vantorel::com::hresult(0xC00D3E82);
inline constexpr HRESULT MF_E_SHUTDOWN = vantorel::com::hresult(0xC00D3E85);
inline constexpr HRESULT MF_E_SAMPLEALLOCATOR_EMPTY = vantorel::com::hresult(0xC00D4A3E);
