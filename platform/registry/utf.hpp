// Wide text to UTF-8 and back, as the registry stores it: the registry
// layer, the virtual-camera store and the camera library share it.
#pragma once

#include <string>
#include <string_view>

namespace vantorel::registry {

// Code points that are not Unicode scalar values become U+FFFD.
std::string to_utf8(std::wstring_view text);
// Invalid UTF-8 sequences become U+FFFD.
std::wstring from_utf8(std::string_view text);

}  // namespace vantorel::registry
