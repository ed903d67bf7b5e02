// Saving the samples a camera delivers, for a person to look at: the raw
// NV12 bytes, or a PNG picture.
#pragma once

#include "core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace vantorel::camera_host {

// NV12 (rows of `width` bytes, chroma right after luma) to packed RGB,
// BT.601 limited range.
std::vector<std::uint8_t> nv12_to_rgb(std::span<const std::uint8_t> nv12, std::uint32_t width, std::uint32_t height);

// Writes a new file; an existing file is never overwritten.
Status save_nv12(const std::filesystem::path& path, std::span<const std::uint8_t> nv12);
Status save_png(const std::filesystem::path& path, std::span<const std::uint8_t> nv12, std::uint32_t width,
                std::uint32_t height);

}  // namespace vantorel::camera_host
