/*
 * Drives Dear ImGui frame by frame with scripted input and records what each frame drew. The input
 * helpers only queue steps; frame() applies at most one of them to the IO state, then runs the
 * body in a root window between the focus chain's start and end. The theme reports items to sink_,
 * which find() searches after the frame. The fonts live in one atlas shared by the contexts, while
 * the probe and the missing font handler are global hooks that the constructor sets and the
 * destructor removes.
 */
#include "tests/support/ui/headless.hpp"

#include "apps/window/theme/focus.hpp"
#include "apps/window/theme/fonts.hpp"
#include "apps/window/theme/style.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace vantorel::testing {
namespace {

// The atlas is passed in, so the temporary context does not own it and it survives DestroyContext.
// The status is checked only afterwards, so a failed load does not leak the context.
void load_into(ImFontAtlas* a) {
    ImGuiContext* ctx = ImGui::CreateContext(a);
    const Status st = theme::load_fonts(ImGui::GetIO());
    ImGui::DestroyContext(ctx);
    if (!st) throw std::runtime_error("loading fonts: " + st.error().message());
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // Asking for the pixels also builds the atlas, which NewFrame requires even though nothing is
    // rendered here.
    a->GetTexDataAsRGBA32(&pixels, &w, &h);
    a->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(1)));  // no GL here
}

// Baking every font takes a while: one atlas serves every context of the
// test process, and theme::font points into it. A real window of a test
// (run_loop) loads the fonts into its own atlas, which goes with it: the
// shared atlas is then loaded again, so theme::font never points into a
// freed atlas.
ImFontAtlas* shared_atlas() {
    static std::unique_ptr<ImFontAtlas> atlas = [] {
        auto a = std::make_unique<ImFontAtlas>();
        load_into(a.get());
        return a;
    }();
    ImFont* body = theme::font(theme::Family::proportional, 14.0f);
    // Only the pointer is compared, so a font from an atlas that is already freed is never read. A
    // null font is not found either and also leads to a reload.
    if (std::find(atlas->Fonts.begin(), atlas->Fonts.end(), body) == atlas->Fonts.end()) load_into(atlas.get());
    return atlas.get();
}

void fail_on_missing_font(theme::Family family, float px) {
    // ADD_FAILURE marks the running test as failed without stopping it, so the frame goes on to
    // its end.
    ADD_FAILURE() << "font size " << px << " px of family " << static_cast<int>(family) << " was never baked";
}

const char* role_name(theme::Role r) {
    switch (r) {
    case theme::Role::text: return "text";
    case theme::Role::button: return "button";
    case theme::Role::checkbox: return "checkbox";
    case theme::Role::slider: return "slider";
    case theme::Role::radio: return "radio";
    case theme::Role::field: return "field";
    case theme::Role::tooltip: return "tooltip";
    case theme::Role::badge: return "badge";
    case theme::Role::divider: return "divider";
    case theme::Role::chart: return "chart";
    }
    return "?";
}

}  // namespace

// The shift by one leaves index 0 unused: a key of value 0 maps to 1. KeyMap and press() both go
// through here, so they agree on the index.
int key_index(ImGuiKey key) { return static_cast<int>(key) + 1; }

Headless::Headless(ImVec2 display) : display_(display) {
    ImFontAtlas* atlas = shared_atlas();
    ctx_ = ImGui::CreateContext(atlas);
    ImGuiIO& io = ImGui::GetIO();
    // A real window of an earlier test loaded the fonts into its own atlas,
    // and theme::font points there (into a context now gone): bake into the
    // shared atlas again so the table points back into it.
    ImFont* regular = theme::font(theme::Family::proportional, 14.0f);
    if (regular == nullptr || regular->ContainerAtlas != atlas) {
        if (!theme::load_fonts(io)) throw std::runtime_error("loading fonts again");
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        atlas->GetTexDataAsRGBA32(&pixels, &w, &h);
        atlas->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(1)));
    }
    // Without an ini file no window position or size is carried from one test or run to the next.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = display_;
    io.DeltaTime = DELTA_TIME;
    io.FontDefault = theme::font(theme::Family::proportional, 14.0f);
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = key_index(static_cast<ImGuiKey>(k));
    // This position is the toolkit's mark for no mouse, so nothing is hovered until a step moves
    // the pointer.
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    theme::apply(ImGui::GetStyle());
    theme::set_missing_font_handler(&fail_on_missing_font);
    theme::focus_clear();
    theme::install_probe(&sink_);
}

Headless::~Headless() {
    // The theme holds the address of sink_, so it has to let go of it before the member is
    // destroyed.
    theme::install_probe(nullptr);
    theme::set_missing_font_handler(nullptr);
    theme::focus_clear();
    ImGui::DestroyContext(ctx_);
}

ImGuiIO& Headless::io() const {
    // Makes this context current as a side effect, so direct ImGui calls after it act on this
    // driver.
    ImGui::SetCurrentContext(ctx_);
    return ImGui::GetIO();
}

