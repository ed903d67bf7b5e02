/*
 * Lays out and handles one row of controls: a camera choice at the left and toggle chips at the
 * right. lens_inputs first derives names, selection and chip visibility from the status;
 * lens_picker then draws from that result and calls preview_toggles for the chips. A click never
 * changes the state here: it sends a Configure with one field set to the session, and the controls
 * go on showing what the status says.
 */
#include "apps/window/live/lens.hpp"

#include "apps/window/live/preview_model.hpp"
#include "apps/window/state/screen_state.hpp"
#include "apps/window/theme/layout.hpp"
#include "apps/window/theme/widgets.hpp"
#include "core/text.hpp"

#include <algorithm>

namespace vantorel::controls {
namespace {

constexpr theme::Rgb kLensFill{24, 24, 26};
constexpr float kLensRow = 48.0f;  // the segmented choice's own height

// Used both to reserve room in lens_picker and to place the chips in preview_toggles, so the two
// agree. An icon alone takes 40 px; a label that measures 36 px gives 36 + 56 = 92 px.
float chip_width(std::string_view label, bool show_label) {
    if (!show_label) return 40.0f;
    ImFont* f = theme::require_font(theme::Family::semibold, 14.0f);
    return f->CalcTextSizeA(14.0f, FLT_MAX, 0.0f, label.data(), label.data() + label.size()).x + 56.0f;
}

// app.engine.session must hold a session at the time of the call, as it is dereferenced without a
// test.
void send(ScreenState& app, Configure configure) { engine::send_configure(*app.engine.session, std::move(configure)); }

}  // namespace

LensInputs lens_inputs(const EngineStatus& status, float width) {
    LensInputs in;
    const Camera* current = main::current_camera(status);
    if (!status.session) return in;
    const Capabilities& caps = status.session->capabilities;
    ImFont* f = theme::require_font(theme::Family::semibold, 14.0f);
    float names_width = 0.0f;
    for (size_t i = 0; i < caps.cameras.size(); ++i) {
        // Names are escaped before they are measured, so the width belongs to the text that is
        // drawn. Each camera adds one name, which keeps a name's index equal to its camera's
        // index; lens_picker relies on that.
        in.names.push_back(text::escape_control(caps.cameras[i].name));
        const std::string& n = in.names.back();
        names_width += f->CalcTextSizeA(14.0f, FLT_MAX, 0.0f, n.data(), n.data() + n.size()).x + 28.0f;
        // If two cameras share an id, the first one stays selected.
        if (!in.selected && current && caps.cameras[i].id == current->id) in.selected = i;
    }
    in.has_torch = current && std::find(current->features.begin(), current->features.end(), "torch") !=
                                  current->features.end();
    in.mic_shown = caps.audio.has_value() && !status.mic_error;
    // The 1 is the Mirror chip, which is there for every camera.
    const int chips = 1 + (in.has_torch ? 1 : 0) + (in.mic_shown ? 1 : 0);
    in.show_labels = main::lens_room_for_labels(width, chips, names_width);
    return in;
}

void lens_picker(const LensInputs& in, ScreenState& app, const EngineStatus& status) {
    if (!main::session_and_state(status)) return;
    const State& state = *status.session->state;
    const auto& cameras = status.session->capabilities.cameras;
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    // The chips keep their room at the right end; the cameras' names give
    // way in what is left, so no control is ever drawn over another.
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    float chips = chip_width("Mirror", in.show_labels);
    if (in.has_torch) chips += spacing + chip_width("Light", in.show_labels);
    if (in.mic_shown) chips += spacing + chip_width("Mic", in.show_labels);
    // With three unlabelled chips and 8 px spacing, the chips take 40 + 8 + 40 + 8 + 40 = 136 px,
    // so a 600 px row leaves 600 - 136 - 8 = 456 px. The floor of 1 keeps the width positive in a
    // very narrow window.
    const float lens_room = std::max(1.0f, ImGui::GetContentRegionAvail().x - chips - spacing);
    if (auto picked = theme::segmented_control("lens", in.names, in.selected, kLensFill, true, lens_room)) {
        // The bounds test covers inputs made from a longer camera list than this status has.
        // Picking the camera already in use sends nothing.
        if (*picked < cameras.size() && cameras[*picked].id != state.camera) {
            Configure c;
            c.camera = cameras[*picked].id;
            send(app, std::move(c));
        }
    }
    // The cursor position below the camera choice is kept, because drawing the chips means going
    // back to the row's start; restoring it puts the next widget under the row.
    const ImVec2 after = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(origin);
    // The chips fill the same row from its right end.
    preview_toggles(in.has_torch, state, in.show_labels, app, in.mic_shown, kLensRow);
    ImGui::SetCursorScreenPos(after);
}

void preview_toggles(bool has_torch, const State& state, bool show_labels, ScreenState& app, bool mic_shown,
                     float row_height) {
    theme::Row row(row_height);
    if (has_torch) {
        // Placement runs from the right, so the call order sets the layout: Light is rightmost if
        // shown, then Mirror, then Mic.
        row.right(ImVec2(chip_width("Light", show_labels), 40.0f));
        if (theme::chip_toggle(theme::IconKind::Light, "Light", state.torch, show_labels).clicked) {
            Configure c;
            c.torch = !state.torch;
            send(app, std::move(c));
        }
    }
    row.right(ImVec2(chip_width("Mirror", show_labels), 40.0f));
    if (theme::chip_toggle(theme::IconKind::Mirror, "Mirror", state.mirror, show_labels).clicked) {
        Configure c;
        c.mirror = !state.mirror;
        send(app, std::move(c));
    }
    if (mic_shown) {
        row.right(ImVec2(chip_width("Mic", show_labels), 40.0f));
        const bool denied = state.mic_permission == "denied";
        const theme::Response r =
            theme::chip_toggle(state.audio ? theme::IconKind::Mic : theme::IconKind::MicOff, "Mic", state.audio,
                               show_labels);
        if (denied) {
            theme::hover_tooltip(r.hovered,
                                 "Blocked on the phone. Allow the microphone for Vantorel in the iPhone's Settings.");
        } else if (show_labels) {
            theme::hover_tooltip(r.hovered, "Use the phone's microphone as \"Vantorel Microphone\" in other apps");
        }
        // A denied permission blocks the click as well, so no audio request goes out while the
        // tooltip explains why.
        if (r.clicked && !denied) {
            Configure c;
            c.audio = !state.audio;
            send(app, std::move(c));
        }
        if (state.audio) {
            // No level reaches the window yet: the track shows, its fill is empty.
            ImDrawList* d = ImGui::GetWindowDrawList();
            const ImRect chip = r.rect;
            const ImVec2 a(chip.Min.x + 10.0f, chip.Max.y - 6.0f);
            // The track is 2 px high and inset 10 px on both sides, so a 40 px chip gets a 20 px
            // track. std::max stops the right end from passing left of the start on a chip under
            // 20 px.
            const ImVec2 b(std::max(a.x, chip.Max.x - 10.0f), chip.Max.y - 4.0f);
            d->AddRectFilled(a, b, theme::u32(theme::OUTLINE), 1.0f);
        }
    }
}

}  // namespace vantorel::controls
