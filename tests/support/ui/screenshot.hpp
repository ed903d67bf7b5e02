// Pictures of a real window for tests: the frame just drawn, read back from
// OpenGL, sampled by position and kept as PNG files a person can look at.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vantorel::testing {

struct Screenshot {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;  // top row first

    struct Pixel {
        uint8_t r, g, b;
        bool operator==(const Pixel&) const = default;
    };
    Pixel at(uint32_t x, uint32_t y) const;
};

// The current OpenGL context's back buffer (the frame drawn, not yet shown).
Screenshot read_back_buffer();

// Writes the picture as PNG into the test artefacts folder (made when
// missing) and gives its path.
std::filesystem::path save_artefact(const Screenshot& shot, const std::string& name);

std::string to_string(const Screenshot::Pixel& p);

}  // namespace vantorel::testing
