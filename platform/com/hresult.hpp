// HRESULT, the Win32 error codes our layers report, and the text form used in
// messages: "description (0x80040154)", or the code alone when there is no
// description for it.
#pragma once

#include "platform/com/types.hpp"

#include <string>

using HRESULT = std::int32_t;
using LSTATUS = LONG;

// The top bit marks failure, which makes the signed value negative. Success therefore covers
// S_FALSE and other positive codes too, so comparing with S_OK is a stricter test than this one.
constexpr bool SUCCEEDED(HRESULT hr) noexcept { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) noexcept { return hr < 0; }

namespace vantorel::com {
// Reinterprets the 32 bits as signed, because a literal such as 0x80004005 does not fit a positive
// HRESULT.
constexpr HRESULT hresult(std::uint32_t bits) noexcept { return static_cast<HRESULT>(bits); }
}  // namespace vantorel::com

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = vantorel::com::hresult(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = vantorel::com::hresult(0x80004002);
inline constexpr HRESULT E_POINTER = vantorel::com::hresult(0x80004003);
inline constexpr HRESULT E_ABORT = vantorel::com::hresult(0x80004004);
inline constexpr HRESULT E_FAIL = vantorel::com::hresult(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = vantorel::com::hresult(0x8000FFFF);
inline constexpr HRESULT E_ACCESSDENIED = vantorel::com::hresult(0x80070005);
inline constexpr HRESULT E_HANDLE = vantorel::com::hresult(0x80070006);
// Carries Win32 code 14, not the 8 of ERROR_NOT_ENOUGH_MEMORY, so converting that error gives
// 0x80070008 and does not compare equal to this.
inline constexpr HRESULT E_OUTOFMEMORY = vantorel::com::hresult(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = vantorel::com::hresult(0x80070057);
// The same value as HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER), since 122 is 0x7A.
inline constexpr HRESULT E_NOT_SUFFICIENT_BUFFER = vantorel::com::hresult(0x8007007A);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = vantorel::com::hresult(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = vantorel::com::hresult(0x80040111);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = vantorel::com::hresult(0x80040154);
inline constexpr HRESULT CO_E_CLASSSTRING = vantorel::com::hresult(0x800401F3);
inline constexpr HRESULT DISP_E_BADVARTYPE = vantorel::com::hresult(0x80020008);
inline constexpr HRESULT STG_E_READFAULT = vantorel::com::hresult(0x8003001E);

// Win32 error codes.
inline constexpr LONG ERROR_SUCCESS = 0;
inline constexpr LONG ERROR_FILE_NOT_FOUND = 2;
inline constexpr LONG ERROR_PATH_NOT_FOUND = 3;
inline constexpr LONG ERROR_ACCESS_DENIED = 5;
inline constexpr LONG ERROR_INVALID_HANDLE = 6;
inline constexpr LONG ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr LONG ERROR_INVALID_DATA = 13;
inline constexpr LONG ERROR_WRITE_FAULT = 29;
inline constexpr LONG ERROR_READ_FAULT = 30;
inline constexpr LONG ERROR_INVALID_PARAMETER = 87;
inline constexpr LONG ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr LONG ERROR_ALREADY_EXISTS = 183;
inline constexpr LONG ERROR_MORE_DATA = 234;
inline constexpr LONG ERROR_NO_MORE_ITEMS = 259;
inline constexpr LONG ERROR_BADKEY = 1010;
inline constexpr LONG ERROR_CANTREAD = 1012;
inline constexpr LONG ERROR_CANTWRITE = 1013;
inline constexpr LONG ERROR_SET_NOT_FOUND = 1170;
inline constexpr LONG ERROR_UNSUPPORTED_TYPE = 1630;

// Puts the low 16 bits of a Win32 code under the failure prefix 0x8007: ERROR_ACCESS_DENIED (5)
// becomes 0x80070005, equal to E_ACCESSDENIED, and ERROR_BADKEY (1010, 0x3F2) becomes 0x800703F2.
constexpr HRESULT HRESULT_FROM_WIN32(LONG error) noexcept {
    // Zero stays S_OK, and a negative value is taken to be an HRESULT already and passes
    // unchanged, so converting twice does no harm. A positive HRESULT such as S_FALSE would be
    // turned into a failure.
    return error <= 0 ? static_cast<HRESULT>(error)
                      : static_cast<HRESULT>((static_cast<std::uint32_t>(error) & 0xFFFFu) | 0x80070000u);
}

namespace vantorel::com {

// "0x" and eight upper-case hexadecimal digits.
std::string hresult_code(HRESULT hr);
// The description of a known code, or an empty text.
std::string hresult_description(HRESULT hr);
// "description (0xXXXXXXXX)", or "0xXXXXXXXX" for a code without description.
std::string hresult_text(HRESULT hr);

}  // namespace vantorel::com
