// The application object in headless frames: the theme's driver (real
// fonts, the probe, queued input) around ReceiverApp::update, with fake
// textures and a fake window, an engine without threads unless a test asks
// for the real one, and a clock the test steps.
#pragma once

#include "apps/window/app/app.hpp"
#include "tests/support/ui/fakes.hpp"
#include "tests/support/ui/headless.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace vantorel::testing {

struct AppHarnessOptions {
    std::vector<std::string> args{"vantorel_app"};
    bool tray = false;         // whether the tray start succeeds
    TrayStarter start_tray;    // when set, starts the tray instead (`tray` is then unused)
    bool real_engine = false;  // engine::start instead of an engine without threads
    bool real_clock = false;   // the steady clock instead of one the test steps
    ImVec2 display{1280.0f, 800.0f};
};

class AppHarness {
public:
    using Clock = std::chrono::steady_clock;

    // Makes the application object; it loads the settings file of the
    // environment (a test saves its own first, see EngineFolders).
    explicit AppHarness(AppHarnessOptions options = {});
    ~AppHarness();
    AppHarness(const AppHarness&) = delete;
    AppHarness& operator=(const AppHarness&) = delete;

    // One frame of the application; the stepped clock moves 33 ms after it.
    void frame();
    void frames(int n) {
        for (int i = 0; i < n; ++i) frame();
    }
    // Frames until the queued input is taken, then one more.
    void settle();

    ReceiverApp& app() { return *app_; }
    Headless& ui() { return ui_; }
    ImGuiIO& io() { return ui_.io(); }

    FakeTextures textures;
    std::shared_ptr<FakeViewport> viewport = std::make_shared<FakeViewport>();
    Clock::time_point now = Clock::time_point(std::chrono::seconds(1000));

private:
    Headless ui_;
    bool stepped_clock_;
    std::unique_ptr<ReceiverApp> app_;
};

// A session as the engine's worker publishes it, holding what the phone
// said, without a phone: its connection is one end of a socket pair whose
// other end `peer` keeps open (what the window sends waits there unread).
struct StandInSession {
    std::shared_ptr<Session> session;
    net::Socket peer;
};
StandInSession publish_session(const Engine& engine, SessionState said, uint64_t frames_decoded);

}  // namespace vantorel::testing
