/*
 * Draws the Settings window's body each frame and edits a pending copy of the settings, not the
 * engine's own. settings_page first refreshes that copy, then lets the rows change its fields, and
 * last compares it with the engine's settings to decide whether Apply is enabled. The caller
 * learns of a click on Apply through the `apply` flag. A folder dialog's answer is collected in a
 * later frame than the one that opened it. The start-at-login switch stands apart: it acts at once
 * and has its own flag and error text.
 */
#include "apps/window/controls/panel.hpp"
#include "apps/window/controls/settings.hpp"
#include "apps/window/controls/settings_model.hpp"
#include "apps/window/kit/guards.hpp"
#include "apps/window/state/folder_picker.hpp"
#include "apps/window/state/screen_state.hpp"
#include "apps/window/theme/actions.hpp"
#include "apps/window/theme/focus.hpp"
#include "apps/window/theme/layout.hpp"
#include "apps/window/theme/probe.hpp"
#include "apps/window/theme/style.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/paths/program.hpp"
#include "platform/shell/autostart.hpp"
#include "platform/shell/desktop.hpp"
#include "platform/shell/folder_dialog.hpp"

#include <imgui_stdlib.h>

#include <algorithm>
#include <cfloat>

#ifndef VANTOREL_SUPPORT_URL
// Used unless the build defines its own address.
#define VANTOREL_SUPPORT_URL "https://vantorel.app/support"
#endif

