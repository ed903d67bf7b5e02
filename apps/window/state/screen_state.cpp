/*
 * Turns looks into captions and sets up the screens' shared state with its clock.
 */
#include "apps/window/state/screen_state.hpp"

#include <utility>

namespace vantorel {

const char* look_caption(Look look) {
    switch (look) {
        case Look::none: return "Original";
        case Look::warm: return "Warm";
        case Look::cool: return "Cool";
        case Look::black_white: return "B&W";
        case Look::vivid: return "Vivid";
        case Look::studio: return "Studio";
        case Look::fade: return "Fade";
    }
    // A value no case names gets an empty string, never null.
    return "";
}

// Calling an empty std::function throws, so now() needs this fallback.
ScreenState::ScreenState(TextureStore& textures, std::function<Clock::time_point()> now)
    : textures_(&textures), now_(now ? std::move(now) : [] { return Clock::now(); }) {}

}  // namespace vantorel
