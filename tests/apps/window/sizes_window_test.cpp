// The crowded states of the window in a real window under Xvfb, at
// 1280 x 800 and at the 960 x 600 minimum: long camera names with the
// camera banner and an error line, the health pop-up, the fit menu, the
// Settings window scrolled to Apply and the camera button's tooltip. The
// pictures are kept as artefacts; a few colours are checked where the
// probe says the controls are.
#include "apps/window/app/app.hpp"
#include "apps/window/app/loop.hpp"
#include "apps/window/theme/palette.hpp"
#include "apps/window/theme/probe.hpp"
#include "receiver/media/frame_slots.hpp"
#include "tests/support/engine.hpp"
#include "tests/support/platform_env.hpp"
#include "tests/support/ui/phone_link.hpp"
#include "tests/support/ui/screenshot.hpp"
#include "tests/support/ui/window_options.hpp"
#include "tests/support/xvfb.hpp"

#include <GLFW/glfw3.h>
#include <X11/Xlib.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <functional>
#include <map>
#include <memory>

namespace vantorel {
namespace {

using testing::Screenshot;

Camera camera(std::string id, std::string name, std::string position) {
    Camera c;
    c.id = std::move(id);
    c.name = std::move(name);
    c.position = std::move(position);
    c.formats = {{1280, 720, {30}}, {1920, 1080, {30}}};
    c.features = {"torch"};
    return c;
}

// A picture for the preview: a left-to-right grey ramp.
VideoFrame ramp(uint32_t w, uint32_t h) {
    VideoFrame f;
    f.width = w;
    f.height = h;
    f.data.resize(size_t{w} * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &f.data[(size_t{y} * w + x) * 4];
            p[0] = p[1] = p[2] = static_cast<uint8_t>(40 + x * 120 / w);
            p[3] = 255;
        }
    return f;
}

Screenshot::Pixel pixel(const Screenshot& s, ImVec2 p) {
    return s.at(static_cast<uint32_t>(p.x), static_cast<uint32_t>(p.y));
}

TEST(SizesWindow, CrowdedStatesAtBothSizes) {
    testing::Xvfb xvfb;
    testing::ScopedEnv display_env("DISPLAY", xvfb.display());
    testing::EngineFolders folders;
    shell::LoopOptions options = testing::window_options(folders);
    options.start_engine = [](Settings settings) { return testing::idle_engine(settings); };

    theme::ProbeSink sink;
    ReceiverApp* app = nullptr;
    std::unique_ptr<testing::PhoneLink> phone;
    options.on_start = [&](ReceiverApp& a) {
        app = &a;
        a.engine.state->with([](EngineState& st) {
            st.camera = CameraStatus(CameraStatus::Failed, "The virtual camera is not installed.");
            st.error = "Lost the phone: connection reset";
        });
        phone = std::make_unique<testing::PhoneLink>(a.engine);
        phone->store([](SessionState& s) {
            s.hello = Hello{1, "Desk", "Vantorel", "1.2.0", "ios"};
            s.capabilities.cameras = {camera("wide", "Back Triple Camera", "back"),
                                      camera("ultra", "Back Ultra Wide Camera", "back"),
                                      camera("tele", "Back Telephoto Camera", "back"),
                                      camera("front", "Front TrueDepth Camera", "front")};
            State st;
            st.camera = "wide";
            st.width = 1280;
            st.height = 720;
            st.fps = 30;
            st.codec = "h264";
            st.bitrate = 6'000'000;
            st.thermal = "nominal";
            st.battery = 0.8;
            s.state = st;
            s.rtt_ms = 12.0;
        });
        phone->session().frames_decoded = 10;
        video::store_preview(*a.engine.frames, ramp(640, 360));
        theme::install_probe(&sink);
    };

    // What each frame does: a script of steps, each a number of frames to
    // wait and what to do before them (open a pop-up, scroll) and after
    // them (take the picture).
    struct Step {
        std::string name;
        std::function<void()> before;  // inside the frame, after the screens
        int frames = 8;
    };
    const auto open_in = [](const char* window, const char* popup) {
        return [=] {
            ImGui::Begin(window);
            ImGui::OpenPopup(popup);
            ImGui::End();
        };
    };
    const auto close_popups = [] {
        if (!ImGui::GetCurrentContext()->OpenPopupStack.empty()) ImGui::ClosePopupToLevel(0, true);
    };
    std::vector<Step> script;
    for (const char* size : {"1280x800", "960x600"}) {
        const std::string s = size;
        script.push_back({"lens-row-" + s, close_popups});
        script.push_back({"health-popup-" + s, open_in("##central", "##health")});
        script.push_back({"fit-menu-" + s, [=] {
                              close_popups();
                              open_in("##central", "##fit-menu")();
                          }});
        script.push_back({"", [&] {
                              close_popups();
                              app->pending_settings = engine::status(app->engine).settings;
                              app->pending_settings.fps = 30;  // Apply enabled
                              app->settings_open = true;
                          }});
        script.push_back({"settings-bottom-" + s, [&] {
                              ImGuiWindow* w = ImGui::FindWindowByName("Settings");
                              if (w != nullptr) ImGui::SetScrollY(w, w->ScrollMax.y);
                          }});
        script.push_back({"camera-tooltip-" + s, [&] { app->settings_open = false; }, 45});
    }

    size_t step = 0;
    int waited = 0;
    bool resized = false;
    std::map<std::string, Screenshot> shots;
    std::map<std::string, std::vector<theme::ProbeItem>> probes;
    options.content = [&] {
        sink.clear();
        app->update();
        if (step < script.size() && waited == 0 && script[step].before) script[step].before();
    };
    options.after_frame = [&](ReceiverApp&, GLFWwindow* window) {
        if (step >= script.size()) return false;
        const Step& s = script[step];
        if (s.name.starts_with("camera-tooltip") && waited == 1) {
            // The pointer rests near the right end of the camera button.
            for (const theme::ProbeItem& it : sink.items) {
                if (it.label != "Start virtual camera") continue;
                Display* x = XOpenDisplay(nullptr);
                if (x != nullptr) {
                    int wx = 0, wy = 0;
                    glfwGetWindowPos(window, &wx, &wy);
                    XWarpPointer(x, None, DefaultRootWindow(x), 0, 0, 0, 0, wx + static_cast<int>(it.rect.Max.x) - 6,
                                 wy + static_cast<int>(it.rect.GetCenter().y));
                    XCloseDisplay(x);
                }
            }
        }
        if (++waited < s.frames) return true;
        if (!s.name.empty()) {
            shots[s.name] = testing::read_back_buffer();
            probes[s.name] = sink.items;
        }
        waited = 0;
        ++step;
        if (step < script.size() && script[step].name.ends_with("960x600") && !resized) {
            resized = true;
            glfwSetWindowSize(window, 960, 600);
        }
        return true;
    };
    ASSERT_TRUE(shell::run_loop(options));
    theme::install_probe(nullptr);
    phone.reset();
    for (const auto& [name, shot] : shots) testing::save_artefact(shot, "sizes-" + name);

    const auto find = [&](const std::string& shot, std::string_view label) -> const theme::ProbeItem* {
        for (const theme::ProbeItem& it : probes[shot])
            if (it.label == label) return &it;
        return nullptr;
    };
    for (const char* size : {"1280x800", "960x600"}) {
        SCOPED_TRACE(size);
        const std::string s = size;
        ASSERT_EQ(shots["lens-row-" + s].width, s == "1280x800" ? 1280u : 960u);
        // The Mirror chip is drawn where it is recorded: its idle fill at its
        // left edge, not a camera segment's.
        const theme::ProbeItem* mirror = find("lens-row-" + s, "Mirror");
        ASSERT_NE(mirror, nullptr);
        EXPECT_EQ(pixel(shots["lens-row-" + s], ImVec2(mirror->rect.Min.x + 4, mirror->rect.Min.y + 20)),
                  (Screenshot::Pixel{24, 24, 26}));
        // Apply shows in the Settings window, on the accent.
        const theme::ProbeItem* apply = find("settings-bottom-" + s, "Apply");
        ASSERT_NE(apply, nullptr);
        EXPECT_LE(apply->rect.Max.y, static_cast<float>(shots["settings-bottom-" + s].height));
        EXPECT_EQ(pixel(shots["settings-bottom-" + s], ImVec2(apply->rect.Min.x + 6, apply->rect.GetCenter().y)),
                  (Screenshot::Pixel{255, 200, 0}));
    }
}

}  // namespace
}  // namespace vantorel
