// Snapshot JPEGs, reading capture pictures for thumbnails, the area-average
// reduction, and the first picture of a recording.
#include "receiver/capture/files.hpp"
#include "receiver/capture/recorder.hpp"
#include "receiver/media/effects.hpp"
#include "receiver/pictures/pictures.hpp"
#include "receiver/pictures/video_thumbnail.hpp"
#include "tests/support/child_output.hpp"
#include "tests/support/encoded_units.hpp"
#include "tests/support/recording_check.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// libjpeg's header needs FILE and size_t declared first.
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Checks the picture code from raw pixels to thumbnails: JPEG encoding, JPEG and PNG decoding,
// scaling, and the first picture of a video. The helpers make test pictures in memory, and the
// file tests write them to a temporary folder before asking for a thumbnail. Broken or oversized
// input must come back as no picture. The two memory tests fork a child, cap its address space and
// read its results through a pipe, so an excessive allocation can't harm the test process. The
// recording test has to start, feed and stop the recorder and wait for the file before it asks for
// the thumbnail.
std::vector<uint8_t> constant_rgb(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> rgb(size_t{w} * h * 3);
    for (size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = r;
        rgb[i + 1] = g;
        rgb[i + 2] = b;
    }
    return rgb;
}

// The stream closes on return, so the file is complete before the next call reads it. An empty
// span leaves an empty file.
void write_file(const fs::path& path, std::span<const uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The first segment with this marker after SOI, its payload (after the
// length), or empty.
std::vector<uint8_t> segment(const std::vector<uint8_t>& jpeg, uint8_t marker, size_t nth = 0) {
    // Starts behind the two SOI bytes.
    size_t i = 2;
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF) {
        const uint8_t m = jpeg[i + 1];
        // The length counts its own two bytes but not the marker's two, so the payload begins at i
        // + 4 and the next segment at i + 2 + len. A length of 67 means 65 payload bytes.
        const size_t len = (size_t{jpeg[i + 2]} << 8) | jpeg[i + 3];
        // nth is only decremented when the marker matches, because && stops early otherwise. With
        // nth = 1 the first match is passed over and the second returned.
        if (m == marker && nth-- == 0) return {jpeg.begin() + i + 4, jpeg.begin() + i + 2 + len};
        if (m == 0xDA) break;  // the scan's data follows
        i += 2 + len;
    }
    return {};
}

// Maps a position in the file's zigzag order to an index in row order: position 2 is index 8, the
// first entry of the second row.
constexpr std::array<int, 64> kZigzag{0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                      12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                      35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                      58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
// The example tables of the JPEG standard, in natural (row) order.
constexpr std::array<int, 64> kLuminance{16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                         14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                         18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                         49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
// Shared by both colour components, as the table selectors checked below require.
constexpr std::array<int, 64> kChrominance{17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                           24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                           99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                           99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Follows libjpeg's quality rule: from 50 upward the scale is 200 - 2 * quality percent, so 92
// gives 16. Adding 50 rounds to the nearest: 16 becomes 306 / 100 = 3 and 99 becomes 1634 / 100 =
// 16. The clamp keeps entries within what an 8-bit table may hold.
int scaled92(int entry) { return std::clamp((entry * 16 + 50) / 100, 1, 255); }

TEST(Pictures, ConstantFullHdFrameEncodesAsJfif444Quality92AndDecodesBack) {
    const auto rgb = constant_rgb(1920, 1080, 200, 120, 40);
    auto jpeg = pictures::encode_jpeg(rgb, 1920, 1080, 92);
    ASSERT_TRUE(jpeg) << jpeg.error().message();
    const auto& bytes = *jpeg;
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xD8);
    EXPECT_EQ(bytes[bytes.size() - 2], 0xFF);
    EXPECT_EQ(bytes[bytes.size() - 1], 0xD9);

    const auto app0 = segment(bytes, 0xE0);
    ASSERT_GE(app0.size(), 12u);
    // The explicit length 5 keeps the terminating zero byte in the expected string; without it the
    // string would end after four characters.
    EXPECT_EQ(std::string(app0.begin(), app0.begin() + 5), std::string("JFIF\0", 5));
    EXPECT_EQ(app0[5], 1);  // version 1.02
    EXPECT_EQ(app0[6], 2);
    EXPECT_EQ(app0[7], 0);  // no density unit, 1 x 1
    EXPECT_EQ((app0[8] << 8) | app0[9], 1);
    EXPECT_EQ((app0[10] << 8) | app0[11], 1);
    EXPECT_TRUE(segment(bytes, 0xE1).empty());  // no EXIF
    EXPECT_TRUE(segment(bytes, 0xE2).empty());  // no ICC

    const auto sof = segment(bytes, 0xC0);  // baseline
    // One byte of precision, two each for height and width, one for the component count, then
    // three for each of three components: 6 + 9 = 15.
    ASSERT_EQ(sof.size(), 15u);
    EXPECT_EQ((sof[1] << 8) | sof[2], 1080);
    EXPECT_EQ((sof[3] << 8) | sof[4], 1920);
    ASSERT_EQ(sof[5], 3);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(sof[6 + c * 3], c + 1);
        // The two halves of the byte are the horizontal and vertical sampling factors. 1 and 1 for
        // all three components means the colour is kept at full resolution.
        EXPECT_EQ(sof[7 + c * 3], 0x11) << "component " << c << " is subsampled";
        // The first component, brightness, uses table 0; the two colour components share table 1.
        EXPECT_EQ(sof[8 + c * 3], c == 0 ? 0 : 1);
    }

    // Both tables, in one DQT segment or two.
    std::vector<uint8_t> dqt = segment(bytes, 0xDB);
    // Empty when one segment holds both tables, so the joined bytes are 2 * (1 + 64) = 130 either
    // way.
    const auto second = segment(bytes, 0xDB, 1);
    dqt.insert(dqt.end(), second.begin(), second.end());
    ASSERT_EQ(dqt.size(), 130u);
    for (int t = 0; t < 2; ++t) {
        const uint8_t* table = &dqt[t * 65];
        EXPECT_EQ(table[0], t);  // 8-bit entries, table t
        const auto& standard = t == 0 ? kLuminance : kChrominance;
        for (int i = 0; i < 64; ++i) {
            // The file stores the entries in zigzag order and the constants are in row order,
            // hence the mapping. For table 0 and i = 2 the index is 8, the standard entry 12, and
            // the expected value (192 + 50) / 100 = 2.
            EXPECT_EQ(table[1 + i], scaled92(standard[kZigzag[i]])) << "table " << t << " entry " << i;
        }
    }

    auto decoded = pictures::decode_jpeg(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 1920u);
    EXPECT_EQ(decoded->height, 1080u);
    // Looks at one pixel in 997, about 2080 of the two million. The step is no divisor of the
    // width, so the samples fall in changing columns. The tolerance of 3 covers rounding in the
    // colour conversion and quantisation.
    for (size_t i = 0; i < decoded->rgba.size(); i += 4 * 997) {
        EXPECT_NEAR(decoded->rgba[i], 200, 3);
        EXPECT_NEAR(decoded->rgba[i + 1], 120, 3);
        EXPECT_NEAR(decoded->rgba[i + 2], 40, 3);
        EXPECT_EQ(decoded->rgba[i + 3], 255);
    }
}

TEST(Pictures, EncoderRefusesSizesOutsideTheFormatAndShortBuffers) {
    EXPECT_FALSE(pictures::encode_jpeg({}, 0, 10));
    const auto rgb = constant_rgb(4, 4, 1, 2, 3);
    // JPEG stores width and height in 16 bits, so 65535 is the largest size it can express.
    EXPECT_FALSE(pictures::encode_jpeg(rgb, 65536, 1));
    // 5 x 4 needs 60 bytes and the buffer holds 48.
    EXPECT_FALSE(pictures::encode_jpeg(rgb, 5, 4));
    EXPECT_TRUE(pictures::encode_jpeg(rgb, 4, 4));
}

TEST(Pictures, BrokenJpegsGiveNoPicture) {
    const auto rgb = constant_rgb(64, 48, 10, 200, 30);
    auto jpeg = pictures::encode_jpeg(rgb, 64, 48);
    ASSERT_TRUE(jpeg);
    const std::vector<uint8_t> whole = *jpeg;
    // Shows that the undamaged bytes decode, so the failures below come from the damage.
    ASSERT_TRUE(pictures::decode_jpeg(whole));

    // Truncated: the decoder warns, which counts as a failure.
    const std::vector<uint8_t> truncated(whole.begin(), whole.begin() + static_cast<long>(whole.size() * 2 / 3));
    EXPECT_FALSE(pictures::decode_jpeg(truncated));

    // A frame header claiming 65535 x 65535 is refused before any pixel
    // buffer is made for it (that would be 16 GiB).
    std::vector<uint8_t> huge = whole;
    // Walks the segments as segment() does, but keeps the offset, since the header has to be
    // changed in place.
    size_t i = 2;
    while (i + 4 < huge.size() && !(huge[i] == 0xFF && huge[i + 1] == 0xC0)) i += 2 + ((huge[i + 2] << 8) | huge[i + 3]);
    ASSERT_LT(i + 8, huge.size());
    // After the marker (2 bytes), the length (2) and the precision (1) come the height at i + 5
    // and the width at i + 7, two bytes each.
    huge[i + 5] = huge[i + 6] = huge[i + 7] = huge[i + 8] = 0xFF;
    EXPECT_FALSE(pictures::decode_jpeg(huge));
    EXPECT_FALSE(pictures::decode_jpeg(huge, 320, 320));

    std::vector<uint8_t> garbage(4096);
    // The fixed seed gives the same bytes on each run.
    std::mt19937 random(7);
    for (auto& b : garbage) b = static_cast<uint8_t>(random());
    EXPECT_FALSE(pictures::decode_jpeg(garbage));
    EXPECT_FALSE(pictures::decode_jpeg({}));

    // The same damage read from files: picture_thumbnail must also return no picture, as it must
    // for a missing file and for a folder.
    TempDir tmp;
    write_file(tmp.path() / "Vantorel a.jpg", truncated);
    write_file(tmp.path() / "Vantorel b.JPG", huge);
    write_file(tmp.path() / "Vantorel c.png", garbage);
    EXPECT_FALSE(pictures::picture_thumbnail(tmp.path() / "Vantorel a.jpg"));
    EXPECT_FALSE(pictures::picture_thumbnail(tmp.path() / "Vantorel b.JPG"));
    EXPECT_FALSE(pictures::picture_thumbnail(tmp.path() / "Vantorel c.png"));
    EXPECT_FALSE(pictures::picture_thumbnail(tmp.path() / "missing.jpg"));
    EXPECT_FALSE(pictures::picture_thumbnail(tmp.path()));  // a folder
}

// The pixels must be tightly packed, w * h times the channel count of the format, because the row
// stride is passed as 0.
std::vector<uint8_t> png_of(uint32_t w, uint32_t h, const std::vector<uint8_t>& pixels, uint32_t format) {
    png_image image;
    // libpng's simplified API requires the structure to be zeroed, with the version set, before
    // its first use.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = format;
    png_alloc_size_t size = 0;
    // Without a buffer this call only reports how many bytes are needed; the second call writes
    // them.
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr));
    std::vector<uint8_t> out(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr));
    // The second call sets size to the length really written.
    out.resize(size);
    return out;
}