void Headless::frame(const std::function<void()>& body) {
    ImGui::SetCurrentContext(ctx_);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = display_;
    io.DeltaTime = DELTA_TIME;
    // The step has to come before NewFrame, which turns the IO state into clicks and key presses
    // for this frame. With an empty queue the state simply persists, so a button held by press_at
    // stays down.
    if (!steps_.empty()) {
        steps_.front()(io);
        steps_.pop_front();
    }
    theme::focus_begin_frame(io);
    ImGui::NewFrame();
    // Until this point the sink still holds the previous frame's items.
    sink_.clear();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(display_);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                   (root_inputs_ ? 0 : ImGuiWindowFlags_NoInputs);
    // Begin needs its End whatever the body does.
    struct WindowGuard {
        ~WindowGuard() { ImGui::End(); }
    };
    {
        ImGui::Begin("headless root", nullptr, flags);
        WindowGuard guard;
        body();
        // The buffers are copied because the toolkit reuses the window's draw list in the next
        // frame.
        last_draw_list_.CmdBuffer = ImGui::GetWindowDrawList()->CmdBuffer;
        last_draw_list_.IdxBuffer = ImGui::GetWindowDrawList()->IdxBuffer;
        last_draw_list_.VtxBuffer = ImGui::GetWindowDrawList()->VtxBuffer;
    }
    theme::focus_end_frame();
    ImGui::Render();
}

// The queue is checked again before each frame, so steps queued by the body are taken too. A
// single click is two steps and gives three frames.
void Headless::settle(const std::function<void()>& body) {
    while (!steps_.empty()) frame(body);
    frame(body);
}

void Headless::advance(double seconds, const std::function<void()>& body) {
    // Rounds up to whole frames: 0.02 s is 1.2 time steps and gives 2 frames. The small
    // subtraction keeps a rounding error just above a whole number from adding a frame. These
    // frames take queued steps as well.
    const int frames = static_cast<int>(std::ceil(seconds / DELTA_TIME - 1e-6));
    for (int i = 0; i < frames; ++i) frame(body);
}

void Headless::move(float x, float y) {
    queue([x, y](ImGuiIO& io) { io.MousePos = ImVec2(x, y); });
}

// Press and release need separate frames, because the toolkit finds a click by comparing the
// button with its state in the frame before.
void Headless::click(float x, float y) {
    queue([x, y](ImGuiIO& io) {
        io.MousePos = ImVec2(x, y);
        io.MouseDown[0] = true;
    });
    queue([](ImGuiIO& io) { io.MouseDown[0] = false; });
}

void Headless::right_click(float x, float y) {
    queue([x, y](ImGuiIO& io) {
        io.MousePos = ImVec2(x, y);
        io.MouseDown[1] = true;
    });
    queue([](ImGuiIO& io) { io.MouseDown[1] = false; });
}

// No step resets the wheel, since the toolkit clears it when the frame ends.
void Headless::wheel(float x, float y, float notches) {
    queue([x, y, notches](ImGuiIO& io) {
        io.MousePos = ImVec2(x, y);
        io.MouseWheel = notches;
    });
}

// With a move() and a release() queued after it this makes a drag, one step per frame.
void Headless::press_at(float x, float y) {
    queue([x, y](ImGuiIO& io) {
        io.MousePos = ImVec2(x, y);
        io.MouseDown[0] = true;
    });
}

void Headless::release() {
    queue([](ImGuiIO& io) { io.MouseDown[0] = false; });
}

void Headless::type(std::string_view utf8) {
    // The text is copied because the step runs later, when the caller's view may no longer be
    // valid. All of it arrives in one frame.
    queue([text = std::string(utf8)](ImGuiIO& io) { io.AddInputCharactersUTF8(text.c_str()); });
}

void Headless::press(std::initializer_list<ImGuiKey> keys, bool shift) {
    std::vector<int> idx;
    // The indices are stored in a vector because the initializer list's array does not outlive the
    // call, while both steps need them later.
    for (ImGuiKey k : keys) idx.push_back(key_index(k));
    queue([idx, shift](ImGuiIO& io) {
        io.KeyShift = shift;
        for (int i : idx) io.KeysDown[i] = true;
    });
    queue([idx](ImGuiIO& io) {
        io.KeyShift = false;
        for (int i : idx) io.KeysDown[i] = false;
    });
}

// The reference points into the sink and holds only until the next frame clears it. When nothing
// matches, the test is marked as failed and an empty static item is returned, so the caller can go
// on reading fields.
const theme::ProbeItem& Headless::find(std::string_view label, std::optional<theme::Role> role) const {
    if (const theme::ProbeItem* it = sink_.find(label, role)) return *it;
    std::string seen;
    for (const auto& it : sink_.items) seen += "\n  " + std::string(role_name(it.role)) + " \"" + it.label + "\"";
    ADD_FAILURE() << "no item \"" << label << "\" in the last frame; recorded:" << seen;
    static const theme::ProbeItem none{};
    return none;
}

}  // namespace vantorel::testing
