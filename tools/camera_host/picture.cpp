/*
 * Saves camera samples as new files, either as the raw bytes or as a PNG whose pixels are first
 * converted to RGB. Both savers create the file exclusively, write it and flush it before they
 * report success. If writing fails, they hand the file to discard, which closes and removes it, so
 * no partial picture is left under a sample's name unless the removal fails too.
 */
#include "tools/camera_host/picture.hpp"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

namespace vantorel::camera_host {
namespace {

struct FileClose {
    // The result of fclose is dropped here, which is why the savers flush first and check that.
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileClose>;

Result<File> create_file(const std::filesystem::path& path) {
    // "x": fails when the file exists, so nothing is overwritten.
    File file(std::fopen(path.c_str(), "wbx"));
    if (!file) return Error::from_last_errno().context("creating " + path.string());
    return file;
}

// A file this program made and could not finish goes again.
void discard(const std::filesystem::path& path, File file) {
    // Closed before its name is removed.
    file.reset();
    // With an error code, remove does not throw, and the caller's first error stays the one
    // reported.
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

std::uint8_t clamp(int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); }

}  // namespace

std::vector<std::uint8_t> nv12_to_rgb(std::span<const std::uint8_t> nv12, std::uint32_t width, std::uint32_t height) {
    const std::size_t w = width, h = height;
    std::vector<std::uint8_t> rgb(w * h * 3);
    // A short buffer gives a black picture of full size, not an error. A 4x4 picture needs 16 + 2
    // * 4 = 24 bytes.
    if (nv12.size() < w * h + (h / 2) * w) return rgb;
    const std::uint8_t* chroma = nv12.data() + w * h;
    for (std::size_t y = 0; y < h; ++y) {
        // Odd last rows and columns take the nearest chroma pair there is.
        const std::size_t j = std::min(y / 2, h / 2 == 0 ? 0 : h / 2 - 1);
        for (std::size_t x = 0; x < w; ++x) {
            // One chroma pair serves two columns. At width 5, column 4 would ask for pair 2 and is
            // held at pair 1.
            const std::size_t i = std::min(x / 2, w / 2 == 0 ? 0 : w / 2 - 1);
            // The factors are scaled by 256; adding 128 before the shift rounds. Luma 235 without
            // colour gives 298 * 219 + 128 = 65390, and >> 8 makes 255.
            const int c = 298 * (nv12[y * w + x] - 16);
            // A picture one pixel wide or high has no chroma pair and comes out grey.
            const bool has_chroma = h >= 2 && w >= 2;
            const int d = has_chroma ? chroma[j * w + 2 * i] - 128 : 0;
            const int e = has_chroma ? chroma[j * w + 2 * i + 1] - 128 : 0;
            std::uint8_t* out = rgb.data() + (y * w + x) * 3;
            out[0] = clamp((c + 409 * e + 128) >> 8);
            out[1] = clamp((c - 100 * d - 208 * e + 128) >> 8);
            // Sums can leave the byte range: luma 81 with chroma 90 and 240 gives -110 here, -1
            // after the shift, and clamp makes it 0.
            out[2] = clamp((c + 516 * d + 128) >> 8);
        }
    }
    return rgb;
}

Status save_nv12(const std::filesystem::path& path, std::span<const std::uint8_t> nv12) {
    auto file = create_file(path);
    if (!file) return std::move(file).error();
    // fwrite may just fill a buffer; the flush brings out errors such as a full disk while they
    // can still be reported.
    if (std::fwrite(nv12.data(), 1, nv12.size(), file->get()) != nv12.size() || std::fflush(file->get()) != 0) {
        // Taken before discard, whose own calls may change errno.
        Error error = Error::from_last_errno().context("writing " + path.string());
        discard(path, std::move(*file));
        return error;
    }
    return {};
}

Status save_png(const std::filesystem::path& path, std::span<const std::uint8_t> nv12, std::uint32_t width,
                std::uint32_t height) {
    const auto rgb = nv12_to_rgb(nv12, width, height);
    auto file = create_file(path);
    if (!file) return std::move(file).error();
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGB;
    // The zeros and the null mean no conversion to 8 bits, tightly packed rows and no colour map.
    if (!png_image_write_to_stdio(&image, file->get(), 0, rgb.data(), 0, nullptr)) {
        Error error("writing " + path.string() + " failed: " + image.message);
        png_image_free(&image);
        discard(path, std::move(*file));
        return error;
    }
    if (std::fflush(file->get()) != 0) {
        Error error = Error::from_last_errno().context("writing " + path.string());
        discard(path, std::move(*file));
        return error;
    }
    return {};
}

}  // namespace vantorel::camera_host