TEST(Pictures, PngDecodesToStraightRgbaWithOpaqueAlphaForRgbFiles) {
    const auto rgb = constant_rgb(3, 2, 9, 99, 199);
    auto decoded = pictures::decode_png(png_of(3, 2, rgb, PNG_FORMAT_RGB));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 3u);
    EXPECT_EQ(decoded->height, 2u);
    EXPECT_EQ(decoded->rgba, (std::vector<uint8_t>{9, 99, 199, 255, 9, 99, 199, 255, 9, 99, 199, 255,
                                                   9, 99, 199, 255, 9, 99, 199, 255, 9, 99, 199, 255}));
    // Half-transparent full red must return as 255, 0, 0, 128. Premultiplied colour would show
    // about 128 for red.
    const std::vector<uint8_t> rgba{255, 0, 0, 128, 0, 255, 0, 255};
    auto translucent = pictures::decode_png(png_of(2, 1, rgba, PNG_FORMAT_RGBA));
    ASSERT_TRUE(translucent);
    EXPECT_EQ(translucent->rgba, rgba);

    auto png = png_of(3, 2, rgb, PNG_FORMAT_RGB);
    png.resize(png.size() / 2);
    EXPECT_FALSE(pictures::decode_png(png));
}

TEST(Pictures, FitIntoTheBoxKeepsTheShapeAndEnlargesSmallPictures) {
    struct Case {
        uint32_t w, h, fw, fh;
    };
    // The longer side becomes 320 and the other is rounded, but never below 1. For 641 x 480 that
    // is 480 * 320 / 641 = 239.6, so 240; 3 x 2 gives 213.3, so 213; 1 x 10000 gives 0.03, so 1.
    for (const Case& c : {Case{1920, 1080, 320, 180}, Case{1080, 1920, 180, 320}, Case{100, 50, 320, 160},
                          Case{200, 100, 320, 160}, Case{320, 320, 320, 320}, Case{1, 10000, 1, 320},
                          Case{641, 480, 320, 240}, Case{3, 2, 320, 213}}) {
        EXPECT_EQ(pictures::fit_box(c.w, c.h, 320), std::make_pair(c.fw, c.fh)) << c.w << "x" << c.h;
    }
}

