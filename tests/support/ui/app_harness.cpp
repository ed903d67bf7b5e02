#include "tests/support/ui/app_harness.hpp"

#include <imgui_internal.h>

#include "tests/support/engine.hpp"

#include <sys/socket.h>

#include <stdexcept>

namespace vantorel::testing {

AppHarness::AppHarness(AppHarnessOptions options) : ui_(options.display), stepped_clock_(!options.real_clock) {
    AppContext c;
    c.textures = &textures;
    c.main_window.viewport = viewport;
    c.args = std::move(options.args);
    c.start_tray = [tray = options.tray](const Engine&, const MainWindowControl&) -> Status {
        if (tray) return {};
        return Error("no tray host in this test");
    };
    if (options.start_tray) c.start_tray = std::move(options.start_tray);
    if (!options.real_engine) c.start_engine = [](Settings s) { return idle_engine(s); };
    // The function captures this, so the application reads the harness's own now and the harness
    // has to stay at one address.
    if (stepped_clock_) c.now = [this] { return now; };
    ui_.set_root_inputs(false);
    ImGui::SetCurrentContext(ui_.context());
    app_ = std::make_unique<ReceiverApp>(std::move(c));
}

AppHarness::~AppHarness() {
    // The application is destroyed by hand here, with its context current and before ui_ destroys
    // that context.
    ImGui::SetCurrentContext(ui_.context());
    app_.reset();
}

namespace {
// The driver's root window covers the display and would take the pointer
// from the application's panels; the application draws nothing in it.
void update_through_root(ReceiverApp& app) {
    ImGui::GetCurrentWindow()->Flags |= ImGuiWindowFlags_NoMouseInputs;
    app.update();
}
}  // namespace

void AppHarness::frame() {
    ui_.frame([this] { update_through_root(*app_); });
    if (stepped_clock_) now += std::chrono::milliseconds(33);
}

void AppHarness::settle() {
    ui_.settle([this] { update_through_root(*app_); });
    // The clock moves once per call, not per frame: a queued click gives three frames but 33 ms.
    if (stepped_clock_) now += std::chrono::milliseconds(33);
}

StandInSession publish_session(const Engine& engine, SessionState said, uint64_t frames_decoded) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair failed");
    StandInSession out;
    out.peer = net::Socket(fds[1]);
    out.session = std::make_shared<Session>(net::Socket(fds[0]), net::SocketAddress::v4_loopback(7310));
    // The state and the frame count go in before put, so whoever takes the session from the engine
    // finds them filled.
    out.session->with_stored([&](SessionState& st) { st = std::move(said); });
    out.session->frames_decoded = frames_decoded;
    engine.session->put(out.session);
    return out;
}

}  // namespace vantorel::testing
