/*
 * Draws the theme's text, buttons, chips, sliders, switches, charts and drop-down lists in
 * immediate mode. A typical widget measures its text, claims a rectangle from the toolkit, paints
 * over it through the window's draw list and records the result with probe(). Selection and switch
 * states stay with the caller, who passes them in and acts on what is returned; the slider instead
 * writes through a reference. What persists between frames is small: the pointer's last movement,
 * each switch's progress in the toolkit's storage, and the frame stamp that animating() reads.
 */
#include "apps/window/theme/widgets.hpp"

#include "apps/window/theme/cell.hpp"
#include "apps/window/theme/focus.hpp"
#include "apps/window/theme/probe.hpp"
#include "apps/window/theme/style.hpp"
#include "apps/window/theme/layout.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cwctype>
#include <locale.h>

namespace vantorel::theme {
namespace {

// Guards so that every Push has its Pop, whatever path the widget takes.
struct FontGuard {
    // The font must not be null here, and guards in one scope unwind in reverse, which keeps the
    // toolkit's stacks balanced on early returns.
    explicit FontGuard(ImFont* f) { ImGui::PushFont(f); }
    ~FontGuard() { ImGui::PopFont(); }
    FontGuard(const FontGuard&) = delete;
    FontGuard& operator=(const FontGuard&) = delete;
};
struct ColourGuard {
    ColourGuard(ImGuiCol idx, Rgb c) { ImGui::PushStyleColor(idx, vec4(c)); }
    ~ColourGuard() { ImGui::PopStyleColor(); }
    ColourGuard(const ColourGuard&) = delete;
    ColourGuard& operator=(const ColourGuard&) = delete;
};
struct IdGuard {
    // Takes the view's two ends, so the text needs no terminator.
    explicit IdGuard(std::string_view s) { ImGui::PushID(s.data(), s.data() + s.size()); }
    ~IdGuard() { ImGui::PopID(); }
    IdGuard(const IdGuard&) = delete;
    IdGuard& operator=(const IdGuard&) = delete;
};

// Palette colour through the style, so BeginDisabled dims it (once).
ImU32 col(Rgb c, float alpha = 1.0f) { return ImGui::GetColorU32(vec4(c, alpha)); }

// FLT_MAX and a wrap width of zero mean the text is measured without wrapping; only line breaks in
// it add height.
ImVec2 text_size(ImFont* f, float px, std::string_view t) {
    return f->CalcTextSizeA(px, FLT_MAX, 0.0f, t.data(), t.data() + t.size());
}

// Seconds since the pointer last moved; tooltips wait for a rest.
float pointer_rest() {
    // Shared by all callers. The context is part of the key, so a new context restarts the wait
    // even when the pointer has the same coordinates.
    static ImGuiContext* ctx = nullptr;
    static ImVec2 last(-FLT_MAX, -FLT_MAX);
    static double moved_at = 0.0;
    const ImGuiIO& io = ImGui::GetIO();
    // Movement is noticed only when this runs. tooltip_after_rest calls it just for a hovered
    // item, so a move made over empty space is seen at the next hover and the wait starts there,
    // with this call returning 0.
    if (ctx != ImGui::GetCurrentContext() || io.MousePos.x != last.x || io.MousePos.y != last.y) {
        ctx = ImGui::GetCurrentContext();
        last = io.MousePos;
        moved_at = ImGui::GetTime();
    }
    return static_cast<float>(ImGui::GetTime() - moved_at);
}

struct StyleVarGuard {
    StyleVarGuard(ImGuiStyleVar idx, ImVec2 v) { ImGui::PushStyleVar(idx, v); }
    ~StyleVarGuard() { ImGui::PopStyleVar(); }
    StyleVarGuard(const StyleVarGuard&) = delete;
    StyleVarGuard& operator=(const StyleVarGuard&) = delete;
};

// Tooltips have their own padding and wrap width, whatever the item under
// the pointer pushed (a child without padding would give a tooltip none,
// and its text would touch and lose its descenders to the border). The
// toolkit places the tooltip beside the pointer inside the window.
const ImVec2 kTooltipPadding{10.0f, 8.0f};
constexpr float kTooltipWrap = 320.0f;

void tooltip(std::string_view text) {
    // Pushed before BeginTooltip, because a window takes its padding from the style when it
    // begins.
    StyleVarGuard padding(ImGuiStyleVar_WindowPadding, kTooltipPadding);
    FontGuard font(require_font(Family::proportional, 14.0f));
    ColourGuard colour(ImGuiCol_Text, TEXT);
    ImGui::BeginTooltip();
    // The wrap position is a window-local x, not a width, hence the cursor's x is added.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + kTooltipWrap);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    // Copied before EndTooltip, while the text is still the last item.
    const ImRect r = ImGui::GetCurrentContext()->LastItemData.Rect;
    ImGui::EndTooltip();
    probe(Role::tooltip, text, r, u32(TEXT), 14.0f);
}

// The order of the test matters: pointer_rest() updates its record of the pointer as a side effect
// and is skipped for items that are not hovered.
void tooltip_after_rest(bool hovered, std::string_view text) {
    if (hovered && pointer_rest() >= TOOLTIP_DELAY) tooltip(text);
}

void hand_cursor(bool hovered) {
    if (hovered && item_enabled()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
}


ImGuiID id_of(std::string_view s) { return ImGui::GetID(s.data(), s.data() + s.size()); }

// Rounded outline drawn inside the edge.
void inner_outline(ImDrawList* d, const ImRect& r, ImU32 c, float rounding) {
    // The half-pixel inset on each side keeps the one-pixel stroke within the filled shape of the
    // same rectangle.
    d->AddRect(ImVec2(r.Min.x + 0.5f, r.Min.y + 0.5f), ImVec2(r.Max.x - 0.5f, r.Max.y - 0.5f), c, rounding, 0, 1.0f);
}

void draw_text(ImDrawList* d, ImFont* f, float px, ImVec2 at, Rgb c, std::string_view t) {
    d->AddText(f, px, at, col(c), t.data(), t.data() + t.size());
}

// Labels in a Row: measured first, then placed from either end.
void row_label(Row& row, bool right, const StyledText& t) {
    // The Row needs the size before anything is drawn, since text aligned to the right has to
    // start its own width before the end.
    const ImVec2 size = t.measure();
    if (right)
        row.right(size);
    else
        row.left(size);
    label(t);
}

void dot_cell(Rgb dot, float line_height) {
    // Read before Dummy, which moves the cursor on. The cell is 10 px wide and the dot 8 px
    // across, leaving 1 px on either side.
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(10.0f, line_height));
    ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(p.x + 5.0f, p.y + line_height * 0.5f), 4.0f, col(dot));
}

// Upper case by Unicode's mapping ("ß" becomes "SS"), via the C library's
// UTF-8 locale; without that locale only ASCII changes.
std::string upper(std::string_view s) {
    // Created on the first call and kept for the life of the process, so later headers don't pay
    // for the lookup.
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    std::string out;
    out.reserve(s.size());
    const char* p = s.data();
    const char* end = p + s.size();
    while (p < end) {
        unsigned int cp = 0;
        const int n = ImTextCharFromUtf8(&cp, p, end);
        if (n <= 0) break;
        p += n;
        // The C mapping gives one code point for one, so the single letter that becomes two is
        // handled by hand: "maß" gives "MASS".
        if (cp == 0xDF) {
            out += "SS";
            continue;
        }
        const unsigned int up = loc != static_cast<locale_t>(nullptr)
                                    ? static_cast<unsigned int>(towupper_l(static_cast<wint_t>(cp), loc))
                                    : (cp < 0x80 ? static_cast<unsigned int>(std::toupper(static_cast<int>(cp))) : cp);
        // Room for the four bytes of the longest UTF-8 sequence and a terminator.
        char buf[5] = {};
        out += ImTextCharToUtf8(buf, up);
    }
    return out;
}

// Written by toggle_switch while a knob is still moving and compared by animating(). The starting
// -1 matches no real frame.
int g_anim_frame = -1;
ImGuiContext* g_anim_ctx = nullptr;

// A sample without a value, or with NaN or infinity, counts as a gap. The scale, the runs and the
// hover search share this test, so that they agree on which samples have a point.
bool has_value(const ChartSample& s) { return s.value.has_value() && std::isfinite(*s.value); }

}  // namespace

