/*
 * Copies the drawn frame out of OpenGL, turns it the right way up, and lets tests sample pixels or
 * write it as PNG. read_back_buffer needs a current context and runs before the buffers are
 * swapped. The other functions work on the copy alone.
 */
#include "tests/support/ui/screenshot.hpp"

#include <GL/gl.h>
#include <png.h>

#include <cstring>
#include <stdexcept>

namespace vantorel::testing {

Screenshot::Pixel Screenshot::at(uint32_t x, uint32_t y) const {
    if (x >= width || y >= height) throw std::out_of_range("pixel outside the screenshot");
    // Four bytes a pixel: with width 4, x 1 and y 2 the offset is (2 * 4 + 1) * 4 = 36.
    const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
    return {p[0], p[1], p[2]};
}

Screenshot read_back_buffer() {
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    Screenshot shot;
    shot.width = static_cast<uint32_t>(viewport[2]);
    shot.height = static_cast<uint32_t>(viewport[3]);
    std::vector<uint8_t> bottom_up(static_cast<size_t>(shot.width) * shot.height * 4);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, viewport[2], viewport[3], GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
    shot.rgba.resize(bottom_up.size());
    const size_t row = static_cast<size_t>(shot.width) * 4;
    // OpenGL gives the bottom row first. With height 3, row 0 is copied from row 2, row 1 from
    // itself and row 2 from row 0.
    for (uint32_t y = 0; y < shot.height; ++y) {
        std::memcpy(&shot.rgba[y * row], &bottom_up[(shot.height - 1 - y) * row], row);
    }
    return shot;
}

std::filesystem::path save_artefact(const Screenshot& shot, const std::string& name) {
    const std::filesystem::path folder = std::filesystem::path(VANTOREL_BINARY_DIR) / "test-artefacts";
    std::filesystem::create_directories(folder);
    const std::filesystem::path path = folder / (name + ".png");
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = shot.width;
    image.height = shot.height;
    image.format = PNG_FORMAT_RGBA;
    // A row stride of 0 tells libpng that the rows follow each other without padding.
    if (!png_image_write_to_file(&image, path.c_str(), 0, shot.rgba.data(), 0, nullptr)) {
        throw std::runtime_error("could not write " + path.string() + ": " + image.message);
    }
    return path;
}

std::string to_string(const Screenshot::Pixel& p) {
    return "(" + std::to_string(p.r) + "," + std::to_string(p.g) + "," + std::to_string(p.b) + ")";
}

}  // namespace vantorel::testing