TEST(Pictures, AreaAverageWeighsEverySourcePixelByCoverage) {
    pictures::Image row{3, 1, {0, 0, 0, 255, 90, 90, 90, 255, 180, 180, 180, 255}};
    // Each target pixel covers 1.5 source pixels, so the sums are divided by 1.5: 45 / 1.5 = 30
    // and 225 / 1.5 = 150.
    const auto two = pictures::resize_area(row, 2, 1);
    // [0, 1.5) and [1.5, 3): 0 + half of 90, and half of 90 + 180.
    EXPECT_EQ(two.rgba, (std::vector<uint8_t>{30, 30, 30, 255, 150, 150, 150, 255}));

    // A transparent pixel adds nothing to the colour, only to the alpha.
    pictures::Image pair{2, 1, {255, 0, 0, 255, 0, 0, 255, 0}};
    // Colours are weighted by alpha, so the hidden blue doesn't tint the red. The alpha itself is
    // a plain average: 255 / 2 = 127.5, rounded to 128.
    const auto one = pictures::resize_area(pair, 1, 1);
    EXPECT_EQ(one.rgba, (std::vector<uint8_t>{255, 0, 0, 128}));

    // Enlarging repeats.
    const auto wide = pictures::resize_area(pictures::Image{1, 1, {1, 2, 3, 255}}, 2, 2);
    EXPECT_EQ(wide.rgba, (std::vector<uint8_t>{1, 2, 3, 255, 1, 2, 3, 255, 1, 2, 3, 255, 1, 2, 3, 255}));
}

