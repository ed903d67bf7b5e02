// Copying and scaling NV12 pictures between the section's packed frames and
// the samples' pitched buffers.
#pragma once

#include <cstdint>

namespace vantorel::wincam::shared {

// Bytes of a packed source picture that copy_nv12 reads when it copies
// sw × sh into dw × dh.
std::uint64_t source_bytes_read(std::uint64_t sw, std::uint64_t sh, std::uint64_t dw, std::uint64_t dh) noexcept;

// Bytes from the destination's start that copy_nv12 writes for a dw × dh
// picture with rows `pitch` apart.
std::uint64_t destination_bytes_written(std::uint64_t dw, std::uint64_t dh, std::uint64_t pitch) noexcept;

// Copies the packed NV12 picture src (sw × sh, rows of sw bytes, chroma right
// after luma) into dst (dw × dh, luma row y at y × pitch, chroma row j at
// dh × pitch + j × pitch), scaling by nearest neighbour when the sizes
// differ. Bytes of a row beyond the width are never written. The lengths
// must cover what is read and written and the pitch the width: a caller that
// breaks this is a programming error, and the process ends before any byte
// outside the buffers is touched.
void copy_nv12(const std::uint8_t* src, std::uint64_t src_len, std::uint64_t sw, std::uint64_t sh, std::uint8_t* dst,
               std::uint64_t dst_len, std::uint64_t dw, std::uint64_t dh, std::uint64_t pitch) noexcept;

}  // namespace vantorel::wincam::shared