ImVec2 StyledText::measure() const { return text_size(require_font(family, px), px, text); }

StyledText semibold(std::string text) { return {std::move(text), Family::semibold, 14.0f, TEXT}; }
StyledText semibold_text(std::string_view text) { return semibold(std::string(text)); }

void label(const StyledText& t) {
    FontGuard f(require_font(t.family, t.px));
    ColourGuard c(ImGuiCol_Text, t.colour);
    ImGui::TextUnformatted(t.text.data(), t.text.data() + t.text.size());
    // Records the palette colour before any dimming; whether the text is disabled is kept in the
    // item's enabled flag instead.
    probe(Role::text, t.text, ImGui::GetCurrentContext()->LastItemData.Rect, u32(t.colour), t.px);
}

void section_header(std::string_view title) {
    const std::string text = upper(title);
    ImFont* f = section_header_font();
    // Falls back to the semibold face when there is no dedicated header font. PushFont would
    // otherwise receive a null pointer and take the toolkit's default font.
    FontGuard fg(f != nullptr ? f : require_font(Family::semibold, 11.5f));
    ColourGuard c(ImGuiCol_Text, TEXT_SECONDARY);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    probe(Role::text, text, ImGui::GetCurrentContext()->LastItemData.Rect, u32(TEXT_SECONDARY), 11.5f);
}

void stat_row(std::string_view label_text, std::string_view value, std::optional<std::string_view> hover) {
    Row row;
    row_label(row, false, StyledText{std::string(label_text), Family::proportional, 13.0f, TEXT_SECONDARY});
    // Must stand between the two labels: IsItemHovered asks about the last item, so here the
    // tooltip belongs to the left label and not to the value.
    if (hover) tooltip_after_rest(ImGui::IsItemHovered(), *hover);
    row_label(row, true, semibold(std::string(value)).size(13.0f));
}

