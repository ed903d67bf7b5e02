// The strip's layout and its captures section: header, Record/Stop, Take
// snapshot, and the notice line. The gallery tiles are in gallery.cpp.
#include "apps/window/kit/guards.hpp"
#include "apps/window/state/screen_state.hpp"
#include "apps/window/strip/draw.hpp"
#include "apps/window/strip/strip.hpp"
#include "apps/window/theme/style.hpp"
#include "apps/window/theme/widgets.hpp"
#include "core/text.hpp"

#include <cmath>
#include <cstdio>
#include <numbers>

namespace vantorel::strip {

// The gallery tiles (gallery.cpp).
void gallery(ScreenState& app, float width, float row_height);

namespace {

namespace fs = std::filesystem;
using theme::Family;

// The pulse of the recording dot: 55 % to 100 % once a second.
float pulse(double seconds) { return static_cast<float>(std::fabs(std::cos(std::numbers::pi * seconds)) * 0.45 + 0.55); }

// Stopping stays possible when video has ceased, while starting needs video. The button's hit cell
// must remain the last layout item submitted here, because captures_row reads that item's
// rectangle to place the snapshot button.
void record_button(ScreenState& app, bool video_flowing, float row_height) {
    const auto recorder = capture::status(*app.engine.recorder);
    const bool recording = recorder.has_value();
    // The recorder keeps its start on the steady clock.
    const auto since = recording ? std::chrono::steady_clock::now() - recorder->started : std::chrono::nanoseconds(0);
    // A start time later than now would give a negative span, so it counts as zero for both the
    // label and the dot.
    const auto elapsed = std::max(std::chrono::nanoseconds(0), std::chrono::duration_cast<std::chrono::nanoseconds>(since));
    const int64_t whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    const std::string label = recording ? stop_label(whole) : "Record";
    const bool enabled = recording || video_flowing;

    // The timer's digits in fixed cells: the button keeps its width from
    // one second to the next, and the buttons and tiles after it stay put.
    ImFont* font = theme::require_font(Family::semibold, 14.0f);
    const ImVec2 ts = theme::tabular_size(font, 14.0f, label);
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(cursor.x, cursor.y + (row_height - 40.0f) * 0.5f));
    // The 52 px are the 36 px before the text, where the dot sits, plus 16 px after it. The cell
    // is made before any drawing, because the drawing needs its rectangle and hover state.
    const draw::Hit h = draw::hit(ImGui::GetID("record"), ImVec2(std::floor(ts.x) + 52.0f, 40.0f), enabled);

    ImDrawList* d = ImGui::GetWindowDrawList();
    theme::Rgb fill = theme::WIDGET_IDLE, stroke = theme::OUTLINE;
    if (recording) {
        stroke = theme::BAD;
    } else if (h.hovered && video_flowing) {
        fill = theme::WIDGET_HOVER;
        stroke = theme::OUTLINE_STRONG;
    }
    d->AddRectFilled(h.rect.Min, h.rect.Max, theme::u32(fill), 10.0f);
    draw::inner_outline(d, h.rect, theme::u32(stroke), 10.0f);
    const float a = enabled ? 1.0f : 0.4f;
    // The pulse runs on the recording's own time, so it starts at full strength: 1.0 at 0 s, 0.55
    // at 0.5 s and 1.0 again at 1 s. When idle, the dot only takes the button's fade.
    const float k = recording ? pulse(std::chrono::duration<double>(elapsed).count()) * a : a;
    const float cy = h.rect.GetCenter().y;
    d->AddCircleFilled(ImVec2(h.rect.Min.x + 21.0f, cy), 3.5f, draw::faded(theme::BAD, k), 16);
    theme::draw_tabular(d, font, 14.0f, ImVec2(h.rect.Min.x + 36.0f, cy - ts.y * 0.5f), draw::faded(theme::TEXT, a),
                        label);
    if (!enabled) theme::hover_tooltip(h.hovered, "Connect a phone to record.");
    // Two records are made: the button under a name that does not change with the timer, and the
    // text exactly as drawn, for example "Stop  01:15".
    draw::record(theme::Role::button, recording ? "Stop recording" : "Record", h.rect, enabled,
                 draw::faded(theme::TEXT, a), 14.0f);
    draw::record(theme::Role::text, label, h.rect, enabled, draw::faded(theme::TEXT, a), 14.0f);
    // An inert cell never reports a click, so reaching the start branch already implies that video
    // is flowing.
    if (h.clicked) {
        if (recording) {
            capture::stop(*app.engine.recorder);
        } else if (auto started = engine::start_recording(app.engine); !started) {
            set_error_notice(app, "Couldn't start recording: " + text::escape_control(started.error().message()));
        }
    }
}

}  // namespace