namespace vantorel::controls {
namespace {

const log::ModuleLogger logger{"vantorel_app::settings"};

void space(float px) { ImGui::Dummy(ImVec2(1.0f, px)); }

void note(std::string_view text) {
    ui::TextWrap wrap;
    theme::label(theme::StyledText{std::string(text)}.size(12.0f).color(theme::TEXT_SECONDARY));
}

// A label at the left of a 40 px band; the caller places widgets from the
// right with row.right().
void row_label(theme::Row& row, std::string_view text) {
    const theme::StyledText label{std::string(text)};
    row.left(label.measure());
    theme::label(label);
}

void switch_row(std::string_view text, bool& value) {
    theme::Row row;
    row_label(row, text);
    row.right(ImVec2(44.0f, theme::INTERACT_HEIGHT));
    // toggle_switch only reports the change, so the value is flipped here.
    if (theme::toggle_switch(value, text).changed) value = !value;
}

// The running program's file for the autostart entry; its bare name when
// the path cannot be read.
std::string program_for_autostart() {
    auto path = paths::program_file();
    if (!path) return "vantorel_app";
    return path->string();
}

}  // namespace

void output_size_combo(Settings& pending) {
    theme::Row row;
    row_label(row, "Size");
    // The floor of 1 px keeps a very narrow window from giving a zero or negative width.
    const float width = std::max(1.0f, ImGui::CalcItemWidth());
    row.right(ImVec2(width, theme::INTERACT_HEIGHT));
    ImGui::SetNextItemWidth(width);
    const std::string face = output_size_text(pending.width, pending.height);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // Probed before begin_combo, while the cursor still stands at the closed control.
    theme::probe(theme::Role::button, "Size: " + face, ImRect(at, ImVec2(at.x + width, at.y + theme::INTERACT_HEIGHT)));
    if (theme::begin_combo("##output_size", face, kSizePresets.size())) {
        for (const SizePreset& p : kSizePresets) {
            // A size that matches no preset marks no entry. The face then shows its numbers, such
            // as "1600 × 900", and the size stays until an entry is picked.
            const bool selected = p.width == pending.width && p.height == pending.height;
            if (theme::list_entry(p.name, selected)) {
                pending.width = p.width;
                pending.height = p.height;
            }
        }
        ImGui::EndCombo();
    }
}

void frame_rate_choice(Settings& pending) {
    theme::Row row;
    row_label(row, "Frame rate");
    // Widgets are placed from the right end leftwards, so 60 stands rightmost with 30 to its left.
    // A stored rate other than these two leaves both options unselected.
    for (uint32_t fps : {60u, 30u}) {
        const std::string caption = std::to_string(fps);
        row.right(theme::pill_option_size(caption));
        if (theme::pill_option(caption, pending.fps == fps).clicked) pending.fps = fps;
    }
}

void recording_format_choice(Settings& pending) {
    theme::Row row;
    row_label(row, "Recording format");
    // The same right-to-left order applies: MKV ends up rightmost, MP4 to its left.
    const std::pair<const char*, CaptureFormat> formats[] = {{"MKV", CaptureFormat::mkv}, {"MP4", CaptureFormat::mp4}};
    for (const auto& [caption, format] : formats) {
        row.right(theme::pill_option_size(caption));
        if (theme::pill_option(caption, pending.capture_format == format).clicked) pending.capture_format = format;
    }
}

void device_field(Settings& pending) {
    theme::Row row;
    row_label(row, "Device");
    row.right(ImVec2(150.0f, theme::INTERACT_HEIGHT));
    theme::TextFieldColours colours;
    ImGui::SetNextItemWidth(150.0f);
    // This InputText overload edits the std::string itself and resizes it as needed, so the
    // pending device changes while the user types, before Apply.
    theme::text_field("##device", [&] { return ImGui::InputText("##device", &pending.device); });
}

void collect_folder_picker(ScreenState& app) {
    if (!app.folder_picker || !app.folder_picker->finished()) return;
    // The answer is taken out before reset destroys the picker. Dropping the picker also lets
    // captures_folder_row offer a new dialog. With no answer, the pending folder stays as it was.
    std::optional<std::string> answer = app.folder_picker->take();
    app.folder_picker.reset();
    if (!answer) return;
    // Refused when not valid text; a trailing slash is dropped, so the
    // folder already set compares equal.
    if (auto clean = shell::clean_folder_path(*answer)) app.pending_settings.captures_dir = *clean;
}

void captures_folder_row(ScreenState& app) {
    // The folder line, shortened to one line; the whole on hover.
    const std::string full = text::escape_control(captures_folder_text(app.pending_settings.captures_dir));
    ImFont* font = theme::require_font(theme::Family::proportional, 14.0f);
    const float width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
    // FLT_MAX and 0 switch off the width limit and wrapping, so each candidate text is measured as
    // a single line.
    const std::string shown = theme::ellipsize(full, width, [&](std::string_view t) {
        return font->CalcTextSizeA(14.0f, FLT_MAX, 0.0f, t.data(), t.data() + t.size()).x;
    });
    theme::label(theme::StyledText{shown}.color(theme::TEXT_SECONDARY));
    // The line takes the pointer only to time the rest before its hover
    // text (the toolkit times the rest on a hovered id).
    const ImRect line = ImGui::GetCurrentContext()->LastItemData.Rect;
    // The rectangle above belongs to the label just drawn, so no other item may be added between
    // the two. ButtonBehavior needs an id of its own to track the hover under.
    const ImGuiID line_id = ImGui::GetID("##captures_folder_line");
    bool hovered = false, held = false;
    ImGui::ButtonBehavior(line, line_id, &hovered, &held, 0);
    if (hovered && ImGui::GetCurrentContext()->HoveredIdTimer >= theme::TOOLTIP_DELAY) {
        constexpr std::string_view note =
            "Recordings go to Videos › Vantorel and snapshots to Pictures › Vantorel, unless you pick a folder.";
        ImGui::BeginTooltip();
        // The full path is added only when the line was shortened. The note about the default
        // folders appears either way.
        if (shown != full) {
            ImGui::TextUnformatted(full.data(), full.data() + full.size());
            theme::probe(theme::Role::tooltip, full, ImGui::GetCurrentContext()->LastItemData.Rect);
        }
        ImGui::TextUnformatted(note.data(), note.data() + note.size());
        theme::probe(theme::Role::tooltip, note, ImGui::GetCurrentContext()->LastItemData.Rect);
        ImGui::EndTooltip();
    }

    {
        // Only one dialog can be open at a time: the button is disabled while a picker is held,
        // and the click tests for one again before starting another.
        ui::Disabled busy(app.folder_picker.has_value());
        if (theme::button("Choose folder…").clicked && !app.folder_picker) {
            // A function set in app.pick_folder takes the place of pick_captures_folder. The
            // result is not awaited here; collect_folder_picker fetches it in a later frame.
            app.folder_picker = FolderPicker::start(app.pick_folder ? app.pick_folder : FolderPicker::Pick(pick_captures_folder));
        }
    }
    // Offered only while a folder is set. Clearing the optional brings back the default text at
    // the next frame, but the engine's settings keep the old folder until Apply.
    if (app.pending_settings.captures_dir) {
        ImGui::SameLine();
        if (theme::button("Use default").clicked) app.pending_settings.captures_dir.reset();
    }
}

void autostart_toggle(bool& autostart_on, std::optional<std::string>& autostart_error) {
    theme::Row row;
    row_label(row, "Start when I log in");
    row.right(ImVec2(44.0f, theme::INTERACT_HEIGHT));
    if (!theme::toggle_switch(autostart_on, "Start when I log in").changed) return;
    // The flag still holds the old state here, so "on" means the click asks to disable. It flips
    // only after the change succeeded; on failure the switch stays where it was, and the error
    // remains until a later attempt succeeds.
    const Status done = autostart_on ? shell::disable_autostart() : shell::enable_autostart(program_for_autostart());
    if (done) {
        autostart_on = !autostart_on;
        autostart_error.reset();
    } else {
        autostart_error = autostart_error_text(done.error().message());
    }
}

void apply_row(const Settings& pending, const Settings& current, bool& apply) {
    const bool dirty = settings_dirty(pending, current);
    {
        ui::Disabled disabled(!dirty);
        // `apply` is set here but never cleared, so the caller has to reset it.
        if (theme::accent_button("Apply").clicked && dirty) apply = true;
    }
    // This test is separate from the button's. Changing only the recording format enables Apply
    // without the note, while changing the size brings up both.
    if (apply_disconnects(pending, current)) {
        ImGui::SameLine();
        const float line = ImGui::GetTextLineHeight();
        // Centres the note beside the button. With a height of 40 and a text line of 14 it moves
        // down by 13; the floor of 0 keeps a taller line from moving up.
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + std::max(0.0f, (theme::INTERACT_HEIGHT - line) / 2));
        theme::label(theme::StyledText{"Applying briefly disconnects the phone."}.size(12.0f).color(
            theme::TEXT_SECONDARY));
    }
}