double sparkline_top(std::span<const ChartSample> samples) {
    double largest = 0.0;
    for (const ChartSample& s : samples)
        if (has_value(s)) largest = std::max(largest, *s.value);
    // Leaves 15 % of headroom, so a largest value of 100 gives a top of 115. The tiny floor keeps
    // the result above zero for empty or all-zero samples, because sparkline_runs divides by it.
    return 1.15 * std::max(largest, 0.000001);
}

// Splits the samples at gaps, so that a missing value breaks the line instead of being bridged.
// Points keep the order of the samples, and a run is stored only when it holds a point, which lets
// sparkline() call front() without a test.
std::vector<std::vector<ImVec2>> sparkline_runs(std::span<const ChartSample> samples, const ImRect& cell,
                                                std::chrono::steady_clock::time_point now) {
    const double top = sparkline_top(samples);
    const float w = cell.GetWidth();
    const float h = cell.GetHeight();
    std::vector<std::vector<ImVec2>> runs;
    std::vector<ImVec2> run;
    for (const ChartSample& s : samples) {
        if (!has_value(s)) {
            if (!run.empty()) runs.push_back(std::move(run));
            // A moved-from vector has an unspecified content, so it is cleared before being filled
            // again.
            run.clear();
            continue;
        }
        // A sample stamped later than now counts as age zero and sits on the right edge.
        const double age = std::max(0.0, std::chrono::duration<double>(now - s.at).count());
        // The right edge is now and the left edge is 60 s ago. In a 300 px wide cell a sample 15 s
        // old lies 75 px from the right; anything older than 60 s is held at the left edge.
        const float x = cell.Max.x - static_cast<float>(std::min(age, 60.0) / 60.0) * w;
        // Zero lies on the bottom edge, and 4 px are taken off the height. In a 40 px cell with a
        // top of 115, the value 100 rises 100 / 115 * 36, about 31 px.
        const float y = cell.Max.y - static_cast<float>(*s.value / top) * (h - 4.0f);
        run.emplace_back(x, y);
    }
    if (!run.empty()) runs.push_back(std::move(run));
    return runs;
}

void sparkline(std::string_view label_text, std::optional<std::string_view> current,
               std::span<const ChartSample> samples, std::string_view unit, int decimals,
               std::chrono::steady_clock::time_point now) {
    {
        // The inner block ends the Row's lifetime before the remaining width and the cursor are
        // read for the chart.
        Row row;
        row_label(row, false, StyledText{std::string(label_text), Family::proportional, 13.0f, TEXT});
        row_label(row, true, semibold(std::string(current.value_or("—"))).size(13.0f));
    }
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const ImRect cell(p, ImVec2(p.x + width, p.y + 40.0f));
    ImGui::ItemSize(cell.GetSize());
    // The space is already reserved by ItemSize, so a chart scrolled out of view keeps its place
    // in the layout while its drawing, its record and its tooltip are skipped.
    if (!ImGui::ItemAdd(cell, 0)) return;
    // Asked while the cell is still the last item; the answer is used after the chart is drawn.
    const bool hovered = ImGui::IsItemHovered();
    probe(Role::chart, label_text, cell);
    ImDrawList* d = ImGui::GetWindowDrawList();
    d->AddLine(ImVec2(cell.Min.x, cell.Max.y - 0.5f), ImVec2(cell.Max.x, cell.Max.y - 0.5f), col(OUTLINE), 1.0f);

    // With no usable sample the baseline stays and a centred notice takes the place of the curve.
    // Returning here also means that the code below has at least one point to work with.
    if (std::none_of(samples.begin(), samples.end(), has_value)) {
        const std::string_view text = "Measuring…";
        ImFont* f = require_font(Family::proportional, 12.0f);
        const ImVec2 ts = text_size(f, 12.0f, text);
        const ImVec2 at(cell.GetCenter().x - ts.x * 0.5f, cell.GetCenter().y - ts.y * 0.5f);
        draw_text(d, f, 12.0f, at, TEXT_MUTED, text);
        probe(Role::text, text, ImRect(at, ImVec2(at.x + ts.x, at.y + ts.y)), u32(TEXT_MUTED), 12.0f);
        return;
    }

    for (const auto& run : sparkline_runs(samples, cell, now)) {
        // A polyline needs two points, so a lone sample between gaps is shown as a dot.
        if (run.size() >= 2)
            d->AddPolyline(run.data(), static_cast<int>(run.size()), col(ACCENT), ImDrawFlags_None, 2.0f);
        else
            d->AddCircleFilled(run.front(), 2.5f, col(ACCENT));
    }

    {
        const std::string_view axis = "60 s";
        ImFont* f = require_font(Family::proportional, 10.0f);
        draw_text(d, f, 10.0f, cell.Min, TEXT_MUTED, axis);
        const ImVec2 ts = text_size(f, 10.0f, axis);
        probe(Role::text, axis, ImRect(cell.Min, ImVec2(cell.Min.x + ts.x, cell.Min.y + ts.y)), u32(TEXT_MUTED), 10.0f);
    }

    if (!hovered) return;
    // The sample nearest the pointer; on a tie the older one.
    const float mx = ImGui::GetIO().MousePos.x;
    // The same samples, cell and time give the same points as those drawn above, so the marker
    // lands exactly on the curve.
    const auto runs = sparkline_runs(samples, cell, now);
    const ChartSample* best = nullptr;
    ImVec2 best_point;
    float best_d = FLT_MAX;
    // These two indices follow the samples through the runs. For value, value, gap, value they
    // select points (0,0), (0,1) and (1,0). The split must stay in step with sparkline_runs, or
    // the lookup below would run past a run's end.
    size_t run_i = 0, point_i = 0;
    bool in_run = false;
    for (const ChartSample& s : samples) {
        if (!has_value(s)) {
            // Only the first gap after a run moves on to the next one; leading gaps and repeated
            // gaps produced no run and must not be counted.
            if (in_run) ++run_i, point_i = 0;
            in_run = false;
            continue;
        }
        in_run = true;
        const ImVec2 pt = runs[run_i][point_i++];
        if (std::fabs(pt.x - mx) < best_d) best = &s, best_point = pt, best_d = std::fabs(pt.x - mx);
    }
    if (best == nullptr) return;
    d->AddLine(ImVec2(best_point.x, cell.Min.y), ImVec2(best_point.x, cell.Max.y), col(TEXT_SECONDARY), 1.0f);
    d->AddCircleFilled(best_point, 4.0f, col(ACCENT));
    d->AddCircle(best_point, 4.0f, col(SURFACE_WINDOW), 0, 2.0f);
    const double age = std::max(0.0, std::chrono::duration<double>(now - best->at).count());
    char buf[128];
    // The precision is held to 0 to 9 digits, the unit is printed by length because a view need
    // not be terminated, and the age is cut to whole seconds: 4.9 becomes 4. A text too long for
    // the buffer is truncated, still with its terminator.
    std::snprintf(buf, sizeof buf, "%.*f %.*s · %lld s ago", std::clamp(decimals, 0, 9), *best->value,
                  static_cast<int>(unit.size()), unit.data(), static_cast<long long>(age));
    tooltip(buf);
}

