// Wide text to UTF-8 and back for the registry's files. Internal to the
// platform layers.
#pragma once

#include <string>
#include <string_view>

namespace vantorel::registry::impl {

// Code points that are not Unicode scalar values become U+FFFD.
std::string to_utf8(std::wstring_view text);
// Invalid UTF-8 sequences become U+FFFD.
std::wstring from_utf8(std::string_view text);

}  // namespace vantorel::registry::impl
