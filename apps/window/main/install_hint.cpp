/*
 * Draws the wrapped install instruction and a button that shows the script in the program's own
 * folder.
 */
#include "apps/window/main/screens.hpp"
#include "apps/window/theme/actions.hpp"
#include "core/log.hpp"
#include "platform/paths/program.hpp"
#include "platform/shell/desktop.hpp"

namespace vantorel::main {

void install_camera_hint() {
    // Zero wraps text at the content region's right edge; the setting stays on a stack until the
    // matching pop.
    ImGui::PushTextWrapPos(0.0f);
    theme::label(theme::StyledText{"In the Vantorel folder, run install-camera.sh as root: open a terminal there and "
                                   "type sudo ./install-camera.sh. Then press Start virtual camera."}
                     .size(13.0f)
                     .color(theme::TEXT_SECONDARY));
    ImGui::PopTextWrapPos();
    if (theme::button("Show install-camera.sh").clicked) {
        auto program = paths::program_file();
        // With no program path or no parent folder there is nowhere to point, so the click does
        // nothing.
        if (!program || !program->has_parent_path()) return;
        (void)shell::show_in_folder(program->parent_path() / "install-camera.sh");
    }
}

}  // namespace vantorel::main
