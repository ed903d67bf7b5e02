/*
 * Converts GUIDs to and from their braced 38-character text. One formatter serves both letter
 * cases, and one parser template serves narrow and wide text, so the two widths accept exactly the
 * same forms. The Windows-style functions at the end are thin layers over these that add null
 * checks, the caller's buffer size and HRESULT results.
 */
#include "platform/com/guid.hpp"

#include <cstdio>

namespace vantorel::com {
namespace {

std::string format(const GUID& g, bool upper) {
    // The text is 38 characters plus a NUL, 39 in all, so it fits without being cut.
    char buf[40];
    std::snprintf(buf, sizeof buf,
                  upper ? "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}"
                        : "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                  static_cast<unsigned>(g.Data1), static_cast<unsigned>(g.Data2),
                  static_cast<unsigned>(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                  g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

int hex_value(wchar_t c) {
    if (c >= L'0' && c <= L'9') return static_cast<int>(c - L'0');
    if (c >= L'a' && c <= L'f') return static_cast<int>(c - L'a' + 10);
    if (c >= L'A' && c <= L'F') return static_cast<int>(c - L'A' + 10);
    // Any other character, a dash included, gives -1, which the parser takes as a refusal.
    return -1;
}

template <class Char>
std::optional<GUID> parse(std::basic_string_view<Char> text) {
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    if (text.size() != 38 || text.front() != '{' || text.back() != '}') return std::nullopt;
    std::uint8_t bytes[16];
    size_t n = 0;
    // Digits are read in pairs, the extra ++i below stepping over the second. The groups hold 8,
    // 4, 4, 4 and 12 digits, all even, so a pair starts at 35 at the latest and exactly 16 bytes
    // are filled.
    for (size_t i = 1; i < 37; ++i) {
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (text[i] != '-') return std::nullopt;
            continue;
        }
        int hi = hex_value(static_cast<wchar_t>(text[i]));
        int lo = hex_value(static_cast<wchar_t>(text[i + 1]));
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes[n++] = static_cast<std::uint8_t>(hi * 16 + lo);
        ++i;
    }
    GUID g{};
    // The text shows the three numeric fields most significant byte first, so "F87BC1A7" gives
    // bytes F8 7B C1 A7 and Data1 0xF87BC1A7 on any byte order.
    g.Data1 = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
              (std::uint32_t{bytes[2]} << 8) | bytes[3];
    g.Data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
    g.Data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i) g.Data4[i] = bytes[8 + i];
    return g;
}

}  // namespace

std::string to_string(const GUID& guid) { return format(guid, true); }
std::string to_lower_string(const GUID& guid) { return format(guid, false); }
std::optional<GUID> parse_guid(std::string_view text) { return parse(text); }
std::optional<GUID> parse_guid(std::wstring_view text) { return parse(text); }

}  // namespace vantorel::com

int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
    const std::string text = vantorel::com::to_string(rguid);
    // 38 characters and the NUL make 39, the smallest cchMax that succeeds; below it nothing is
    // written.
    const int needed = static_cast<int>(text.size()) + 1;
    if (!lpsz || cchMax < needed) return 0;
    for (size_t i = 0; i < text.size(); ++i) lpsz[i] = static_cast<wchar_t>(text[i]);
    lpsz[text.size()] = L'\0';
    return needed;
}

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
    if (!lpsz || !pclsid) return E_INVALIDARG;
    auto parsed = vantorel::com::parse_guid(std::wstring_view(lpsz));
    if (!parsed) return CO_E_CLASSSTRING;
    *pclsid = *parsed;
    return S_OK;
}
