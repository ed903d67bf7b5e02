/*
 * Encodes RGB pixels as JPEG, decodes JPEG and PNG to RGBA, and makes thumbnails of picture files.
 * A thumbnail takes a decoding place, reads the file up to a size limit, works out the fitted
 * size, decodes, and averages the pixels down or up to that size. The decoders check the size in
 * the header before they allocate pixels, and give nothing for input they refuse or can't decode.
 * The only state shared between calls is the count of decodes in progress, guarded by a mutex.
 */
#include "receiver/pictures/pictures.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// libjpeg's header needs FILE and size_t declared first.
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vantorel::pictures {
namespace {

// libjpeg reports errors by calling error_exit, which must not return. A C++
// exception through the C library is not safe, so it jumps back to the
// encoder with the message; nothing with a destructor lives in between.
struct JpegErrors {
    // Must stay the first member: jpeg_error_exit gets a pointer to this part and casts it to the
    // whole struct.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void jpeg_error_exit(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    // Lands in the setjmp of encode_c, which then returns 1. That call must still be active, so
    // the struct lives in the same stack frame.
    std::longjmp(errors->jump, 1);
}

// Replaces libjpeg's default handler, which prints its messages to stderr.
void jpeg_quiet(j_common_ptr) {}

// The encoder proper, in C style for setjmp. On success *out holds a buffer
// from malloc (the caller frees it) and 0 is returned.
int encode_c(const uint8_t* rgb, uint32_t width, uint32_t height, int quality, unsigned char** out,
             unsigned long* out_size, char* message) {
    jpeg_compress_struct cinfo;
    JpegErrors errors;
    cinfo.err = jpeg_std_error(&errors.mgr);
    errors.mgr.error_exit = jpeg_error_exit;
    errors.mgr.output_message = jpeg_quiet;
    // Keeps the message a valid empty string until an error fills it in.
    errors.message[0] = '\0';
    *out = nullptr;
    *out_size = 0;
    // Gives 0 when first passed and 1 after an error. It has to come before the first libjpeg call
    // that can fail, because error_exit jumps here.
    if (setjmp(errors.jump)) {
        std::memcpy(message, errors.message, JMSG_LENGTH_MAX);
        jpeg_destroy_compress(&cinfo);
        std::free(*out);
        *out = nullptr;
        return -1;
    }
    jpeg_create_compress(&cinfo);
    // With a null *out libjpeg allocates the output itself and enlarges it as needed; the final
    // pointer and size are set by jpeg_finish_compress.
    jpeg_mem_dest(&cinfo, out, out_size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // Needs in_color_space already set, and overwrites the other settings, so every choice below
    // has to follow it.
    jpeg_set_defaults(&cinfo);
    // TRUE keeps the quantization values within 1 to 255, as baseline JPEG requires, even at very
    // low quality.
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.write_JFIF_header = TRUE;
    cinfo.JFIF_major_version = 1;
    cinfo.JFIF_minor_version = 2;
    // Unit 0 makes the two densities a plain ratio: 1 to 1, square pixels with no claim about dots
    // per inch.
    cinfo.density_unit = 0;
    cinfo.X_density = 1;
    cinfo.Y_density = 1;
    cinfo.optimize_coding = FALSE;
    // One sample per pixel for every component (4:4:4). The defaults would halve the colour
    // resolution both ways, which blurs coloured edges and text.
    for (int i = 0; i < cinfo.num_components; ++i) {
        cinfo.comp_info[i].h_samp_factor = 1;
        cinfo.comp_info[i].v_samp_factor = 1;
    }
    jpeg_start_compress(&cinfo, TRUE);
    const size_t stride = size_t{width} * 3;
    while (cinfo.next_scanline < cinfo.image_height) {
        // The API takes a non-const row, but the compressor only reads it. next_scanline is
        // advanced by jpeg_write_scanlines, which is what ends the loop.
        JSAMPROW row = const_cast<JSAMPROW>(rgb + size_t{cinfo.next_scanline} * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    // Flushes the last data and stores the final buffer in *out, so it must run before the
    // destroy. The destroy leaves that buffer to the caller.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return 0;
}

struct TjFree {
    void operator()(void* handle) const { tjDestroy(handle); }
};

// The sides are checked before the product, and in 64 bits, so a huge size can't wrap round to a
// small pixel count.
bool size_allowed(uint64_t width, uint64_t height) {
    return width >= 1 && height >= 1 && width <= kMaxSide && height <= kMaxSide && width * height <= kMaxPixels;
}

// Whether the JPEG's frame is progressive, from its start-of-frame marker;
// nothing when no frame header is found before the scan data.
std::optional<bool> jpeg_progressive(std::span<const uint8_t> bytes) {
    if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return std::nullopt;
    size_t i = 2;
    // Each step needs four bytes: the marker's two and the two of its segment length.
    while (i + 4 <= bytes.size()) {
        if (bytes[i] != 0xFF) return std::nullopt;
        const uint8_t marker = bytes[i + 1];
        if (marker == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        // SOF0..SOF15 except DHT (C4), JPG (C8) and DAC (CC).
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            // SOF2, SOF6, SOF10 and SOF14 are the progressive kinds; the other frame markers are
            // sequential or lossless.
            return marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
        }
        if (marker == 0xDA || marker == 0xD9) return std::nullopt;  // scan or end before any frame
        // The length counts its own two bytes but not the marker. A segment at 2 with length bytes
        // 00 10 (16) is followed by the next marker at 2 + 2 + 16 = 20.
        i += 2 + ((size_t{bytes[i + 2]} << 8) | bytes[i + 3]);
    }
    return std::nullopt;
}

// Holds one of the kMaxDecodesAtOnce places while a picture is decoded.
class DecodeTurn {
public:
    // Blocks until a place is free. The count is shared by all threads of the process, so a thread
    // should not take a second place while it holds one.
    DecodeTurn() {
        std::unique_lock lock(mutex_);
        free_.wait(lock, [] { return running_ < kMaxDecodesAtOnce; });
        ++running_;
    }
    ~DecodeTurn() {
        {
            std::lock_guard lock(mutex_);
            --running_;
        }
        // One place was freed, so one waiter is enough. Notifying after the unlock lets it take
        // the mutex straight away.
        free_.notify_one();
    }
    DecodeTurn(const DecodeTurn&) = delete;
    DecodeTurn& operator=(const DecodeTurn&) = delete;

private:
    static inline std::mutex mutex_;
    static inline std::condition_variable free_;
    static inline int running_ = 0;
};

// The text after the last dot, in lower case: "Photo.JPG" gives "jpg", "a.tar.gz" gives "gz".
// Names with no dot, with only a leading dot (".png") or ending in one give an empty string. Only
// ASCII letters change, so the locale has no effect.
std::string lower_extension(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    const size_t dot = name.rfind('.');
    if (name == ".." || dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
    std::string ext = name.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return ext;
}

}  // namespace

Result<std::vector<uint8_t>> encode_jpeg(std::span<const uint8_t> rgb, uint32_t width, uint32_t height,
                                         int quality) {
    if (width < 1 || height < 1 || width > 65535 || height > 65535) {
        return Error("a JPEG picture is 1 to 65535 pixels a side, not " + std::to_string(width) + "x" +
                     std::to_string(height));
    }
    // Worked out in 64 bits, since 65535 x 65535 x 3 doesn't fit in 32. Extra bytes after the last
    // row are accepted and ignored.
    if (rgb.size() < uint64_t{width} * height * 3) return Error("the picture is shorter than its size");
    unsigned char* out = nullptr;
    unsigned long out_size = 0;
    char message[JMSG_LENGTH_MAX] = {};
    if (encode_c(rgb.data(), width, height, quality, &out, &out_size, message) != 0) {
        return Error(std::string("encoding the JPEG: ") + message);
    }
    // Takes over the malloc buffer before the copy, so it is freed even if allocating the vector
    // throws.
    std::unique_ptr<unsigned char, decltype(&std::free)> owned(out, &std::free);
    return std::vector<uint8_t>(out, out + out_size);
}

// The wanted size is a lower bound, not the result's size: the picture comes out at one of the
// library's scales, or at full size when both values are 0. A file smaller than the wanted size is
// decoded as it is, not enlarged.
std::optional<Image> decode_jpeg(std::span<const uint8_t> bytes, uint32_t at_least_width, uint32_t at_least_height) {
    if (bytes.empty() || bytes.size() > kMaxFileBytes) return std::nullopt;
    std::unique_ptr<void, TjFree> tj(tjInitDecompress());
    if (!tj) return std::nullopt;
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    if (tjDecompressHeader3(tj.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), &width, &height,
                            &subsampling, &colourspace) != 0) {
        return std::nullopt;
    }
    if (width <= 0 || height <= 0 || !size_allowed(static_cast<uint64_t>(width), static_cast<uint64_t>(height))) {
        return std::nullopt;
    }
    const auto progressive = jpeg_progressive(bytes);
    if (!progressive) return std::nullopt;
    // A progressive picture needs the coefficients of the whole image in memory whatever the
    // output scale, so it has a pixel limit of its own.
    if (*progressive && uint64_t(width) * uint64_t(height) > kMaxWholeDecodePixels) return std::nullopt;
    // The smallest DCT scale whose picture still covers the wanted size.
    int count = 0;
    // For a 4000x3000 file and a wanted 320x240, 1/8 gives 500x375, which still covers it and is
    // the smallest, so it wins. For 600x450 that is too small and 1/4, 1000x750, is taken.
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    int scaled_w = width, scaled_h = height;
    const bool full_size = at_least_width == 0 && at_least_height == 0;
    for (int i = 0; factors && !full_size && i < count; ++i) {
        const int w = TJSCALED(width, factors[i]);
        const int h = TJSCALED(height, factors[i]);
        if (w < 1 || h < 1) continue;
        if (static_cast<uint32_t>(w) < at_least_width || static_cast<uint32_t>(h) < at_least_height) continue;
        if (factors[i].num > factors[i].denom) continue;  // never enlarge here
        // Compares areas, so the order of the library's list doesn't matter. Full size is the
        // starting value and stays if no smaller scale qualifies.
        if (uint64_t(w) * uint64_t(h) < uint64_t(scaled_w) * uint64_t(scaled_h)) {
            scaled_w = w;
            scaled_h = h;
        }
    }
    Image image;
    image.width = static_cast<uint32_t>(scaled_w);
    image.height = static_cast<uint32_t>(scaled_h);
    image.rgba.resize(size_t{image.width} * image.height * 4);
    // Stopping on warnings makes damaged or cut-off data fail instead of giving a partly decoded
    // picture, and the scan limit refuses progressive files with an excessive number of scans. The
    // 0 is the row pitch: rows are packed without padding.
    if (tjDecompress2(tj.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), image.rgba.data(), scaled_w,
                      0, scaled_h, TJPF_RGBA, TJFLAG_STOPONWARNING | TJFLAG_NOREALLOC | TJFLAG_LIMITSCANS) != 0) {
        return std::nullopt;
    }
    return image;
}

std::optional<Image> decode_png(std::span<const uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > kMaxFileBytes) return std::nullopt;
    png_image png;
    // libpng's simplified API requires a zeroed struct with the version set before reading begins.
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
        png_image_free(&png);
        return std::nullopt;
    }
    // The header alone gives the size: refused before the picture's memory
    // is allocated.
    if (!size_allowed(png.width, png.height) || uint64_t{png.width} * png.height > kMaxWholeDecodePixels) {
        png_image_free(&png);
        return std::nullopt;
    }
    // Set before the size is computed, because PNG_IMAGE_SIZE depends on it. libpng converts
    // whatever the file holds, such as palette, grey or 16-bit, to 8-bit RGBA.
    png.format = PNG_FORMAT_RGBA;
    Image image;
    image.width = png.width;
    image.height = png.height;
    image.rgba.resize(PNG_IMAGE_SIZE(png));
    // The first test makes sure the buffer is exactly four bytes per pixel, the layout resize_area
    // indexes. No background colour is given and rows are packed.
    if (image.rgba.size() != size_t{image.width} * image.height * 4 ||
        !png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr)) {
        png_image_free(&png);
        return std::nullopt;
    }
    png_image_free(&png);
    return image;
}