void status_line(Rgb dot, std::string_view text) {
    dot_cell(dot, 14.0f);
    ImGui::SameLine();
    label(StyledText{std::string(text), Family::proportional, 14.0f, TEXT});
}

void text_then_dot(Rgb dot, std::string_view text) {
    label(StyledText{std::string(text), Family::proportional, 14.0f, TEXT});
    ImGui::SameLine();
    dot_cell(dot, 14.0f);
}

Response icon_button(IconKind icon, std::string_view text) {
    // The text is never painted on the button. It supplies the ID, the tooltip and the recorded
    // label, so two buttons with the same text in one ID scope would clash.
    const Cell c = cell(id_of(text), ImVec2(40.0f, 40.0f), FocusKind::button);
    ImDrawList* d = ImGui::GetWindowDrawList();
    d->AddRectFilled(c.rect.Min, c.rect.Max, col(c.hovered ? WIDGET_HOVER : SURFACE_BAR), 10.0f);
    inner_outline(d, c.rect, col(OUTLINE_STRONG), 10.0f);
    const ImVec2 m = c.rect.GetCenter();
    draw_icon(d, ImVec2(m.x - 9.0f, m.y - 9.0f), 18.0f, icon, col(TEXT));
    tooltip_after_rest(c.hovered, text);
    probe(Role::button, text, c.rect, u32(TEXT));
    return {c.activated(), false, c.hovered, c.rect};
}

// The state on is only read: a click comes back in the response, and the caller flips its own
// value and passes it in next time. The on colours take precedence over the hover colours.
Response chip_toggle(IconKind icon, std::string_view text, bool on, bool show_label) {
    ImFont* f = require_font(Family::semibold, 14.0f);
    const ImVec2 ts = text_size(f, 14.0f, text);
    // The icon starts at 14 and is 18 wide, the text starts at 40 and 16 px follow it. A text of
    // 60 px thus makes a chip of 116 px; without the label the chip is a 40 px square.
    const float width = show_label ? ts.x + 56.0f : 40.0f;
    const Cell c = cell(id_of(text), ImVec2(width, 40.0f), FocusKind::toggle);
    const Rgb fill = on ? ACCENT_TINT : c.hovered ? WIDGET_HOVER : CHIP_IDLE;
    const Rgb outline = on ? ACCENT : c.hovered ? OUTLINE_STRONG : OUTLINE;
    const Rgb fg = on ? ACCENT : TEXT;
    ImDrawList* d = ImGui::GetWindowDrawList();
    d->AddRectFilled(c.rect.Min, c.rect.Max, col(fill), 10.0f);
    inner_outline(d, c.rect, col(outline), 10.0f);
    const float cy = c.rect.GetCenter().y;
    if (show_label) {
        draw_icon(d, ImVec2(c.rect.Min.x + 14.0f, cy - 9.0f), 18.0f, icon, col(fg));
        draw_text(d, f, 14.0f, ImVec2(c.rect.Min.x + 40.0f, cy - ts.y * 0.5f), fg, text);
    } else {
        draw_icon(d, ImVec2(c.rect.GetCenter().x - 9.0f, cy - 9.0f), 18.0f, icon, col(fg));
        // Needed just in this branch, since the other one shows the text itself.
        tooltip_after_rest(c.hovered, text);
    }
    probe(Role::checkbox, text, c.rect, u32(fg), 14.0f, on);
    return {c.activated(), false, c.hovered, c.rect};
}