// Six tiles share what is left after 224 px of fixed deductions. A section of 800 px gives 576 / 6
// = 96 px; below 488 px the width stays at 44, and above 896 px at 112.
float tile_width(float section_width) {
    return std::floor(std::clamp((section_width - 120.0f - 40.0f - 24.0f - 40.0f) / 6.0f, 44.0f, 112.0f));
}

// Keeps the 1.6:1 shape in whole pixels: a width of 112 gives 70, and 44 gives 27.5, rounded to
// 28.
float tile_height(float tw) { return std::round(tw / 1.6f); }

// Predicts the height that strip_panel's layout takes, so the two must change together: the 1000
// px switch, the stacking order and the divider's spaces are repeated there. The sum uses
// theme::ITEM_SPACING where the drawing code uses the style's ItemSpacing, so it fits only while
// those agree.
float content_height(float inner_width) {
    constexpr float sp = theme::ITEM_SPACING;
    const float captures = kHeaderHeight + sp + theme::INTERACT_HEIGHT + sp + kNoticeHeight;
    const float scenes = kHeaderHeight + sp + kChipHeight;
    if (inner_width >= 1000.0f) return std::max(captures, scenes);
    // Spaces of 6 px on top of the item spacing around the 1 px divider.
    return captures + sp + 6.0f + 1.0f + sp + 6.0f + scenes;
}

// The width decides first and the row height then limits it. A section of 800 px asks for 96 x 60;
// in a row of 40 px that becomes 64 x 40.
ImVec2 tile_size(float section_width, float row_height) {
    const float tw = tile_width(section_width);
    const float th = tile_height(tw);
    if (th <= row_height) return ImVec2(tw, th);
    // Never taller than the row (it would reach the header above and the
    // notice below): the row's height, in the tile's 1.6:1 shape.
    return ImVec2(std::floor(row_height * 1.6f), row_height);
}

// Gives the texture coordinates of the largest centred 1.6:1 part of a picture, so a tile is
// filled without distortion. 1920 x 1080 has a ratio of 1.78 and loses its sides, keeping u from
// 0.05 to 0.95; 1080 x 1920 keeps the full width and v from about 0.32 to 0.68. A height of 0 is
// taken as 1 to avoid dividing by zero.
ImRect crop_uv(uint32_t width, uint32_t height) {
    const float a = static_cast<float>(width) / static_cast<float>(std::max<uint32_t>(height, 1));
    if (a > 1.6f) return ImRect(0.5f - 0.8f / a, 0.0f, 0.5f + 0.8f / a, 1.0f);
    return ImRect(0.0f, 0.5f - a / 3.2f, 1.0f, 0.5f + a / 3.2f);
}

// Minutes are not carried into hours: 3725 s reads "Stop  62:05". Negative input reads 00:00.
std::string stop_label(int64_t elapsed_seconds) {
    const int64_t s = std::max<int64_t>(0, elapsed_seconds);
    char buf[48];
    std::snprintf(buf, sizeof buf, "Stop  %02lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
    return buf;
}

// The guard has to stay alive across the icon_button call for the fade to apply. The final test on
// enabled makes sure an inactive button never reports a click.
bool snapshot_button(bool enabled) {
    ui::Disabled faded(!enabled);
    return theme::icon_button(theme::IconKind::Camera, "Take snapshot").clicked && enabled;
}

// Places everything from the saved origin instead of relying on the layout cursor, so the centred
// title and the right-aligned link cannot change the header's height.
void captures_header(ScreenState&, const EngineStatus& status, float width) {
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    constexpr float kHeight = kHeaderHeight;
    const float header_h = theme::require_font(Family::semibold, 11.5f)->FontSize;
    ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + (kHeight - header_h) * 0.5f));
    theme::section_header("Capture");

    const ImVec2 ts = draw::text_size(Family::proportional, 12.0f, "See all");
    ImGui::SetCursorScreenPos(ImVec2(origin.x + width - ts.x, origin.y + (kHeight - ts.y) * 0.5f));
    const draw::Hit h = draw::hit(ImGui::GetID("see_all"), ts, true);
    draw::text_at(ImGui::GetWindowDrawList(), Family::proportional, 12.0f, h.rect.Min, theme::u32(theme::ACCENT),
                  "See all");
    draw::record(theme::Role::button, "See all", h.rect, true, theme::u32(theme::ACCENT), 12.0f);
    if (h.clicked) {
        const fs::path folder = capture::videos_dir(status.settings.captures_dir);
        (void)capture::create_folder(folder);  // a failure still opens what is there
        open_in_explorer(folder);
    }
    // Sets the cursor to where the next item would go after a header of exactly kHeight, which is
    // where captures_row takes its origin.
    ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + kHeight + ImGui::GetStyle().ItemSpacing.y));
}

