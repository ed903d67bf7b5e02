// The side panel's wide accent button that starts or stops the virtual
// camera.
#pragma once

#include "apps/window/theme/widgets.hpp"

#include <string_view>

namespace vantorel::controls {

// Full width, 44 px; dimmed and deaf when not enabled.
theme::Response camera_button(bool enabled, std::string_view text);

}  // namespace vantorel::controls