// Paints straight onto the given draw list and takes no space in the layout. Colours go through
// u32() instead of col(), so neither the style's alpha nor a disabled block dims the badge.
void overlay_badge(ImDrawList* d, ImVec2 anchor, Align h, Align v, std::optional<Rgb> dot, std::string_view text,
                   FontSpec font) {
    if (d == nullptr) return;
    ImFont* f = require_font(font.family, font.px);
    const ImVec2 ts = text_size(f, font.px, text);
    // There are 10 px of padding on both sides and 5 above and below. A dot adds 14 px, which is
    // exactly how far the text start moves below, from 10 to 24.
    const ImVec2 size(ts.x + 20.0f + (dot ? 14.0f : 0.0f), ts.y + 10.0f);
    // Moves the anchor to the box's low edge. For an anchor at 100 and a length of 40, start gives
    // 100, center 80 and the remaining case 60.
    const auto place = [](float a, Align al, float len) {
        return al == Align::start ? a : al == Align::center ? a - len * 0.5f : a - len;
    };
    const ImVec2 min(place(anchor.x, h, size.x), place(anchor.y, v, size.y));
    const ImRect r(min, ImVec2(min.x + size.x, min.y + size.y));
    d->AddRectFilled(r.Min, r.Max, IM_COL32(0, 0, 0, 153), size.y * 0.5f);
    const float mid = r.GetCenter().y;
    if (dot) d->AddCircleFilled(ImVec2(r.Min.x + 14.0f, mid), 3.5f, u32(*dot));
    if (!text.empty()) {
        d->AddText(f, font.px, ImVec2(r.Min.x + (dot ? 24.0f : 10.0f), mid - ts.y * 0.5f), u32(TEXT), text.data(),
                   text.data() + text.size());
    }
    probe(Role::badge, text, r, u32(TEXT), font.px);
}

void slider_end_labels(std::string_view left, std::string_view right) {
    // The labels tuck right under the slider above.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y);
    // The row gets the height of the small font that its labels use.
    const float line = require_font(Family::proportional, 12.0f)->FontSize;
    Row row(line);
    row_label(row, false, StyledText{std::string(left), Family::proportional, 12.0f, TEXT_MUTED});
    row_label(row, true, StyledText{std::string(right), Family::proportional, 12.0f, TEXT_MUTED});
}

// Wraps the toolkit's own button, so the font has to be pushed before the caption is measured; the
// same font is then used to draw it.
Response button(std::string_view caption) {
    FontGuard fg(require_font(Family::proportional, 14.0f));
    ColourGuard cg(ImGuiCol_Text, TEXT);
    const ImVec2 ts = ImGui::CalcTextSize(caption.data(), caption.data() + caption.size());
    // Adds 14 px at each side. One 14 px line needs 30 px and gets the 40 px minimum, while two
    // lines need 44 and grow past it.
    const ImVec2 size(ts.x + 28.0f, std::max(INTERACT_HEIGHT, ts.y + 16.0f));
    // ButtonEx wants a terminated string, which a view does not promise.
    const std::string label_text(caption);
    Response r;
    r.clicked = ImGui::ButtonEx(label_text.c_str(), size);
    // A reference to the toolkit's live record, not a copy, so it must be used before another item
    // is submitted.
    const ImGuiLastItemData& last = ImGui::GetCurrentContext()->LastItemData;
    r.rect = last.Rect;
    r.hovered = ImGui::IsItemHovered();
    const FocusInput in = focus_item(last.ID, last.Rect, FocusKind::button);
    // Activation through focus counts as a click too. It is checked against the disabled state
    // here, because it does not pass through the toolkit's button.
    if (in.activate && item_enabled()) r.clicked = true;
    hand_cursor(r.hovered);
    probe(Role::button, caption, r.rect, u32(TEXT), 14.0f);
    return r;
}

// Rounds to multiples of the step counted from zero, not from the minimum, and clamps afterwards.
// With a step of 0.5, 7.3 becomes 7.5; with a step of 5 and a minimum of 1, 2 rounds to 0 and is
// lifted to 1. A step of zero or less only clamps.
double snap(double v, double minimum, double maximum, double step) {
    if (step > 0.0) v = std::round(v / step) * step;
    // std::clamp requires ordered bounds, so a maximum below the minimum is raised to it and the
    // minimum is returned.
    return std::clamp(v, minimum, std::max(minimum, maximum));
}