// Lays out the two buttons and the gallery from left to right. Each x comes from the right edge of
// the item before it, while y is always taken from the origin, since the record button is centred
// in the row and may start at another height.
void captures_row(ScreenState& app, bool video_flowing, float width) {
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float row_h = theme::INTERACT_HEIGHT;
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    record_button(app, video_flowing, row_h);

    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetItemRectMax().x + spacing, origin.y));
    const StripState& s = app.strip_state;
    // One snapshot at a time: the button is inactive while a request waits for its frame and while
    // a writer thread runs. StripState has room for a single job, and assigning over a std::thread
    // that is still joinable ends the program.
    if (snapshot_button(!s.snapshot_requested_at && !s.snapshot_job && video_flowing)) request_snapshot(app);

    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetItemRectMax().x + spacing + 4.0f, origin.y));
    gallery(app, width, row_h);
    ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + row_h + ImGui::GetStyle().ItemSpacing.y));
}

void captures_section(ScreenState& app, const EngineStatus& status, float width) {
    // Without a session, or before its first video bytes, neither a recording nor a snapshot can
    // be started from here.
    const bool video_flowing = status.session && status.session->video_bytes > 0;
    ui::Id id("captures");
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    captures_header(app, status, width);
    captures_row(app, video_flowing, width);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    if (const auto& notice = app.strip_state.notice) {
        const std::string& t = notice->text;
        const theme::Rgb colour = notice->error ? theme::BAD : theme::TEXT_SECONDARY;
        const ImVec2 ts = draw::text_size(Family::proportional, 12.0f, t);
        draw::text_at(ImGui::GetWindowDrawList(), Family::proportional, 12.0f, at, theme::u32(colour), t);
        const ImRect r(at, ImVec2(at.x + ts.x, at.y + ts.y));
        draw::record(theme::Role::text, t, r, true, theme::u32(colour), 12.0f);
        // A long notice is drawn in full but claims no more than the section's width. The minimum
        // height is the same as in the branch without a notice, so a one-line notice does not move
        // what follows.
        ImGui::Dummy(ImVec2(std::max(1.0f, std::min(ts.x, width)), std::max(kNoticeHeight, ts.y)));
    } else {
        ImGui::Dummy(ImVec2(1.0f, kNoticeHeight));
    }
    // The section keeps its width, whatever its items took.
    const ImVec2 end = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(origin);
    // The cursor already stands one item spacing below the last item, and this Dummy adds that
    // spacing again, so it is subtracted from the height first.
    ImGui::Dummy(ImVec2(std::max(1.0f, width), std::max(1.0f, end.y - origin.y - ImGui::GetStyle().ItemSpacing.y)));
}

// Each half gets (width - 24) / 2. At 1024 px that is 500 px, with the divider at 511 and the
// scenes starting at 523.
void strip_halves(ScreenState& app, const EngineStatus& status, float width) {
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float height = std::max(1.0f, ImGui::GetContentRegionAvail().y);
    const float half = (width - 24.0f) / 2.0f;
    ImGui::BeginGroup();
    captures_section(app, status, half);
    ImGui::EndGroup();
    const float line_x = origin.x + half + 11.0f;
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(line_x, origin.y), ImVec2(line_x + 1.0f, origin.y + height),
                                              theme::u32(theme::OUTLINE));
    ImGui::SetCursorScreenPos(ImVec2(line_x + 1.0f + 11.0f, origin.y));
    ImGui::BeginGroup();
    scenes_section(app, status, half);
    ImGui::EndGroup();
}

// Takes the larger of the free region and the frame less 28 px, and draws nothing when either side
// is under 1 px.
void strip_panel(const ImRect& frame, ScreenState& app, const EngineStatus& status) {
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const float width = std::max(avail.x, frame.GetWidth() - 28.0f);
    const float height = std::max(avail.y, frame.GetHeight() - 28.0f);
    if (width < 1.0f || height < 1.0f) return;
    ui::Id id("strip");
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    // The same limit as in content_height; if only one of them changed, the reserved height would
    // belong to the other layout.
    if (width >= 1000.0f) {
        strip_halves(app, status, width);
    } else {
        captures_section(app, status, width);
        // Spaces of 6 px on top of the item spacing around a 1 px line.
        const float spacing = ImGui::GetStyle().ItemSpacing.y;
        const ImVec2 below = ImGui::GetCursorScreenPos();
        const ImVec2 at(below.x, below.y + 6.0f);
        ImGui::GetWindowDrawList()->AddRectFilled(at, ImVec2(at.x + width, at.y + 1.0f), theme::u32(theme::OUTLINE));
        ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + 1.0f + spacing + 6.0f));
        scenes_section(app, status, width);
    }
    // The strip fills its box.
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(ImVec2(width, height));
}

}  // namespace vantorel::strip
