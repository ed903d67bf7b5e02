// A rounded frame around content that sets its own height, as the notices
// above the preview and the guide's cards are drawn.
#pragma once

#include "apps/window/theme/palette.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <functional>

namespace vantorel::ui {

// A frame as wide as the space left, `margin` inside on every side, that
// sizes to what `body` draws: the body goes on an upper channel, the fill
// and the 1 px stroke under it once its height is known. Rows and wrapping
// texts in the body keep the right margin. The cursor ends under the frame.
// Returns the frame's rectangle.
ImRect content_frame(theme::Rgb fill, theme::Rgb stroke, float margin, const std::function<void()>& body);

}  // namespace vantorel::ui