// Writes to value only on a drag, a press or a focus step. A value that arrives outside the range
// is left as it is; just the knob's drawn position is limited.
Response value_slider(double& value, double minimum, double maximum, double step, std::string_view name) {
    const double entry = value;
    const Cell c = cell(id_of(name), ImVec2(ImGui::GetContentRegionAvail().x, 28.0f), FocusKind::slider,
                            ImGuiButtonFlags_PressedOnClick);
    // The 9 px inset equals the knob's radius, so the knob stays inside the cell at both ends. The
    // right end is kept from falling left of it when the cell is very narrow.
    const float left = c.rect.Min.x + 9.0f;
    const float right = std::max(c.rect.Max.x - 9.0f, left);
    const float cy = c.rect.GetCenter().y;
    // The toolkit reports the press on mouse-down, so the knob jumps to the pointer at once and
    // follows it while held. In a range of 0 to 100 with a step of 5, a pointer 43 % along gives
    // 43, which snaps to 45.
    if ((c.held || c.pressed) && item_enabled()) {
        const float span = right - left;
        const double t = span > 0.0f ? std::clamp((ImGui::GetIO().MousePos.x - left) / span, 0.0f, 1.0f) : 0.0;
        value = snap(minimum + t * (maximum - minimum), minimum, maximum, step);
    }
    if (item_enabled()) {
        if (c.focus.step_down) value = snap(value - step, minimum, maximum, step);
        if (c.focus.step_up) value = snap(value + step, minimum, maximum, step);
    }
    // An empty or reversed range puts the knob at the left end and avoids a division by zero.
    const double f = maximum > minimum ? std::clamp((value - minimum) / (maximum - minimum), 0.0, 1.0) : 0.0;
    const float knob = left + static_cast<float>(f) * (right - left);
    ImDrawList* d = ImGui::GetWindowDrawList();
    d->AddRectFilled(ImVec2(left, cy - 3.0f), ImVec2(right, cy + 3.0f), col(TRACK), 3.0f);
    d->AddRectFilled(ImVec2(left, cy - 3.0f), ImVec2(knob, cy + 3.0f), col(ACCENT), 3.0f);
    d->AddCircleFilled(ImVec2(knob, cy), 9.0f, col(ACCENT));
    // Records the value as it was on entry, before this frame's input changed it.
    probe(Role::slider, name, c.rect, u32(ACCENT), 0.0f, false, entry);
    return {c.pressed, value != entry, c.hovered, c.rect};
}

Response toggle_switch(bool on, std::string_view name) {
    const Cell c = cell(id_of(name), ImVec2(44.0f, 40.0f), FocusKind::toggle);
    // Progress toward "on", kept by the toolkit so the knob glides.
    float* p = ImGui::GetStateStorage()->GetFloatRef(c.id, -1.0f);
    // The target follows the caller's on, not the click. The knob therefore starts to move once
    // the caller passes in the new state.
    const float target = on ? 1.0f : 0.0f;
    // The storage default of -1 lies outside the 0 to 1 progress range and so marks a switch that
    // has not been shown before.
    if (*p < 0.0f) {
        *p = target;  // first shown: at its end position at once
    } else if (*p != target) {
        // Progress is linear in time: at 60 frames per second each frame adds 1/60 / 0.2, about
        // 0.083, so a full move takes around 12 frames.
        const float stepped = *p + (target > *p ? 1.0f : -1.0f) * ImGui::GetIO().DeltaTime / ANIMATION_TIME;
        *p = on ? std::min(stepped, 1.0f) : std::max(stepped, 0.0f);
        if (std::fabs(*p - target) < 1e-4f) *p = target;  // float steps may stop just short
        // Stamped only while there is still way to go, so animating() turns false once the knob
        // has arrived.
        if (*p != target) g_anim_frame = ImGui::GetFrameCount(), g_anim_ctx = ImGui::GetCurrentContext();
    }
    const auto ease = [](float t) { return 1.0f - (1.0f - t) * (1.0f - t) * (1.0f - t); };
    // The cubic curve starts fast and settles slowly, and it is mirrored for switching off so both
    // directions feel alike. A progress of 0.5 gives 0.875 on the way on and 0.125 on the way off.
    const float a = on ? ease(*p) : 1.0f - ease(1.0f - *p);
    const ImVec2 m = c.rect.GetCenter();
    const ImRect pill(ImVec2(m.x - 22.0f, m.y - 12.0f), ImVec2(m.x + 22.0f, m.y + 12.0f));
    ImDrawList* d = ImGui::GetWindowDrawList();
    d->AddRectFilled(pill.Min, pill.Max, col(on ? ACCENT : TRACK), 12.0f);
    const float x0 = pill.Min.x + 12.0f;
    const float x1 = pill.Max.x - 12.0f;
    // The knob's centre travels 20 px inside the 44 px pill. Colours change at once with on; just
    // the position glides.
    d->AddCircleFilled(ImVec2(x0 + a * (x1 - x0), m.y), 9.0f, col(on ? ON_ACCENT : TEXT));
    probe(Role::checkbox, name, c.rect, u32(on ? ACCENT : TRACK), 0.0f, on, a);
    return {c.activated(), c.activated(), c.hovered, c.rect};
}

// True only if a switch drawn earlier in this same frame and context is still moving, so ask after
// the widgets are drawn and before the next frame begins.
bool animating() { return g_anim_ctx == ImGui::GetCurrentContext() && g_anim_frame == ImGui::GetFrameCount(); }

