/*
 * Turns one YUY2 frame into a JPEG on disk. Checks, colour conversion and encoding all run in
 * memory before a file name is claimed, so only the write and close steps have a file to clean up.
 */
#include "receiver/capture/snapshot.hpp"

#include "receiver/capture/files.hpp"
#include "receiver/media/effects.hpp"
#include "receiver/pictures/pictures.hpp"

#include <unistd.h>

#include <cerrno>

namespace vantorel::capture {

Result<std::filesystem::path> save_snapshot_file(const std::filesystem::path& folder, const SnapshotFrame& frame) {
    // JPEG stores each side in 16 bits, hence 65535; the bound also keeps the casts to uint32_t
    // below lossless.
    if (frame.width < 1 || frame.height < 1 || frame.width > 65535 || frame.height > 65535) {
        return Error("a snapshot of " + std::to_string(frame.width) + "x" + std::to_string(frame.height) +
                     " pixels cannot be written");
    }
    // A short frame would come out partly black; it is refused instead.
    if (frame.data.size() < frame.width * frame.height * 2) return Error("the snapshot frame is incomplete");
    if (auto made = create_folder(folder); !made) return std::move(made).error();

    const auto w = static_cast<uint32_t>(frame.width);
    const auto h = static_cast<uint32_t>(frame.height);
    const std::vector<uint8_t> rgba = effects::yuy2_to_rgba(frame.data, w, h);
    std::vector<uint8_t> rgb(size_t{w} * h * 3);
    // Drops each pixel's fourth byte: a 2x1 frame's 8 RGBA bytes become 6 RGB bytes.
    for (size_t i = 0, o = 0; i + 3 < rgba.size(); i += 4, o += 3) {
        rgb[o] = rgba[i];
        rgb[o + 1] = rgba[i + 1];
        rgb[o + 2] = rgba[i + 2];
    }
    auto jpeg = pictures::encode_jpeg(rgb, w, h, kSnapshotQuality);
    if (!jpeg) return std::move(jpeg).error();

    auto claimed = claim_file(folder, "jpg");
    if (!claimed) return std::move(claimed).error();
    const std::filesystem::path path = claimed->path();
    Status written = write_all(claimed->fd(), *jpeg);
    // Some write errors surface only at close, so its result counts too; after a failed write it
    // is skipped, keeping the first error.
    if (written && !claimed->fd().close()) written = Error::from_last_errno();
    if (!written) {
        // Only our own file: the name was created by this claim.
        std::error_code ec;
        // The error_code overload doesn't throw when removal fails, so the write error still
        // reaches the caller.
        std::filesystem::remove(path, ec);
        return std::move(written).error().context("writing " + path.string());
    }
    return path;
}

}  // namespace vantorel::capture