TEST(Pictures, JpegFileThumbnailIsFittedAndKeepsItsColour) {
    TempDir tmp;
    auto jpeg = pictures::encode_jpeg(constant_rgb(1920, 1080, 30, 160, 220), 1920, 1080);
    ASSERT_TRUE(jpeg);
    write_file(tmp.path() / "Vantorel x.jpeg", *jpeg);
    auto thumb = pictures::picture_thumbnail(tmp.path() / "Vantorel x.jpeg");
    ASSERT_TRUE(thumb);
    // 1920 x 1080 divided by 6.
    EXPECT_EQ(thumb->width, 320u);
    EXPECT_EQ(thumb->height, 180u);
    EXPECT_NEAR(thumb->rgba[0], 30, 3);
    EXPECT_NEAR(thumb->rgba[1], 160, 3);
    EXPECT_NEAR(thumb->rgba[2], 220, 3);

    const auto rgb = constant_rgb(200, 100, 5, 6, 7);
    // The capital extension must be recognised too. The picture is smaller than the box and gets
    // enlarged by 1.6, from 200 x 100 to 320 x 160.
    write_file(tmp.path() / "Vantorel y.PNG", png_of(200, 100, rgb, PNG_FORMAT_RGB));
    auto small = pictures::picture_thumbnail(tmp.path() / "Vantorel y.PNG");
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width, 320u);
    EXPECT_EQ(small->height, 160u);
}

// A grey PNG of any size that stays small on disk: rows of zeros, written
// one at a time.
std::vector<uint8_t> zero_png(uint32_t w, uint32_t h) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng hands the output over in pieces, and the callback appends them to the vector it gets
    // back through the io pointer. The null argument leaves out a flush callback, as memory needs
    // none.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            v->insert(v->end(), data, data + n);
        },
        nullptr);
    // 8-bit grey takes one byte a pixel, so a row is w bytes here, while the decoded RGBA picture
    // takes four times as much.
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, 0, PNG_FILTER_NONE);
    png_write_info(png, info);
    std::vector<uint8_t> row(w, 0);
    for (uint32_t y = 0; y < h; ++y) png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// A progressive grey JPEG of one shade, written row by row.