// Largest size of the same shape that fits a square box: 4000x3000 in 320 has f = min(0.08, 0.107)
// and gives 320x240. Smaller pictures grow: 100x50 gives 320x160. A side never rounds to zero, so
// 1000x1 in 100 gives 100x1.
std::pair<uint32_t, uint32_t> fit_box(uint32_t width, uint32_t height, uint32_t box) {
    if (width == 0 || height == 0) return {0, 0};
    const double f = std::min(double(box) / width, double(box) / height);
    const auto side = [](double v) { return static_cast<uint32_t>(std::max(1.0, std::round(v))); };
    return {side(width * f), side(height * f)};
}

Image resize_area(const Image& source, uint32_t width, uint32_t height) {
    Image out;
    out.width = width;
    out.height = height;
    out.rgba.assign(size_t{width} * height * 4, 0);
    // An empty size, or a source with too few bytes for its size, gives a fully transparent
    // picture of the requested size instead of reading out of range.
    if (width == 0 || height == 0 || source.width == 0 || source.height == 0 ||
        source.rgba.size() < size_t{source.width} * source.height * 4) {
        return out;
    }
    // Each target pixel covers [x0, x1) x [y0, y1) of the source, in source
    // pixels; every source pixel adds with the part of it that is covered.
    const double sx = double(source.width) / width;
    // From 3 rows to 2, sy is 1.5: target row 0 takes all of source row 0 and half of row 1,
    // target row 1 the other half and all of row 2. Below 1 the picture is enlarged and source
    // pixels are reused.
    const double sy = double(source.height) / height;
    std::vector<double> acc(4);
    for (uint32_t ty = 0; ty < height; ++ty) {
        // The upper bound is clipped to the source height, since the multiplication may round
        // slightly past it.
        const double y0 = ty * sy, y1 = std::min<double>(source.height, (ty + 1) * sy);
        for (uint32_t tx = 0; tx < width; ++tx) {
            const double x0 = tx * sx, x1 = std::min<double>(source.width, (tx + 1) * sx);
            double r = 0, g = 0, b = 0, a = 0, area = 0;
            // The cast rounds down to the source row that contains y0; that row may count only in
            // part.
            for (uint32_t y = static_cast<uint32_t>(y0); y < source.height && double(y) < y1; ++y) {
                const double wy = std::min<double>(y + 1, y1) - std::max<double>(y, y0);
                if (wy <= 0) continue;
                for (uint32_t x = static_cast<uint32_t>(x0); x < source.width && double(x) < x1; ++x) {
                    const double wx = std::min<double>(x + 1, x1) - std::max<double>(x, x0);
                    if (wx <= 0) continue;
                    const double w = wx * wy;
                    const uint8_t* p = &source.rgba[(size_t{y} * source.width + x) * 4];
                    // Colours are weighted by alpha as well as area, so the hidden colour of
                    // transparent pixels doesn't bleed into edges. An opaque red pixel averaged
                    // with a transparent green one stays pure red, with alpha 255 / 2 rounded to
                    // 128.
                    const double pa = p[3] * w;
                    r += p[0] * pa;
                    g += p[1] * pa;
                    b += p[2] * pa;
                    a += pa;
                    area += w;
                }
            }
            uint8_t* q = &out.rgba[(size_t{ty} * width + tx) * 4];
            const auto byte = [](double v) { return static_cast<uint8_t>(std::clamp(std::round(v), 0.0, 255.0)); };
            // With no visible pixel there is no colour to divide out, so the zeros from the start
            // remain.
            if (a > 0) {
                q[0] = byte(r / a);
                q[1] = byte(g / a);
                q[2] = byte(b / a);
            }
            // Alpha is divided by the covered area, not by the weight used for the colours, so
            // transparent pixels do lower it.
            q[3] = area > 0 ? byte(a / area) : 0;
        }
    }
    return out;
}

