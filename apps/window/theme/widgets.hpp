// The program's own widgets. Each is an immediate-mode function: called once
// per frame with the current value, it lays itself out at the current
// window's cursor (or paints into a given draw list), handles this frame's
// input and returns what happened. Only the switch keeps state: its
// animation progress, in the window's state storage by widget id.
#pragma once

#include "apps/window/theme/fonts.hpp"
#include "apps/window/theme/icons.hpp"
#include "apps/window/theme/palette.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::theme {

// What happened to a widget this frame.
struct Response {
    bool clicked = false;
    bool changed = false;
    bool hovered = false;
    ImRect rect;
};

// A run of text with its own family, size and colour.
struct StyledText {
    std::string text;
    Family family = Family::proportional;
    float px = 14.0f;
    Rgb colour = TEXT;

    StyledText&& size(float p) && { px = p; return std::move(*this); }
    StyledText&& color(Rgb c) && { colour = c; return std::move(*this); }
    ImVec2 measure() const;
};

// "semibold" TEXT at the body size, from an owned or a borrowed text.
StyledText semibold(std::string text);
StyledText semibold_text(std::string_view text);

// Draws the run as a label at the cursor.
void label(const StyledText& text);

void section_header(std::string_view title);
void stat_row(std::string_view label, std::string_view value,
              std::optional<std::string_view> hover = std::nullopt);

struct ChartSample {
    std::chrono::steady_clock::time_point at;
    std::optional<double> value;  // none (or NaN) is a gap
};
void sparkline(std::string_view label, std::optional<std::string_view> current,
               std::span<const ChartSample> samples, std::string_view unit, int decimals,
               std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

void status_line(Rgb dot, std::string_view text);
void text_then_dot(Rgb dot, std::string_view text);

Response icon_button(IconKind icon, std::string_view text);
Response chip_toggle(IconKind icon, std::string_view text, bool on, bool show_label);

enum class Align { start, center, end };
void overlay_badge(ImDrawList* draw, ImVec2 anchor, Align h, Align v, std::optional<Rgb> dot,
                   std::string_view text, FontSpec font);

void slider_end_labels(std::string_view left, std::string_view right);
Response button(std::string_view caption);
Response value_slider(double& value, double minimum, double maximum, double step, std::string_view name);
Response toggle_switch(bool on, std::string_view name);
void divider();
// With `fit`, options are as wide as their texts; when that frame would be
// wider than `max_width`, the widest options give way first and their
// texts end in "…" (the whole text is then the option's tooltip).
std::optional<size_t> segmented_control(std::string_view id, std::span<const std::string> options,
                                        std::optional<size_t> selected, Rgb frame_fill, bool fit,
                                        float max_width = FLT_MAX);
void label_with_value(std::string_view label, std::string_view value);

// A drop-down showing `face` with the theme's chevron as its marker, whose
// list is tall enough for `entries` rows of the interactive height and at
// most COMBO_MAX_HEIGHT (the rest scrolls). True while the list is open:
// draw its rows with list_entry, then call ImGui::EndCombo.
bool begin_combo(const char* id, const std::string& face, size_t entries);
// One row of a drop-down's list or of a menu: 40 px high, the rows touching,
// the text vertically centred; the selected row is dark text on the accent,
// hovered or not. True when clicked (the toolkit then closes the list).
bool list_entry(std::string_view text, bool selected);

// The chart's geometry inside its cell: the runs of consecutive samples with
// values (oldest first) as points, and the value at the cell's top.
double sparkline_top(std::span<const ChartSample> samples);
std::vector<std::vector<ImVec2>> sparkline_runs(std::span<const ChartSample> samples, const ImRect& cell,
                                                std::chrono::steady_clock::time_point now);

// Option widths that fit `room` together: the widest give way first, each
// keeping at most a common cap, so narrow options keep their width.
std::vector<float> fit_widths(std::span<const float> wanted, float room);

// `text` cut to fit `width` (by `measure`), ending in "…"; whole when it
// fits. Never cuts inside a UTF-8 sequence.
std::string ellipsize(std::string_view text, float width, const std::function<float(std::string_view)>& measure);

// The slider's snapping: nearest whole multiple of the step (halves away
// from zero), then clamped to the range.
double snap(double v, double minimum, double maximum, double step);

// True when a switch was still moving in this frame: the loop keeps drawing.
bool animating();

// The marker of a drop-down or a collapsible section: the line chevron in a
// `size` square centred on `centre`, pointing down (a list below, an open
// section) or right (a closed section). Probed as the badge "chevron".
void chevron(ImDrawList* draw, ImVec2 centre, float size, bool down, ImU32 colour);

// Seconds the pointer must rest on an item before its tooltip shows.
inline constexpr float TOOLTIP_DELAY = 0.5f;

// The text as the hovered item's tooltip once the pointer has rested on it
// (for items the screens draw themselves).
void hover_tooltip(bool hovered, std::string_view text);

}  // namespace vantorel::theme