std::vector<uint8_t> progressive_jpeg(uint32_t w, uint32_t h) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer libjpeg allocates the memory itself and leaves it to the caller, which is
    // why it is copied and then released with free below.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = w;
    cinfo.image_height = h;
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    // Has to come after jpeg_set_defaults, which would discard the scan script, and before
    // compression starts. A decoder must hold the coefficients of the whole picture for such a
    // file, unlike for a baseline one.
    jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(w, 128);
    JSAMPROW rows[1] = {row.data()};
    while (cinfo.next_scanline < cinfo.image_height) jpeg_write_scanlines(&cinfo, rows, 1);
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// The process's address space now, in bytes.
uint64_t address_space() {
    // The first number in statm is the total mapped size in pages, so it is multiplied by the page
    // size.
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0;
    statm >> pages;
    return pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

TEST(PictureBudget, ThumbnailsOfHugePicturesAreRefusedWithinAFewHundredMiB) {
    TempDir tmp;
    const auto huge = zero_png(16384, 16384);  // 1 GiB as RGBA
    std::printf("a 16384x16384 PNG takes %zu bytes\n", huge.size());
    write_file(tmp.path() / "Vantorel huge.png", huge);
    // Cut short: broken, but only at its end.
    write_file(tmp.path() / "Vantorel cut.png", std::span(huge).first(huge.size() - 200));
    write_file(tmp.path() / "Vantorel wide.jpg", progressive_jpeg(7000, 6000));  // 42 megapixels
    write_file(tmp.path() / "Vantorel big.png", zero_png(6000, 6000));         // 36 megapixels: within
    // In a child whose address space may grow by 300 MiB only: a decode
    // that allocated the whole picture dies there.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        // RLIMIT_AS caps the total address space, not its growth, so what the child inherited from
        // the parent is added to the 300 MiB.
        const uint64_t limit = address_space() + (uint64_t{300} << 20);
        const rlimit as{limit, limit};
        // A failed setrlimit puts "no limit" into the output, so the comparison below fails
        // instead of passing without a cap.
        std::string out = ::setrlimit(RLIMIT_AS, &as) == 0 ? "" : "no limit ";
        for (const char* name : {"Vantorel huge.png", "Vantorel cut.png", "Vantorel wide.jpg", "Vantorel big.png"}) {
            const auto thumb = pictures::picture_thumbnail(tmp.path() / name);
            out += std::string(name) + (thumb ? " made " + std::to_string(thumb->width) : " refused") + "\n";
        }
        (void)!::write(report[1], out.data(), out.size());
        // Leaves without running destructors or exit handlers, so the child never destroys its
        // copy of tmp while the parent still uses the folder.
        _exit(0);
    }
    ::close(report[1]);
    // The parent has just closed its own write end, so the pipe reaches its end once the child
    // exits.
    const auto end = testing::collect_child(child, report[0], std::chrono::seconds(90));
    EXPECT_FALSE(end.timed_out);
    EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) << "the child ended with status " << end.status;
    // The lines follow the order of the loop in the child. The 36 megapixel picture takes 144 MB
    // as RGBA and fits under the cap.
    EXPECT_EQ(end.output,
              "Vantorel huge.png refused\nVantorel cut.png refused\nVantorel wide.jpg refused\n"
              "Vantorel big.png made 320\n");
}

TEST(PictureBudget, SixThumbnailsAtOnceDecodeTwoAtATime) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' allocators keep freed memory for a while";
#endif
    TempDir tmp;
    const auto png = zero_png(4000, 3000);  // 48 MB as RGBA
    for (int i = 0; i < 6; ++i) write_file(tmp.path() / ("Vantorel " + std::to_string(i) + ".png"), png);
    // Six at once would need some 290 MB besides the threads' stacks; two
    // fit in the 300 MiB more the child may take.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        const uint64_t limit = address_space() + (uint64_t{300} << 20);
        const rlimit as{limit, limit};
        // Status 3 makes a missing cap visible in the parent's check of the exit status.
        if (::setrlimit(RLIMIT_AS, &as) != 0) _exit(3);
        ::mallopt(M_ARENA_MAX, 1);  // no address space reserved for arenas of each thread
        // Atomic, because six threads may count at the same time.
        std::atomic<int> made{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 6; ++i) {
            // i is captured by value, since the loop changes it while the threads run.
            threads.emplace_back([&, i] {
                if (pictures::picture_thumbnail(tmp.path() / ("Vantorel " + std::to_string(i) + ".png"))) ++made;
            });
        }
        // The count is final only after the last join.
        for (auto& t : threads) t.join();
        const std::string out = std::to_string(made.load()) + " made";
        (void)!::write(report[1], out.data(), out.size());
        _exit(0);
    }
    ::close(report[1]);
    const auto end = testing::collect_child(child, report[0], std::chrono::seconds(110));
    EXPECT_FALSE(end.timed_out);
    EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) << "the child ended with status " << end.status;
    // All six must succeed, so a thumbnail that finds two decodes running has to wait its turn and
    // not be refused.
    EXPECT_EQ(end.output, "6 made");
}

