// Scope guards for Dear ImGui's paired calls. Debian builds the toolkit with
// its asserts on, so a Push without its Pop (an early return, an exception)
// ends the process; every pair goes through one of these.
#pragma once

#include <imgui.h>

namespace vantorel::ui {

class StyleColor {
public:
    StyleColor(ImGuiCol index, ImU32 colour) { ImGui::PushStyleColor(index, colour); }
    StyleColor(ImGuiCol index, const ImVec4& colour) { ImGui::PushStyleColor(index, colour); }
    ~StyleColor() { ImGui::PopStyleColor(); }
    StyleColor(const StyleColor&) = delete;
    StyleColor& operator=(const StyleColor&) = delete;
};

class StyleVar {
public:
    StyleVar(ImGuiStyleVar index, float value) { ImGui::PushStyleVar(index, value); }
    StyleVar(ImGuiStyleVar index, const ImVec2& value) { ImGui::PushStyleVar(index, value); }
    ~StyleVar() { ImGui::PopStyleVar(); }
    StyleVar(const StyleVar&) = delete;
    StyleVar& operator=(const StyleVar&) = delete;
};

class Font {
public:
    explicit Font(ImFont* font) : pushed_(font != nullptr) {
        if (pushed_) ImGui::PushFont(font);
    }
    ~Font() {
        if (pushed_) ImGui::PopFont();
    }
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

private:
    bool pushed_;
};

class Id {
public:
    explicit Id(const char* id) { ImGui::PushID(id); }
    explicit Id(int id) { ImGui::PushID(id); }
    ~Id() { ImGui::PopID(); }
    Id(const Id&) = delete;
    Id& operator=(const Id&) = delete;
};

// Begin/End of a window; End runs whatever Begin returned.
class Window {
public:
    Window(const char* name, bool* open, ImGuiWindowFlags flags) : visible_(ImGui::Begin(name, open, flags)) {}
    ~Window() { ImGui::End(); }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    explicit operator bool() const { return visible_; }

private:
    bool visible_;
};

// A modal pop-up; EndPopup only when it is open.
class Modal {
public:
    Modal(const char* name, ImGuiWindowFlags flags) : open_(ImGui::BeginPopupModal(name, nullptr, flags)) {}
    ~Modal() {
        if (open_) ImGui::EndPopup();
    }
    Modal(const Modal&) = delete;
    Modal& operator=(const Modal&) = delete;
    explicit operator bool() const { return open_; }

private:
    bool open_;
};

// BeginDisabled/EndDisabled: the items inside are faded and take no input.
class Disabled {
public:
    explicit Disabled(bool disabled = true) { ImGui::BeginDisabled(disabled); }
    ~Disabled() { ImGui::EndDisabled(); }
    Disabled(const Disabled&) = delete;
    Disabled& operator=(const Disabled&) = delete;
};

// Texts wrapped at the window's right edge while this lives.
class TextWrap {
public:
    TextWrap() { ImGui::PushTextWrapPos(0.0f); }
    ~TextWrap() { ImGui::PopTextWrapPos(); }
    TextWrap(const TextWrap&) = delete;
    TextWrap& operator=(const TextWrap&) = delete;
};

// A child region; EndChild runs whatever BeginChild returned. Sizes below
// one pixel are raised to one (a zero-size child asserts).
class Child {
public:
    Child(const char* id, ImVec2 size, bool border = false, ImGuiWindowFlags flags = 0)
        : visible_(ImGui::BeginChild(id, ImVec2(size.x < 1.0f ? 1.0f : size.x, size.y < 1.0f ? 1.0f : size.y), border,
                                     flags)) {}
    ~Child() { ImGui::EndChild(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    explicit operator bool() const { return visible_; }

private:
    bool visible_;
};

// A pop-up; EndPopup only when it is open.
class Popup {
public:
    Popup(const char* name, ImGuiWindowFlags flags) : open_(ImGui::BeginPopup(name, flags)) {}
    ~Popup() {
        if (open_) ImGui::EndPopup();
    }
    Popup(const Popup&) = delete;
    Popup& operator=(const Popup&) = delete;
    explicit operator bool() const { return open_; }

private:
    bool open_;
};

}  // namespace vantorel::ui
