/*
 * Encodes the download address as a QR symbol with libqrencode and paints the resulting grid into
 * the current ImGui window. The address and its grid are function-local statics, so the first
 * caller pays for the encoding and later ones read the stored result. A failed encoding is stored
 * too, as a grid of width 0, and the painter then leaves a bare white square. The square and the
 * text column beside it are placed from the window's cursor.
 */
#include "apps/window/guide/qr.hpp"

#include "apps/window/theme/probe.hpp"
#include "apps/window/theme/widgets.hpp"
#include "core/log.hpp"

#include <qrencode.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#ifndef VANTOREL_DOWNLOAD_URL
#define VANTOREL_DOWNLOAD_URL "https://vantorel.app/download"
#endif

namespace vantorel::guide {
namespace {

const log::ModuleLogger logger{"vantorel_app::guide"};

constexpr float kSide = 176.0f;
std::atomic<uint32_t> encodes{0};

// The library allocates the symbol itself, so it has to go back through QRcode_free rather than
// delete.
struct QrFree {
    void operator()(QRcode* q) const { QRcode_free(q); }
};

}  // namespace

QrGrid encode_qr(const std::string& data) {
    // Cleared first, so that a value left by an earlier call is not logged as the cause of this
    // failure.
    errno = 0;
    // Version 0 lets the library choose the smallest symbol that holds the data; the final 1 keeps
    // upper and lower case apart.
    std::unique_ptr<QRcode, QrFree> code(QRcode_encodeString(data.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
    if (!code || code->width <= 0) {
        // Only memory can run out here; the guide then shows a blank square.
        logger()->warn("could not make the QR code: {}", std::strerror(errno != 0 ? errno : ENOMEM));
        return {};
    }
    QrGrid grid;
    grid.width = code->width;
    const size_t n = static_cast<size_t>(code->width) * static_cast<size_t>(code->width);
    grid.modules.resize(n);
    // Each library byte carries several flags; bit 0 is the one that says dark or light.
    for (size_t i = 0; i < n; ++i) grid.modules[i] = code->data[i] & 1;
    return grid;
}

const std::string& download_address() {
    static const std::string address = VANTOREL_DOWNLOAD_URL;
    return address;
}

std::string download_address_shown() {
    constexpr std::string_view scheme = "https://";
    const std::string& a = download_address();
    // Searching from position 0 backwards can match only at the start, so this is a prefix test.
    return a.rfind(scheme, 0) == 0 ? a.substr(scheme.size()) : a;
}

const QrGrid& download_qr_code() {
    static const QrGrid grid = [] {
        // Inside the initialiser, so it counts encodings and not calls.
        encodes.fetch_add(1);
        return encode_qr(download_address());
    }();
    return grid;
}

uint32_t download_qr_encodes() { return encodes.load(); }

void get_app_texts(float right) {
    ImGui::PushTextWrapPos(right);
    theme::label(theme::StyledText{"Scan this with your phone's camera."}.size(16.0f));
    ImGui::Dummy(ImVec2(1.0f, 4.0f));
    theme::label(theme::StyledText{"Or open this address on your phone:"}.color(theme::TEXT_SECONDARY));
    const theme::FontSpec mono = theme::text_style(theme::TextStyle::monospace);
    theme::label(theme::StyledText{download_address_shown(), mono.family, mono.px, theme::ACCENT});
    ImGui::Dummy(ImVec2(1.0f, 10.0f));
    theme::label(theme::StyledText{"Free. No account, no watermark, no time limit."}.color(theme::TEXT_SECONDARY));
    ImGui::PopTextWrapPos();
}

void draw_qr_code(float right) {
    const QrGrid& grid = download_qr_code();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(kSide, kSide));
    ImDrawList* d = ImGui::GetWindowDrawList();
    d->AddRectFilled(at, ImVec2(at.x + kSide, at.y + kSide), IM_COL32(255, 255, 255, 255), 14.0f);
    if (grid.width > 0) {
        // Five extra modules leave a white margin of 2.5 on each side: a 25-module symbol gets s =
        // 176 / 30, about 5.87 px, and starts about 14.7 px in.
        const float s = kSide / static_cast<float>(grid.width + 5);
        const float x0 = at.x + 2.5f * s, y0 = at.y + 2.5f * s;
        for (int r = 0; r < grid.width; ++r) {
            for (int c = 0; c < grid.width; ++c) {
                if (!grid.modules[static_cast<size_t>(r) * static_cast<size_t>(grid.width) + static_cast<size_t>(c)])
                    continue;
                const ImVec2 m(x0 + static_cast<float>(c) * s, y0 + static_cast<float>(r) * s);
                // The extra 0.6 px makes neighbouring dark modules overlap, which hides light
                // seams at fractional positions.
                d->AddRectFilled(m, ImVec2(m.x + s + 0.6f, m.y + s + 0.6f), IM_COL32(11, 11, 12, 255));
            }
        }
    }
    theme::probe(theme::Role::badge, "QR code", ImRect(at, ImVec2(at.x + kSide, at.y + kSide)));
    ImGui::SameLine(0.0f, 8.0f + ImGui::GetStyle().ItemSpacing.x);
    ImGui::BeginGroup();
    get_app_texts(right);
    ImGui::EndGroup();
}

}  // namespace vantorel::guide