TEST(PictureBudget, OnlyPicturesDecodedWholeAreHeldToTheBudget) {
    EXPECT_FALSE(pictures::decode_png(zero_png(8000, 5001)));  // 40.008 megapixels
    // Exactly 40,000,000 pixels are accepted and 40,008,000 are not.
    EXPECT_TRUE(pictures::decode_png(zero_png(8000, 5000)));
    // A baseline JPEG is reduced while it is decoded: a camera's 40 MP
    // photo still gets its thumbnail.
    auto baseline = pictures::encode_jpeg(std::vector<uint8_t>(size_t{8000} * 5001 * 3, 90), 8000, 5001);
    ASSERT_TRUE(baseline);
    const auto reduced = pictures::decode_jpeg(*baseline, 320, 200);
    ASSERT_TRUE(reduced);
    // 8000 / 8: libjpeg can shrink by eighths while decoding, and one eighth is still wider than
    // the 320 asked for. The result is thus larger than the requested box.
    EXPECT_EQ(reduced->width, 1000u);
}

TEST(VideoThumbs, PortraitRecordingGivesAnUprightPicture320Wide) {
    const auto units = testing::encode("h264", 30);
    ASSERT_FALSE(units.empty());
    TempDir tmp;
    Recorder recorder;
    const fs::path path = tmp.path() / "Vantorel portrait.mp4";
    // The stream is 640 x 360 and the 90 turns it upright, so the finished picture has the shape
    // 360 x 640.
    ASSERT_TRUE(capture::start(recorder, path, StreamFormat{"h264", 640, 360, 30, 90, false}, false,
                               CaptureFormat::mp4));
    testing::feed(recorder, units, nullptr);
    capture::stop(recorder);
    // Waits until the file is finished; before that the thumbnail code could meet an incomplete
    // MP4.
    ASSERT_EQ(testing::wait_finished(recorder), std::vector<fs::path>{path});

    auto thumb = pictures::video_thumbnail(path);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->width, 320u);
    EXPECT_GT(thumb->height, thumb->width);
    // 640 * 320 / 360 = 568.9. Here the width is fixed at 320 and the height may exceed it, unlike
    // the square box used for still pictures.
    EXPECT_NEAR(thumb->height, 569, 2);
    EXPECT_EQ(thumb->rgba.size(), size_t{thumb->width} * thumb->height * 4);
    EXPECT_TRUE(pictures::capture_thumbnail(path, false));
}

TEST(VideoThumbs, GarbageAndEmptyFilesFailWithoutWaitingForTheLimit) {
    TempDir tmp;
    std::vector<uint8_t> garbage(64 * 1024);
    std::mt19937 random(11);
    for (auto& b : garbage) b = static_cast<uint8_t>(random());
    write_file(tmp.path() / "Vantorel garbage.mp4", garbage);
    write_file(tmp.path() / "Vantorel empty.mkv", {});
    // The third name was never written and stands for a missing file.
    for (const char* name : {"Vantorel garbage.mp4", "Vantorel empty.mkv", "Vantorel missing.mp4"}) {
        // The steady clock is not affected by changes to the system time, so the measured wait is
        // reliable.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(pictures::video_thumbnail(tmp.path() / name)) << name;
        const auto took = std::chrono::steady_clock::now() - start;
        std::printf("%s failed after %.0f ms\n", name, std::chrono::duration<double, std::milli>(took).count());
        // An error on the bus ends the wait; only a file that never
        // prerolls waits the whole limit.
        EXPECT_LT(took, pictures::kVideoPrerollLimit) << name;
    }
}

}  // namespace
}  // namespace vantorel
