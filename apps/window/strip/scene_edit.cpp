// Applying a scene to the phone (every value fitted to what the phone
// offers) and editing the slots: save, update, rename, delete.
#include "apps/window/kit/guards.hpp"
#include "apps/window/state/screen_state.hpp"
#include "apps/window/strip/draw.hpp"
#include "apps/window/strip/strip.hpp"
#include "apps/window/theme/widgets.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vantorel::strip {
namespace {

// Subtracts the smaller from the larger because the values are unsigned: 24 - 30 would wrap to a
// huge number instead of giving 6.
uint32_t distance(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

// An empty list gives the wanted rate back unchanged. The strict comparison keeps the earlier
// entry on a tie: for 45 out of {30, 60}, both are 15 away and 30 stays.
uint32_t nearest_fps(const std::vector<uint32_t>& rates, uint32_t wanted) {
    uint32_t best = rates.empty() ? wanted : rates.front();
    for (uint32_t r : rates) {
        if (distance(r, wanted) < distance(best, wanted)) best = r;
    }
    return best;
}

// Starts from the phone's current camera, so a scene whose position and lens match no listed
// camera is still fitted, against the formats, zoom range and features of the camera in use.
Configure fit_scene(const Scene& scene, const PhoneContext& phone) {
    const Capabilities& caps = phone.capabilities;
    const Camera* camera = &phone.camera;
    for (const Camera& c : caps.cameras) {
        if (c.position == scene.position && c.lens == scene.lens) {
            camera = &c;
            break;
        }
    }
    Configure out;
    out.camera = camera->id;
    uint32_t width = scene.width, height = scene.height, fps = scene.fps;
    // A camera that lists no formats leaves nothing to fit to, so the scene's own size and rate go
    // out as they are.
    if (!camera->formats.empty()) {
        const Format* best = nullptr;
        uint64_t best_distance = 0;
        int best_missing = 0;
        for (const Format& f : camera->formats) {
            // Widened to 64 bits before adding, so the sum of the two differences cannot overflow.
            const uint64_t d = uint64_t{distance(f.width, scene.width)} + distance(f.height, scene.height);
            const int missing = std::find(f.fps.begin(), f.fps.end(), scene.fps) == f.fps.end() ? 1 : 0;
            // Size decides first; having the exact frame rate only breaks a tie in size. For a
            // 1920x1080 scene at 60, a 1280x720 format scores 640 + 360 = 1000 and loses to
            // 1920x1080 at 0. Of two 1920x1080 formats offering {30} and {30, 60}, the second
            // wins. If only the first existed, the rate would drop to 30 below.
            if (!best || d < best_distance || (d == best_distance && missing < best_missing)) {
                best = &f;
                best_distance = d;
                best_missing = missing;
            }
        }
        width = best->width;
        height = best->height;
        fps = best->fps.empty() ? scene.fps : nearest_fps(best->fps, scene.fps);
    }
    out.width = width;
    out.height = height;
    out.fps = fps;
    // An empty codec list is taken as no restriction. When the list lacks the scene's codec, the
    // phone keeps the codec it is using now.
    out.codec = caps.codecs.empty() || contains(caps.codecs, scene.codec) ? scene.codec : phone.state.codec;
    // A range that is not usable counts as absent: the scene's own value goes out.
    out.bitrate = usable(caps.bitrate) ? std::clamp(scene.bitrate, caps.bitrate->min, caps.bitrate->max)
                                                         : scene.bitrate;
    if (usable(camera->zoom)) {
        // A scene zoom that is not a number goes out as the camera's least.
        out.zoom = std::isnan(scene.zoom) ? camera->zoom->min : std::clamp(scene.zoom, camera->zoom->min, camera->zoom->max);
    }
    // Torch and stabilization are filled in only when the chosen camera lists the feature;
    // otherwise the field keeps its default in the Configure.
    if (contains(camera->features, "torch")) out.torch = scene.torch;
    if (contains(camera->features, "stabilization")) out.stabilization = scene.stabilization;
    out.mirror = scene.mirror;
    return out;
}

// Needs a live session, which is dereferenced unchecked; filled_chip calls this only with a phone
// context. The baseline starts empty, so the chip shows as applied but not as modified until a
// baseline is stored.
void apply_scene(ScreenState& app, size_t slot, const Scene& scene, const PhoneContext& phone) {
    engine::send_configure(*app.engine.session, fit_scene(scene, phone));
    app.pending_effects.reset();
    app.strip_state.scene_save = engine::set_effects(app.engine, scene.effects, true);
    app.strip_state.applied = AppliedScene{slot, app.now(), std::nullopt};
}

Scene scene_from_status(std::string name, const State& state, const Camera& camera, const Effects& effects) {
    Scene s;
    s.name = std::move(name);
    s.position = camera.position;
    s.lens = camera.lens;
    s.width = state.width;
    s.height = state.height;
    s.fps = state.fps;
    s.codec = state.codec;
    s.bitrate = state.bitrate;
    s.zoom = state.zoom;
    s.mirror = state.mirror;
    s.torch = state.torch;
    s.stabilization = state.stabilization;
    s.effects = effects;
    return s;
}

// The edit runs on the engine's settings inside the callback, and the resulting list is copied out
// through `written`. That stays empty when the slot is out of range or a rename meets an empty
// slot, and the pending settings are then left untouched. The new ticket replaces an earlier one,
// so only the latest save is followed.
void write_scene_slot(ScreenState& app, size_t slot, const SlotChange& change) {
    std::optional<SceneSlots> written;
    app.strip_state.scene_save = engine::update_settings(app.engine, [&](Settings& settings) {
        if (slot >= settings.scenes.size()) return;
        auto& target = settings.scenes[slot];
        switch (change.kind) {
            case SlotChange::Put: target = change.scene; break;
            case SlotChange::Rename:
                if (!target) return;
                target->name = change.name;
                break;
            case SlotChange::Clear: target.reset(); break;
        }
        written = settings.scenes;
    });
    // The Settings window's working copy carries the same slots, so applying
    // it later cannot bring an older list back.
    if (written) app.pending_settings.scenes = *written;
}

void settle_scene_save(ScreenState& app) {
    std::optional<engine::SaveTicket>& pending = app.strip_state.scene_save;
    if (!pending) return;
    const std::optional<Status> outcome = engine::save_outcome(app.engine, *pending);
    // No outcome yet: the ticket stays for a later call. Once there is one, the ticket is dropped
    // first, so a failure is reported a single time.
    if (!outcome) return;
    pending.reset();
    if (!*outcome) {
        set_error_notice(app, "Couldn't save the scene: " + text::escape_control(outcome->error().message()));
    }
}

void scene_menu(ScreenState& app, const std::optional<PhoneContext>& phone, size_t slot, const Scene& scene,
                const std::optional<SceneSummary>& current) {
    // Connected means a current summary exists: its effects are the frame's.
    if (draw::menu_entry("##update", "Update with current settings", theme::TEXT, phone && current)) {
        write_scene_slot(app, slot,
                         {SlotChange::Put, scene_from_status(scene.name, phone->state, phone->camera, current->effects), {}});
        // The current summary becomes the baseline at once, so the chip reads as applied and
        // unmodified straight after the update.
        app.strip_state.applied = AppliedScene{slot, std::nullopt, current};
    }
    if (draw::menu_entry("##rename", "Rename", theme::TEXT, true)) app.strip_state.rename = SceneRename{slot, scene.name};
    if (draw::menu_entry("##delete", "Delete", theme::BAD, true)) {
        write_scene_slot(app, slot, {SlotChange::Clear, {}, {}});
        // Clearing a slot does not shift the others, so an applied mark on another slot still
        // points at the right scene.
        if (app.strip_state.applied.slot == slot) app.strip_state.applied.slot.reset();
    }
}

}  // namespace vantorel::strip
