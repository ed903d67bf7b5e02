#include "apps/window/theme/focus.hpp"
#include "apps/window/theme/probe.hpp"

#include <vector>

namespace vantorel::theme {
namespace {

struct Entry {
    ImGuiID id;
    ImRect rect;
    FocusKind kind;
    ImGuiWindow* window;  // the window the widget is in, valid this frame
};

struct State {
    std::vector<Entry> chain;  // this frame's focusable widgets, in draw order
    int chain_frame = -1;
    ImGuiID focused = 0;
    bool visible = false;  // focus came from the keyboard: the ring shows
    int pending_tab = 0;   // +1 Tab, -1 Shift+Tab
    bool tab_was_down = false;
    ImGuiID text_request = 0;  // text field to put the cursor in next frame
};

State& state() {
    static State s;
    return s;
}

void start_chain_if_new_frame(State& s) {
    const int frame = ImGui::GetFrameCount();
    if (s.chain_frame != frame) {
        s.chain.clear();
        s.chain_frame = frame;
    }
}

bool key_pressed(ImGuiKey key, bool repeat) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), repeat); }

// While a modal (the guide) is open, only what is inside it takes the
// keyboard: the toolkit keeps the pointer from what lies under a modal, the
// chain does the same for Tab, Space and Enter.
// A modal counts from the frame it is opened until the first frame it is
// no longer drawn.
bool behind_modal() {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    ImGuiWindow* modal = nullptr;
    for (int n = g.OpenPopupStack.Size - 1; n >= 0 && modal == nullptr; --n) {
        ImGuiWindow* w = g.OpenPopupStack[n].Window;
        if (w != nullptr && (w->Flags & ImGuiWindowFlags_Modal) != 0 && (w->Active || w->WasActive)) modal = w;
    }
    if (modal == nullptr) return false;
    ImGuiWindow* window = ImGui::GetCurrentWindowRead();
    return window == nullptr || !ImGui::IsWindowChildOf(window, modal, true);
}

}  // namespace

void focus_begin_frame(ImGuiIO& io) {
    State& s = state();
    const int tab = io.KeyMap[ImGuiKey_Tab];
    if (tab < 0 || tab >= IM_ARRAYSIZE(io.KeysDown)) return;
    const bool down = io.KeysDown[tab];
    if (down && !s.tab_was_down) s.pending_tab = io.KeyShift ? -1 : +1;
    s.tab_was_down = down;
    // ImGui never sees Tab: its own tabbing would fight the chain.
    io.KeysDown[tab] = false;
}

bool focus_tab_pressed() { return state().pending_tab != 0; }

FocusInput focus_item(ImGuiID id, const ImRect& rect, FocusKind kind) {
    State& s = state();
    start_chain_if_new_frame(s);
    if (behind_modal()) return {};
    s.chain.push_back({id, rect, kind, ImGui::GetCurrentWindow()});
    if (kind == FocusKind::text_field) {
        if (ImGui::IsItemActive() && s.focused != id) s.focused = id, s.visible = false;
    } else if (ImGui::IsItemActivated()) {
        // A click moves the chain here without showing the ring.
        s.focused = id;
        s.visible = false;
    }
    FocusInput in;
    in.focused = s.focused == id;
    if (!in.focused || kind == FocusKind::text_field || ImGui::GetIO().WantTextInput) return in;
    in.activate = key_pressed(ImGuiKey_Space, false) ||
                  (kind == FocusKind::button && key_pressed(ImGuiKey_Enter, false)) ||
                  (kind == FocusKind::button && key_pressed(ImGuiKey_KeyPadEnter, false));
    if (kind == FocusKind::slider) {
        in.step_down = key_pressed(ImGuiKey_LeftArrow, true) || key_pressed(ImGuiKey_DownArrow, true);
        in.step_up = key_pressed(ImGuiKey_RightArrow, true) || key_pressed(ImGuiKey_UpArrow, true);
    }
    return in;
}

void focus_out_of_view(ImGuiID id, const ImRect& rect, FocusKind kind) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (!window->ScrollbarY || behind_modal()) return;
    State& s = state();
    start_chain_if_new_frame(s);
    s.chain.push_back({id, rect, kind, window});
}

void focus_end_frame() {
    State& s = state();
    start_chain_if_new_frame(s);
    int at = -1;
    for (size_t i = 0; i < s.chain.size(); ++i)
        if (s.chain[i].id == s.focused) at = static_cast<int>(i);
    if (at < 0) s.focused = 0;  // the focused widget was not drawn this frame
    const int dir = s.pending_tab;
    s.pending_tab = 0;
    const int n = static_cast<int>(s.chain.size());
    if (dir == 0 || n == 0) return;
    const int next = at < 0 ? (dir > 0 ? 0 : n - 1) : (at + dir + n) % n;
    const Entry& e = s.chain[static_cast<size_t>(next)];
    // Leaving a text field ends its edit, as a click elsewhere would.
    if (ImGuiContext* g = ImGui::GetCurrentContext(); g != nullptr && g->ActiveId != 0 && g->ActiveId != e.id)
        ImGui::ClearActiveID();
    s.focused = e.id;
    s.visible = true;
    // In a window that scrolls (the Settings window), Tab brings the
    // widget into view.
    if (e.window != nullptr && e.window->ScrollbarY) {
        ImGui::ScrollToRect(e.window, e.rect, ImGuiScrollFlags_KeepVisibleEdgeY);
    }
    s.text_request = e.kind == FocusKind::text_field ? e.id : 0;
}

void text_field_before(ImGuiID id) {
    State& s = state();
    if (s.text_request == id) {
        ImGui::SetKeyboardFocusHere();
        s.text_request = 0;
    }
}

void text_field_after(ImGuiID id, const char* label) {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    focus_item(id, g.LastItemData.Rect, FocusKind::text_field);
    std::string_view name(label);
    while (name.starts_with('#')) name.remove_prefix(1);
    probe(Role::field, name, g.LastItemData.Rect);
}

bool escape_closes_top_popup() {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    if (g.OpenPopupStack.empty() || !key_pressed(ImGuiKey_Escape, false)) return false;
    const ImGuiWindow* top = g.OpenPopupStack.back().Window;
    if (top != nullptr && (top->Flags & ImGuiWindowFlags_Modal) != 0) return false;
    ImGui::ClosePopupToLevel(g.OpenPopupStack.Size - 1, true);
    return true;
}

std::optional<ImRect> focused_rect() {
    const State& s = state();
    if (!s.visible || s.focused == 0 || s.chain_frame != ImGui::GetFrameCount()) return std::nullopt;
    for (const Entry& e : s.chain)
        if (e.id == s.focused) return e.rect;
    return std::nullopt;
}

void focus_clear() {
    State& s = state();
    s = State{};
}

}  // namespace vantorel::theme
