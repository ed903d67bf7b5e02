// Frames of the window without a display: a Dear ImGui context with the
// program's real fonts and no renderer, a fixed display size and time step,
// and input helpers (move, click, type, press keys).
//
// Input helpers queue per-frame steps; each frame() takes the next step, so
// h.click(x, y) then two frames is a press in the first and a release in the
// second, as a real pointer would give.
#pragma once

#include "apps/window/theme/probe.hpp"

#include <imgui.h>

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

namespace vantorel::testing {

class Headless {
public:
    explicit Headless(ImVec2 display = ImVec2(1280.0f, 800.0f));
    // Whether the full-window root window takes the pointer. The toolkit
    // puts windows that never come to the front behind those made before
    // them, so the root would cover the application's panels: the
    // application's harness turns its input off.
    void set_root_inputs(bool on) { root_inputs_ = on; }
    ~Headless();
    Headless(const Headless&) = delete;
    Headless& operator=(const Headless&) = delete;

    // One frame: focus chain start, NewFrame, a full-window root window, the
    // body, focus chain end, Render. The probe holds this frame's items.
    void frame(const std::function<void()>& body);
    // Frames until every queued input step was taken, then one more.
    void settle(const std::function<void()>& body);
    // Frames covering `seconds` of the fixed time step.
    void advance(double seconds, const std::function<void()>& body);

    void move(float x, float y);
    void click(float x, float y);  // press in one frame, release in the next
    void click(ImVec2 p) { click(p.x, p.y); }
    void right_click(float x, float y);
    // The wheel turned by `notches` (negative: down, towards the end) with
    // the pointer at (x, y).
    void wheel(float x, float y, float notches);
    void press_at(float x, float y);  // primary button down, kept down
    void release();
    void type(std::string_view utf8);
    // ImGuiKey_Tab, ImGuiKey_Space, ImGuiKey_LeftArrow, ...; several keys in
    // one call go down in the same frame.
    void press(std::initializer_list<ImGuiKey> keys, bool shift = false);
    void press(ImGuiKey key, bool shift = false) { press({key}, shift); }

    const theme::ProbeSink& probe() const { return sink_; }
    // The item recorded with this label in the last frame (and role, when
    // given); a test failure names what was recorded instead.
    const theme::ProbeItem& find(std::string_view label, std::optional<theme::Role> role = std::nullopt) const;
    bool has(std::string_view label, std::optional<theme::Role> role = std::nullopt) const {
        return sink_.find(label, role) != nullptr;
    }

    ImGuiContext* context() const { return ctx_; }
    ImGuiIO& io() const;
    // The root window's draw list of the last frame (for shape checks).
    const ImDrawList& draw_list() const { return last_draw_list_; }

    static constexpr float DELTA_TIME = 1.0f / 60.0f;

private:
    using Step = std::function<void(ImGuiIO&)>;
    void queue(Step s) { steps_.push_back(std::move(s)); }

    ImGuiContext* ctx_ = nullptr;
    ImVec2 display_;
    bool root_inputs_ = true;
    std::deque<Step> steps_;
    theme::ProbeSink sink_;
    ImDrawList last_draw_list_{nullptr};
};

// Key indices the driver maps ImGuiKey values to in io.KeyMap.
int key_index(ImGuiKey key);

}  // namespace vantorel::testing