void divider() {
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(width, 1.0f));
    ImGui::GetWindowDrawList()->AddRectFilled(p, ImVec2(p.x + width, p.y + 1.0f), col(OUTLINE));
    probe(Role::divider, "", ImRect(p, ImVec2(p.x + width, p.y + 1.0f)), u32(OUTLINE));
}

// Shrinks the widest entries to a common cap and leaves narrower ones alone. Wanted widths 50, 100
// and 200 in a room of 240 become 50, 95 and 95. The result keeps the order of the input, since
// only a copy is sorted.
std::vector<float> fit_widths(std::span<const float> wanted, float room) {
    std::vector<float> out(wanted.begin(), wanted.end());
    float sum = 0.0f;
    for (float w : wanted) sum += w;
    if (sum <= room || out.empty()) return out;
    std::vector<float> sorted = out;
    std::sort(sorted.begin(), sorted.end());
    float left = std::max(room, 0.0f);
    float cap = 0.0f;
    for (size_t k = 0; k < sorted.size(); ++k) {
        // Shares what is left equally among the entries not yet settled. In the example the cap is
        // 80, so 50 fits and is taken off; the next cap, 190 / 2 = 95, is below 100 and ends the
        // search.
        cap = left / static_cast<float>(sorted.size() - k);
        if (cap <= sorted[k]) break;
        left -= sorted[k];
    }
    for (float& w : out) w = std::min(w, cap);
    return out;
}

