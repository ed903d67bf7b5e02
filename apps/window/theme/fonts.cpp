/*
 * Bakes the embedded fonts into one atlas, a bake per family and size, and keeps the resulting
 * pointers in a shared table that the lookups read. load_fonts has to run first; it gathers the
 * bakes in a local table and moves that into place once the atlas is built. Widgets then look up a
 * font by family and pixel size, either exactly or with a nearest-size fallback. The two tabular
 * functions split text into digit and non-digit runs the same way, so measuring and drawing agree
 * on where things go.
 */
#include "apps/window/theme/fonts.hpp"

#include <imgui_freetype.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <map>
#include <utility>

extern "C" {
extern const unsigned char vantorel_font_inter_regular[];
extern const uint64_t vantorel_font_inter_regular_size;
extern const unsigned char vantorel_font_inter_semibold[];
extern const uint64_t vantorel_font_inter_semibold_size;
extern const unsigned char vantorel_font_dejavu_sans[];
extern const uint64_t vantorel_font_dejavu_sans_size;
extern const unsigned char vantorel_font_dejavu_sans_mono[];
extern const uint64_t vantorel_font_dejavu_sans_mono_size;
}

namespace vantorel::theme {
namespace {

// Keep these lists ascending, since baked_sizes hands them out as they stand. Each entry costs
// atlas space for a full set of glyphs.
constexpr std::array<float, 13> kProportional{10, 11, 11.5f, 12, 13, 14, 15, 16, 18, 20, 22, 24, 28};
constexpr std::array<float, 11> kSemibold{11.5f, 12, 13, 14, 15, 16, 18, 20, 22, 24, 28};
constexpr std::array<float, 2> kMonospace{12, 13};

// Latin-1, general punctuation ("—", "…", "›", "’"), arrows, the minus sign
// and the replacement character that stands for anything else.
constexpr ImWchar kRanges[] = {
    0x0020, 0x00FF, 0x2000, 0x206F, 0x2190, 0x21FF, 0x2212, 0x2212, 0xFFFD, 0xFFFD, 0,
};

struct Blob {
    const unsigned char* data;
    uint64_t size;
};

// Sizes are keyed in half pixels: every baked size is a multiple of 0.5.
int key(float px) { return static_cast<int>(std::lround(px * 2.0f)); }

struct Table {
    // The atlas owns the fonts; these pointers last only until it is cleared.
    std::map<std::pair<Family, int>, ImFont*> bakes;
    // Kept apart because the semibold 11.5 px key already belongs to the bake without extra
    // spacing.
    ImFont* section_header = nullptr;
};

Table& table() {
    static Table t;
    return t;
}

// While this is null, a miss goes unreported and only the fallback happens.
MissingFontHandler g_missing = nullptr;

// Returns null when either font source fails. A merge goes into the font added last, so nothing
// may be added to the atlas between the two calls.
ImFont* add(ImFontAtlas& atlas, Blob main, float px, float extra_spacing, bool merge_fallback) {
    ImFontConfig cfg;
    // Otherwise the atlas would take ownership and free static data.
    cfg.FontDataOwnedByAtlas = false;  // the bytes live in the program image
    cfg.GlyphExtraSpacing.x = extra_spacing;
    // Several bakes share one file; Dear ImGui copies the name for debugging.
    ImFont* f = atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(main.data),
                                           static_cast<int>(main.size), px, &cfg, kRanges);
    if (f == nullptr || !merge_fallback) return f;
    ImFontConfig fb;
    fb.FontDataOwnedByAtlas = false;
    fb.MergeMode = true;  // fills only the glyphs Inter lacks
    fb.GlyphExtraSpacing.x = extra_spacing;
    if (atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(vantorel_font_dejavu_sans),
                                   static_cast<int>(vantorel_font_dejavu_sans_size), px, &fb,
                                   kRanges) == nullptr)
        return nullptr;
    return f;
}

std::span<const float> sizes_of(Family family) {
    switch (family) {
    case Family::proportional: return kProportional;
    case Family::semibold: return kSemibold;
    case Family::monospace: return kMonospace;
    }
    return {};
}

}  // namespace

Status load_fonts(ImGuiIO& io) {
    Table fresh;
    ImFontAtlas& atlas = *io.Fonts;
    // Destroys the fonts of an earlier load, so an ImFont pointer fetched before this call must
    // not be used after it.
    atlas.Clear();
    const Blob regular{vantorel_font_inter_regular, vantorel_font_inter_regular_size};
    const Blob semibold{vantorel_font_inter_semibold, vantorel_font_inter_semibold_size};
    const Blob mono{vantorel_font_dejavu_sans_mono, vantorel_font_dejavu_sans_mono_size};
    for (Family family : {Family::proportional, Family::semibold, Family::monospace}) {
        for (float px : sizes_of(family)) {
            ImFont* f = nullptr;
            switch (family) {
            case Family::proportional: f = add(atlas, regular, px, 0.0f, true); break;
            case Family::semibold: f = add(atlas, semibold, px, 0.0f, true); break;
            case Family::monospace: f = add(atlas, mono, px, 0.0f, false); break;
            }
            if (f == nullptr) return Error("adding a " + std::to_string(px) + " px font to the atlas");
            // An 11.5 px bake is stored under 23, which avoids comparing floats in the map.
            fresh.bakes[{family, key(px)}] = f;
        }
    }
    // The spacing is part of the glyph advances, so this needs a bake of its own.
    fresh.section_header = add(atlas, semibold, 11.5f, 0.6f, true);
    if (fresh.section_header == nullptr) return Error("adding the section header font to the atlas");

    // FreeType hints like the desktop does; stb_truetype is the toolkit's
    // fallback and would blur small sizes.
    atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas.FontBuilderFlags = 0;
    if (!atlas.Build()) return Error("building the font atlas");
    // at() throws if 14 is ever dropped from kProportional.
    io.FontDefault = fresh.bakes.at({Family::proportional, key(14)});
    table() = std::move(fresh);
    return {};
}

