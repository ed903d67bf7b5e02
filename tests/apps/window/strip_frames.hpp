// Headless frames of the strip alone, in a box like the central panel's,
// against the real application object with an engine without threads and
// a stepped clock; the frame's status can carry a made-up session.
#pragma once

#include "apps/window/app/app.hpp"
#include "apps/window/strip/strip.hpp"
#include "receiver/pictures/pictures.hpp"
#include "tests/support/engine.hpp"
#include "tests/support/ui/app_harness.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <utime.h>

#include <fstream>
#include <functional>
#include <thread>

namespace vantorel::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline void touch(const fs::path& p, std::string_view bytes, time_t mtime) {
    std::ofstream(p, std::ios::binary) << bytes;
    struct utimbuf t{mtime, mtime};
    ::utime(p.c_str(), &t);
}

inline std::string jpeg_bytes(uint32_t w, uint32_t h, uint8_t v) {
    std::vector<uint8_t> rgb(size_t{w} * h * 3, v);
    auto jpeg = pictures::encode_jpeg(rgb, w, h);
    EXPECT_TRUE(jpeg);
    return jpeg ? std::string(jpeg->begin(), jpeg->end()) : std::string();
}

class StripFrames : public ::testing::Test {
protected:
    void make(Settings settings, bool real_engine = false) {
        ASSERT_TRUE(save_settings(settings));
        AppHarnessOptions options;
        options.real_engine = real_engine;
        options.real_clock = real_engine;
        h = std::make_unique<AppHarness>(options);
        app = &h->app();
    }
    void make() {
        Settings s = folders.settings();
        make(s);
    }
    EngineStatus status() {
        EngineStatus st = engine::status(app->engine);
        if (session) st.session = *session;
        return st;
    }
    // One frame of the strip in a box like the central panel's.
    void frame() {
        const EngineStatus st = status();
        h->ui().frame([&] {
            strip::update_captures(*app, st);
            ImGui::SetCursorScreenPos(box.Min);
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(14.0f, 14.0f));
            ImGui::BeginChild("box", box.GetSize(), false,
                              ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoScrollbar);
            strip::strip_panel(box, *app, st);
            ImGui::EndChild();
            ImGui::PopStyleVar();
        });
        h->now += 33ms;
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) frame();
    }
    // Frames (with real time passing for the worker threads) until the
    // condition holds.
    bool frames_until(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            frame();
            if (done()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    void click(const ImRect& r) {
        h->ui().click(r.GetCenter());
        frames(2);
    }
    void hover(const ImRect& r) {
        h->ui().move(r.GetCenter().x, r.GetCenter().y);
        frames(40);  // past the tooltip's rest
    }
    bool tooltip(std::string_view text) { return h->ui().has(text, theme::Role::tooltip); }
    std::optional<Notice> notice() { return app->strip_state.notice; }
    size_t thumbs(ThumbState::Kind kind) {
        size_t n = 0;
        for (const auto& [path, t] : app->strip_state.thumbs) n += t.kind == kind;
        return n;
    }

    EngineFolders folders;
    std::unique_ptr<AppHarness> h;
    ReceiverApp* app = nullptr;
    std::optional<SessionInfo> session;
    ImRect box{20.0f, 520.0f, 1260.0f, 780.0f};
};

}  // namespace vantorel::testing