// Relies on measure() not shrinking as the text grows, which is what makes the binary search
// valid. If not even the ellipsis fits, it is returned alone, so the result can be wider than
// asked.
std::string ellipsize(std::string_view text, float width, const std::function<float(std::string_view)>& measure) {
    if (measure(text) <= width) return std::string(text);
    // Whole code points only: cut at the last sequence start that fits.
    std::vector<size_t> starts;
    for (size_t i = 0; i < text.size();) {
        starts.push_back(i);
        char32_t code = 0;
        const size_t n = text::decode_utf8(text, i, code);
        // Steps over one byte when nothing could be decoded, so the loop keeps advancing on
        // malformed text.
        i += n == 0 ? 1 : n;
    }
    size_t lo = 0, hi = starts.size();  // keep starts[0..k) code points
    while (lo < hi) {
        // Rounded up, because lo = mid would otherwise repeat forever once hi is lo + 1. With five
        // code points of which two fit, mid takes 3, 1 and 2, and "abcde" becomes "ab…".
        const size_t mid = (lo + hi + 1) / 2;
        const size_t end = mid < starts.size() ? starts[mid] : text.size();
        if (measure(std::string(text.substr(0, end)) + "…") <= width) {
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    const size_t end = lo < starts.size() ? starts[lo] : text.size();
    return std::string(text.substr(0, end)) + "…";
}

// Returns the option activated in this frame, even when it is the selected one, and stores
// nothing. An empty selection, or one past the end, highlights no option.
std::optional<size_t> segmented_control(std::string_view id, std::span<const std::string> options,
                                        std::optional<size_t> selected, Rgb frame_fill, bool fit, float max_width) {
    IdGuard guard(id);
    ImFont* f = require_font(Family::semibold, 14.0f);
    const float avail = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    // At least one, so an empty list does not divide by zero.
    const float n = static_cast<float>(std::max<size_t>(options.size(), 1));
    std::vector<float> widths;
    // The 8 px are the frame's 4 px margin at both ends. Without fit, 308 px and three options
    // give 100 px each; with fit, an option asks for its text plus 28 px and is capped by
    // fit_widths if the sum exceeds the room.
    for (const std::string& o : options) widths.push_back(fit ? text_size(f, 14.0f, o).x + 28.0f : (avail - 8.0f) / n);
    if (fit) widths = fit_widths(widths, max_width - 8.0f);
    float sum = 0.0f;
    for (float w : widths) sum += w;
    const float frame_w = std::max(fit ? sum + 8.0f : avail, 1.0f);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImRect frame(origin, ImVec2(origin.x + frame_w, origin.y + 48.0f));
    ImDrawList* d = ImGui::GetWindowDrawList();
    d->AddRectFilled(frame.Min, frame.Max, col(frame_fill), 12.0f);
    if (frame_fill != SURFACE_PANEL) inner_outline(d, frame, col(OUTLINE), 12.0f);

    std::optional<size_t> clicked;
    float x = origin.x + 4.0f;
    for (size_t i = 0; i < options.size(); ++i) {
        ImGui::SetCursorScreenPos(ImVec2(x, origin.y + 4.0f));
        const Cell c =
            cell(ImGui::GetCurrentWindow()->GetID(static_cast<int>(i)), ImVec2(widths[i], 40.0f), FocusKind::radio);
        const bool is_selected = selected == i;
        if (is_selected)
            d->AddRectFilled(c.rect.Min, c.rect.Max, col(ACCENT), 8.0f);
        else if (c.hovered)
            d->AddRectFilled(c.rect.Min, c.rect.Max, col(WIDGET_HOVER), 8.0f);
        const Rgb fg = is_selected ? ON_ACCENT : c.hovered ? TEXT : TEXT_SOFT;
        // A text cut short keeps 14 px free on either side.
        const std::string shown = ellipsize(options[i], c.rect.GetWidth() - 28.0f, [&](std::string_view t) {
            return text_size(f, 14.0f, t).x;
        });
        const ImVec2 ts = text_size(f, 14.0f, shown);
        const ImVec2 m = c.rect.GetCenter();
        // Still needed after shortening, since ellipsize can return an ellipsis wider than a very
        // narrow option.
        d->PushClipRect(c.rect.Min, c.rect.Max, true);
        draw_text(d, f, 14.0f, ImVec2(m.x - ts.x * 0.5f, m.y - ts.y * 0.5f), fg, shown);
        d->PopClipRect();
        probe(Role::radio, options[i], c.rect, u32(fg), 14.0f, is_selected);
        if (shown != options[i]) tooltip_after_rest(c.hovered, options[i]);
        if (c.activated()) clicked = i;
        x += c.rect.GetWidth();
    }
    // The options were placed by absolute position. Going back to the origin and submitting one
    // Dummy makes the layout continue below the whole frame.
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(frame.GetSize());
    return clicked;
}

void label_with_value(std::string_view label_text, std::string_view value) {
    Row row;
    row_label(row, false, StyledText{std::string(label_text), Family::proportional, 14.0f, TEXT});
    row_label(row, true, semibold_text(value));
}

// As with the toolkit's own call, EndCombo must follow only when this returns true.
bool begin_combo(const char* id, const std::string& face, size_t entries) {
    // The list keeps a margin of its own above and below its rows, whatever
    // the region the drop-down sits in pushed (the toolkit takes the
    // list's vertical padding from the style when it opens it).
    constexpr float kListMargin = 6.0f;
    // Rows are taken as INTERACT_HEIGHT tall and touching, which list_entry ensures. Five entries
    // need 5 * 40 + 12 = 212 px; eight would need 332 and scroll within the 320 px limit.
    const float wanted = static_cast<float>(entries) * INTERACT_HEIGHT + 2.0f * kListMargin;
    ImGui::SetNextWindowSizeConstraints(ImVec2(0.0f, 0.0f), ImVec2(FLT_MAX, std::min(wanted, COMBO_MAX_HEIGHT)));
    // Measured before the combo: once open, the current window is its list.
    const float width = ImGui::CalcItemWidth();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float height = ImGui::GetFrameHeight();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(ImGui::GetStyle().WindowPadding.x, kListMargin));
    const bool open = ImGui::BeginCombo(id, face.c_str(), ImGuiComboFlags_NoArrowButton);
    // Popped whether or not the list opened; the list has already taken its padding by now.
    ImGui::PopStyleVar();
    const float side = std::min(12.0f, height);
    // Uses the draw list saved before the combo, so the arrow lands on the closed face even while
    // the list is the current window.
    chevron(draw, ImVec2(at.x + width - 8.0f - side * 0.5f, at.y + height * 0.5f), side, true,
            ImGui::GetColorU32(ImGuiCol_Text));
    return open;
}

bool list_entry(std::string_view text, bool selected) {
    constexpr float kTextInset = 12.0f;
    ImFont* f = require_font(Family::proportional, 14.0f);
    const ImVec2 ts = text_size(f, 14.0f, text);
    bool clicked = false;
    {
        IdGuard id(text);
        // No vertical gap between rows, so their total matches the height that begin_combo worked
        // out.
        StyleVarGuard spacing(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0.0f));
        // The selected row keeps the accent while hovered or pressed, so its
        // dark text stays readable.
        ColourGuard hovered(ImGuiCol_HeaderHovered, selected ? ACCENT : WIDGET_HOVER);
        ColourGuard active(ImGuiCol_HeaderActive, selected ? ACCENT : WIDGET_HOVER);
        // The visible label is empty and the ID comes from the pushed text, so entries in one list
        // need different texts. The text itself is painted below, over the row's fill.
        clicked = ImGui::Selectable("##entry", selected, ImGuiSelectableFlags_SpanAvailWidth,
                                    ImVec2(ts.x + 2.0f * kTextInset, INTERACT_HEIGHT));
    }
    // Still the Selectable's rectangle: the guards that ended above submit no items.
    const ImRect r = ImGui::GetCurrentContext()->LastItemData.Rect;
    const Rgb fg = selected ? ON_ACCENT : TEXT;
    draw_text(ImGui::GetWindowDrawList(), f, 14.0f, ImVec2(r.Min.x + kTextInset, r.GetCenter().y - ts.y * 0.5f), fg,
              text);
    probe(Role::radio, text, r, u32(fg), 14.0f, selected);
    return clicked;
}

void hover_tooltip(bool hovered, std::string_view text) { tooltip_after_rest(hovered, text); }

void chevron(ImDrawList* draw, ImVec2 centre, float size, bool down, ImU32 colour) {
    const ImVec2 min(centre.x - size * 0.5f, centre.y - size * 0.5f);
    draw_icon(draw, min, size, down ? IconKind::ChevronDown : IconKind::ChevronRight, colour);
    // Every arrow carries the same label, so a search by label alone finds the first one recorded.
    probe(Role::badge, "chevron", ImRect(min, ImVec2(min.x + size, min.y + size)), colour);
}

}  // namespace vantorel::theme
