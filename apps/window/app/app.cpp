#include "apps/window/app/app.hpp"

#include "apps/window/kit/logo.hpp"
#include "apps/window/theme/fonts.hpp"
#include "apps/window/theme/style.hpp"
#include "apps/window/tray/tray.hpp"
#include "core/log.hpp"
#include "receiver/capture/recorder.hpp"

#include <algorithm>
#include <future>

namespace vantorel {
namespace {

const log::ModuleLogger logger{"vantorel_app"};
const log::ModuleLogger tray_logger{"vantorel_app::tray"};

}  // namespace

ReceiverApp::ReceiverApp(AppContext context) : ScreenState(*context.textures, std::move(context.now)) {
    // The shell may have baked the fonts already (tests share one atlas
    // between frames); otherwise they are baked here, before the first frame.
    ImGuiIO& io = ImGui::GetIO();
    if (io.Fonts->Fonts.empty()) {
        if (auto st = theme::load_fonts(io); !st) logger()->warn("could not load the fonts: {}", st.error().message());
    }
    theme::apply(ImGui::GetStyle());

    const Settings settings = load_settings();
    pending_settings = settings;

    const auto logo_pixels = logo::rgba();
    logo_texture = textures().create("logo", logo::kSize, logo::kSize, logo_pixels);

    engine = context.start_engine ? context.start_engine(settings) : engine::start(settings);

    main_window = std::move(context.main_window);

    const TrayStarter start_tray = context.start_tray ? std::move(context.start_tray) : TrayStarter(tray::start);
    if (auto started = start_tray(engine, main_window)) {
        tray_present = true;
    } else {
        tray_logger()->warn("no tray icon: {}", started.error().message());
    }

    const bool minimized = std::find(context.args.begin(), context.args.end(), "--minimized") != context.args.end();
    start_minimized = minimized && tray_present;
    window_changes_seen_ = main_window.changes->load();
    autostart_on = autostart_enabled();
    guide_open = !settings.onboarded;
    started_at = now();
}

ReceiverApp::~ReceiverApp() {
    // A folder dialog may wait on the user for ever: it is left to end with
    // the process rather than joined.
    // A dialog still open keeps running on its own detached thread.
    folder_picker.reset();
    for (ImTextureID& texture : look_thumbnails) {
        if (texture) textures().destroy(texture);
    }
    if (preview_texture) textures().destroy(preview_texture);
    if (logo_texture) textures().destroy(logo_texture);
}

void ReceiverApp::shutdown(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // No recording starts from here on; the running one goes to its
    // finisher now and completes while the rest is done.
    capture::close(*engine.recorder);
    wait_for_snapshot(deadline);
    save_pending_settings();
    if (!capture::wait_finished(*engine.recorder, deadline)) {
        logger()->warn("the recording was not finished in time; its file may not play");
    }
    // Settings are saved on the engine's saver thread: the last changes
    // reach the file before the process ends.
    if (auto saved = engine::flush_settings(engine, deadline); !saved) {
        logger()->warn("the settings may not be saved: {}", saved.error().message());
    }
}

void ReceiverApp::wait_for_snapshot(std::chrono::steady_clock::time_point deadline) {
    auto& job = strip_state.snapshot_job;
    if (!job || job->result.wait_until(deadline) == std::future_status::ready) return;
    logger()->warn("the snapshot was not written in time; its file may be incomplete");
    // Left to the end of the process, so the end stays within its limit.
    job->thread.detach();
    job.reset();
}

void ReceiverApp::save_pending_settings() {
    if (!pending_effects) return;
    const Effects effects = *pending_effects;
    pending_effects.reset();
    // The saver logs a failure; shutdown's flush waits for this record.
    (void)engine::set_effects(engine, effects, true);
}

}  // namespace vantorel
