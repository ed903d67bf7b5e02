// Writing a snapshot: the processed frame the engine handed over becomes a
// JPEG file in the pictures folder, under a new dated name.
#pragma once

#include "core/result.hpp"
#include "receiver/media/frame_slots.hpp"

#include <filesystem>

namespace vantorel::capture {

// Quality of snapshot JPEGs.
inline constexpr int kSnapshotQuality = 92;

// Encodes the frame in memory, claims a new "Vantorel <date>.jpg" (or
// " (n)") in the folder (made when missing) and writes it through the
// descriptor that claimed it. The path is given only once the data is
// written and the file closed without error; on any failure after the
// claim the partial file is removed. A frame shorter than its size is
// refused before anything is created.
Result<std::filesystem::path> save_snapshot_file(const std::filesystem::path& folder, const SnapshotFrame& frame);

}  // namespace vantorel::capture