Result<std::vector<uint8_t>> read_file(const std::filesystem::path& path, uint64_t max_bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return Error::from_last_errno().context("opening " + path.string());
    // Closes the descriptor on every return below. The error is built from errno before this runs,
    // so close can't change the reported cause.
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } guard{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Error::from_last_errno().context("reading " + path.string());
    if (!S_ISREG(st.st_mode)) return Error("not a regular file: " + path.string());
    if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > max_bytes) return Error("file too large: " + path.string());
    // The size is fixed here: a file that grows while being read is cut at this length, so
    // max_bytes still holds.
    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, std::min<size_t>(bytes.size() - done, 8192));
        // A signal arrived before any data; nothing was lost, so the read is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Error::from_last_errno().context("reading " + path.string());
        if (n == 0) break;  // shorter than it was: what was there is all
        done += static_cast<size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

// The extension alone picks the decoder, so a PNG named .jpg gives nothing. Every failure, from an
// unreadable file to damaged data, looks the same to the caller.
std::optional<Image> picture_thumbnail(const std::filesystem::path& path, uint32_t box) {
    const std::string ext = lower_extension(path);
    const bool jpeg = ext == "jpg" || ext == "jpeg";
    if (!jpeg && ext != "png") return std::nullopt;
    // Taken before the file is read, so the limit also bounds the file contents held in memory. It
    // is released on return, after the resize.
    const DecodeTurn turn;
    auto bytes = read_file(path, kMaxFileBytes);
    if (!bytes) return std::nullopt;
    std::optional<Image> decoded;
    std::pair<uint32_t, uint32_t> fitted;
    if (jpeg) {
        // Peek at the size first so the DCT scaling keeps at least the
        // fitted size.
        std::unique_ptr<void, TjFree> tj(tjInitDecompress());
        int w = 0, h = 0, ss = 0, cs = 0;
        if (!tj || tjDecompressHeader3(tj.get(), bytes->data(), static_cast<unsigned long>(bytes->size()), &w, &h,
                                       &ss, &cs) != 0 ||
            w <= 0 || h <= 0) {
            return std::nullopt;
        }
        // The fit comes from the file's own size: the DCT-scaled picture
        // keeps its shape only up to rounding.
        fitted = fit_box(static_cast<uint32_t>(w), static_cast<uint32_t>(h), box);
        // The fitted size is the lower bound, so the decoder may drop detail the thumbnail doesn't
        // need, but the resize below still has enough pixels to average.
        decoded = decode_jpeg(*bytes, fitted.first, fitted.second);
    } else {
        decoded = decode_png(*bytes);
        // PNG is decoded at full size, so its decoded size is the file's own and the fit can wait
        // until here.
        if (decoded) fitted = fit_box(decoded->width, decoded->height, box);
    }
    if (!decoded) return std::nullopt;
    return resize_area(*decoded, fitted.first, fitted.second);
}

}  // namespace vantorel::pictures
