// The notices above the live preview: the virtual camera that did not
// start (with the install notice) and the phone's blocked microphone.
#pragma once

#include "core/result.hpp"

#include <filesystem>
#include <string_view>

namespace vantorel::main {

// The camera banner's content: title, the failure message, install notice.
void camera_not_set_up_banner(std::string_view failure);
// The microphone banner's content.
void mic_blocked_banner();
// The install notice: how to install the camera, and a button that shows
// install-camera.sh in the file manager (on a short-lived thread).
void install_camera_hint();

// What the install notice's button does, given the program's own path:
// shows install-camera.sh beside it, or, when the script is not there,
// opens the folder and logs a warning. Blocks until the desktop answered.
Status show_install_script(const Result<std::filesystem::path>& program);

}  // namespace vantorel::main
