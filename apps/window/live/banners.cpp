/*
 * Fills the camera and microphone notices with their texts and gives the camera notice a button
 * that leads to the install script. The button's work runs on a detached thread, since the
 * desktop's answer may take time, and its failures go to the log instead of the window. That work
 * looks for the script beside the program and falls back to opening the folder.
 */
#include "apps/window/live/banners.hpp"

#include "apps/window/theme/palette.hpp"
#include "apps/window/theme/widgets.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/paths/program.hpp"
#include "platform/shell/desktop.hpp"

#include <imgui.h>

#include <system_error>
#include <thread>

namespace vantorel::main {
namespace {

const log::ModuleLogger logger{"vantorel_app"};

constexpr const char* kScript = "install-camera.sh";

// A label that wraps at the region's right edge.
void wrapped(std::string_view text, float px, theme::Rgb colour) {
    ImGui::PushTextWrapPos(0.0f);
    theme::label(theme::StyledText{std::string(text), theme::Family::proportional, px, colour});
    ImGui::PopTextWrapPos();
}

void full_width() {
    // The frame sizes to its content: a zero-height item across the width
    // makes it span the panel.
    ImGui::Dummy(ImVec2(std::max(ImGui::GetContentRegionAvail().x, 1.0f), 0.0f));
}

}  // namespace

void camera_not_set_up_banner(std::string_view failure) {
    full_width();
    theme::label(theme::semibold_text("Other apps can't see your phone yet").color(theme::WARN));
    wrapped(text::escape_control(failure), 14.0f, theme::TEXT_SECONDARY);
    install_camera_hint();
}

void mic_blocked_banner() {
    full_width();
    theme::label(theme::semibold_text("The phone's microphone is blocked").color(theme::WARN));
    wrapped("On the iPhone, open Settings › Apps › Vantorel and turn on Microphone. Video works either way.", 14.0f,
            theme::TEXT_SECONDARY);
}

void install_camera_hint() {
    wrapped("In the Vantorel folder, run install-camera.sh as root: open a terminal there and type sudo "
            "./install-camera.sh. Then press Start virtual camera.",
            13.0f, theme::TEXT_SECONDARY);
    // Each click starts a thread of its own; it captures nothing, so it does not depend on this
    // frame's data.
    if (theme::button("Show install-camera.sh").clicked) {
        // The file manager may take its time to answer: never in the frame.
        std::thread([] {
            // An exception leaving a thread's function would end the whole program through
            // std::terminate, so it is caught and logged here.
            try {
                if (auto st = show_install_script(paths::program_file()); !st) {
                    logger()->warn("could not show {}: {}", kScript, st.error().message());
                }
            } catch (const std::exception& e) {
                logger()->warn("could not show {}: {}", kScript, e.what());
            }
        }).detach();
    }
}

Status show_install_script(const Result<std::filesystem::path>& program) {
    if (!program) {
        // The result is const, so its error is copied before the context is added.
        Error e = program.error();
        return std::move(e).context("finding the program's folder");
    }
    const std::filesystem::path folder = program->parent_path();
    // A bare file name has no parent: "app" gives an empty folder, "/opt/x/app" gives "/opt/x".
    if (folder.empty()) return Error("the program's folder is unknown");
    const std::filesystem::path script = folder / kScript;
    std::error_code ec;
    // With an error code this test does not throw; a path that cannot be examined counts as no
    // script and takes the fallback below.
    if (std::filesystem::is_regular_file(script, ec)) return shell::show_in_folder(script);
    logger()->warn("{} is missing from {}; opening the folder instead", kScript, text::escape_control(folder.string()));
    return shell::open_path(folder);
}

}  // namespace vantorel::main