void settings_page(ScreenState& app, const EngineStatus& status, bool& apply) {
    Settings& pending = app.pending_settings;
    // Has to run before apply_row compares the two copies, or a look changed outside this window
    // would enable Apply.
    refresh_pending(pending, status.settings);

    theme::section_header("Virtual camera");
    output_size_combo(pending);
    frame_rate_choice(pending);
    note("Video from the phone is scaled to fit this size, so changing the phone's resolution never breaks your "
         "video call.");
    space(6.0f);
    device_field(pending);
    switch_row("Use the GPU to decode", pending.hw_decode);
    space(6.0f);

    theme::section_header("Microphone");
    // With a microphone error the controls below are not drawn, and their pending values stay
    // unchanged.
    if (status.mic_error) {
        note("The phone's microphone isn't available on this system yet.");
        if (theme::link_button("Support Vantorel", theme::ACCENT, 12.0f).clicked) {
            // A failure to open the page is only logged; the window shows nothing.
            if (auto st = shell::open_uri(VANTOREL_SUPPORT_URL); !st) {
                logger()->warn("could not open the support page: {}", st.error().message());
            }
        }
    } else {
        switch_row("Use the phone's mic when it connects", pending.mic_auto);
        theme::label(theme::StyledText{"Volume boost"}.size(13.0f));
        // The slider works on a double and the setting is a float, hence the copy that is written
        // back only on a change. The range of 0 to 12 matches the end labels, where 0 dB reads
        // "Off".
        double gain = pending.mic_gain_db;
        if (theme::value_slider(gain, 0.0, 12.0, 1.0, "Volume boost").changed) {
            pending.mic_gain_db = static_cast<float>(gain);
        }
        theme::slider_end_labels("Off", "+12 dB");
        note("Other apps see it as \"Vantorel Microphone\". Video calls cancel echo themselves, so no setup is "
             "needed.");
    }
    space(6.0f);

    theme::section_header("Captures");
    // Runs before the folder row, so an answer that has just arrived is shown in this same frame
    // and the button is enabled again.
    collect_folder_picker(app);
    theme::label(theme::StyledText{"Save captures to"});
    captures_folder_row(app);
    recording_format_choice(pending);
    note("Recordings keep the phone's own video (H.264 or HEVC, whichever the stream uses), so they cost no extra "
         "CPU. Looks and effects are added on this computer and aren't in recordings; snapshots include them.");
    space(6.0f);

    theme::section_header("Startup");
    switch_row("Connect to a phone automatically", pending.auto_connect);
    autostart_toggle(app.autostart_on, app.autostart_error);
    // Checked after the switch, so a failed attempt shows its message in the same frame. Control
    // characters in the message are escaped before it is drawn.
    if (app.autostart_error) {
        ui::TextWrap wrap;
        theme::label(theme::StyledText{text::escape_control(*app.autostart_error)}.size(12.0f).color(theme::BAD));
    }
    // Without a tray the switch is replaced by a note, and the stored choice is kept as it is.
    if (app.tray_present) {
        switch_row("Keep running in the tray when closed", pending.close_to_tray);
    } else {
        note("No system tray found on this desktop, so closing the window quits the app.");
    }
    space(10.0f);
    // Comes last so that it compares the copies after every row has made its edits for this frame.
    apply_row(pending, status.settings, apply);
}

}  // namespace vantorel::controls