// key() rounds to the nearest half pixel, so the found size is compared with the request again:
// 13.2 becomes key 26, which is 13 px, and the 0.2 px difference makes the result null.
ImFont* font(Family family, float px) {
    const auto& bakes = table().bakes;
    auto it = bakes.find({family, key(px)});
    if (it == bakes.end() || std::fabs(static_cast<float>(it->first.second) / 2.0f - px) > 0.01f)
        return nullptr;
    return it->second;
}

std::span<const float> baked_sizes(Family family) { return sizes_of(family); }

ImFont* section_header_font() { return table().section_header; }

// Distances are compared with a strict less-than over ascending sizes, so a tie goes to the
// smaller bake: proportional 17 is 1 px from both 16 and 18 and gets 16. The toolkit's current
// font is returned only when the family has no bakes at all.
ImFont* require_font(Family family, float px) {
    if (ImFont* f = font(family, px)) return f;
    if (g_missing != nullptr) g_missing(family, px);
    ImFont* best = nullptr;
    float best_d = 0.0f;
    for (const auto& [k, f] : table().bakes) {
        if (k.first != family) continue;
        const float d = std::fabs(static_cast<float>(k.second) / 2.0f - px);
        if (best == nullptr || d < best_d) best = f, best_d = d;
    }
    return best != nullptr ? best : ImGui::GetFont();
}

void set_missing_font_handler(MissingFontHandler handler) { g_missing = handler; }

// Each size here must also be in its family's list above, or require_font reports a miss.
FontSpec text_style(TextStyle style) {
    switch (style) {
    case TextStyle::small: return {Family::proportional, 12};
    case TextStyle::body: return {Family::proportional, 14};
    case TextStyle::button: return {Family::proportional, 14};
    case TextStyle::heading: return {Family::semibold, 18};
    case TextStyle::monospace: return {Family::monospace, 13};
    }
    return {Family::proportional, 14};
}

namespace {

// The bytes of a multi-byte UTF-8 character fall outside this range, so a run never splits one.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Advances are stored at the baked size and need scaling to px: a widest digit of 8 in a 16 px
// bake gives a 6 px cell at 12 px.
float digit_cell(ImFont* font, float px) {
    float widest = 0.0f;
    for (ImWchar c = '0'; c <= '9'; ++c) widest = std::max(widest, font->GetCharAdvance(c));
    return widest * px / font->FontSize;
}

// Calls run(begin, end, digits) for each stretch of the text that is all
// digits or has none.
template <class Run>
void runs(std::string_view text, Run&& run) {
    size_t i = 0;
    while (i < text.size()) {
        const bool digits = is_digit(text[i]);
        // The character at i matches its own class, so j moves at least one step and the outer
        // loop ends.
        size_t j = i;
        while (j < text.size() && is_digit(text[j]) == digits) ++j;
        run(text.data() + i, text.data() + j, digits);
        i = j;
    }
}

}  // namespace

// With an 8 px cell and min_digits 2, the run "9" takes 16 px rather than 8. The minimum applies
// to each digit run separately.
ImVec2 tabular_size(ImFont* font, float px, std::string_view text, size_t min_digits) {
    const float cell = digit_cell(font, px);
    float width = 0.0f;
    runs(text, [&](const char* begin, const char* end, bool digits) {
        const auto count = static_cast<size_t>(end - begin);
        width += digits ? cell * static_cast<float>(std::max(count, min_digits))
                        : font->CalcTextSizeA(px, FLT_MAX, 0.0f, begin, end).x;
    });
    const float height = font->CalcTextSizeA(px, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).y;
    return ImVec2(width, height);
}

// Digits start at the left of their run and no padding is drawn for min_digits, so room reserved
// by tabular_size is left over after the end of the text.
void draw_tabular(ImDrawList* draw, ImFont* font, float px, ImVec2 at, ImU32 colour, std::string_view text) {
    const float cell = digit_cell(font, px);
    const float scale = px / font->FontSize;
    float x = at.x;
    runs(text, [&](const char* begin, const char* end, bool digits) {
        if (!digits) {
            draw->AddText(font, px, ImVec2(x, at.y), colour, begin, end);
            x += font->CalcTextSizeA(px, FLT_MAX, 0.0f, begin, end).x;
            return;
        }
        for (const char* c = begin; c < end; ++c) {
            const float advance = font->GetCharAdvance(static_cast<ImWchar>(*c)) * scale;
            // The centring offset is rounded to whole pixels: a 6 px digit in a 9 px cell is
            // shifted by 2, not 1.5.
            draw->AddText(font, px, ImVec2(x + std::round((cell - advance) * 0.5f), at.y), colour, c, c + 1);
            // Steps by the cell, not by the digit's own advance, which keeps the width constant.
            x += cell;
        }
    });
}

}  // namespace vantorel::theme
