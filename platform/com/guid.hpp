// GUID and its aliases, with comparison and the text forms
// "{F87BC1A7-82EC-4DCF-B475-3F183A2F2F83}" (Windows' own, upper case) and the
// lower-case form used in registry keys and source identifiers.
#pragma once

#include "platform/com/hresult.hpp"
#include "platform/com/types.hpp"

#include <optional>
#include <string>
#include <string_view>

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};

using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using LPCLSID = CLSID*;

constexpr bool operator==(const GUID& a, const GUID& b) noexcept {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i) {
        if (a.Data4[i] != b.Data4[i]) return false;
    }
    return true;
}

constexpr bool IsEqualGUID(REFGUID a, REFGUID b) noexcept { return a == b; }
constexpr bool IsEqualIID(REFIID a, REFIID b) noexcept { return a == b; }
constexpr bool IsEqualCLSID(REFCLSID a, REFCLSID b) noexcept { return a == b; }

inline constexpr GUID GUID_NULL{};

// Writes the braced upper-case text with its terminating NUL; returns the
// number of characters written including the NUL, or 0 when cchMax is too small.
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
// Reads a braced GUID text; CO_E_CLASSSTRING when it is not one.
HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);

namespace vantorel::com {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
std::string to_string(const GUID& guid);
// The same in lower case.
std::string to_lower_string(const GUID& guid);
// Reads the braced form, either case; nothing for any other text.
std::optional<GUID> parse_guid(std::string_view text);
std::optional<GUID> parse_guid(std::wstring_view text);

}  // namespace vantorel::com
