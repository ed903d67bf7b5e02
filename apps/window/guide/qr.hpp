// The download page's QR code in the guide's first step: encoded once per
// process, painted every frame from the stored module grid.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantorel::guide {

// n x n module flags, row-major, dark = 1; n = 0 when encoding failed.
struct QrGrid {
    int width = 0;
    std::vector<uint8_t> modules;
};

// A standard QR symbol for `data` at level M, in 8-bit mode.
QrGrid encode_qr(const std::string& data);

// The configured download page's address, and the same without "https://".
const std::string& download_address();
std::string download_address_shown();

// The grid of the download address, encoded by the first caller (others
// wait for it) and kept until the process ends.
const QrGrid& download_qr_code();
// How many times the download address was encoded in this process.
uint32_t download_qr_encodes();

// Paints the code in a 176 px white square, then the text column; the
// body of the first step's row. `right`: where the column's texts wrap, in
// the window's own coordinates.
void draw_qr_code(float right);
void get_app_texts(float right);

}  // namespace vantorel::guide
