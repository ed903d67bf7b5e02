// The program's logo, drawn at start: an amber camera lens on a dark
// square. One picture serves the window icon, the "logo" texture and the
// tray icon.
#pragma once

#include <cstdint>
#include <vector>

namespace vantorel::logo {

inline constexpr uint32_t kSize = 400;

// side x side RGBA pixels, opaque everywhere.
std::vector<uint8_t> rgba(uint32_t side = kSize);

}  // namespace vantorel::logo
