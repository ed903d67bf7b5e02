/*
 * Draws content first and its frame afterwards, since the frame's height is known only once the
 * content is laid out. The content goes into the upper of two draw channels and the fill into the
 * lower, so merging puts the fill underneath. While the content runs, a scope object pulls in the
 * window's right limits and then restores them.
 */
#include "apps/window/kit/frame.hpp"

#include <algorithm>

namespace vantorel::ui {
namespace {

constexpr float kRadius = 14.0f;

// Narrows the window's content area to `right` for the length of a scope.
class Narrow {
public:
    explicit Narrow(float right) : window_(ImGui::GetCurrentWindow()) {
        // Both limits are saved and changed, as ImGui's items and text wrapping read one or the
        // other.
        saved_work_ = window_->WorkRect.Max.x;
        saved_content_ = window_->ContentRegionRect.Max.x;
        window_->WorkRect.Max.x = right;
        window_->ContentRegionRect.Max.x = right;
    }
    ~Narrow() {
        window_->WorkRect.Max.x = saved_work_;
        window_->ContentRegionRect.Max.x = saved_content_;
    }
    Narrow(const Narrow&) = delete;
    Narrow& operator=(const Narrow&) = delete;

private:
    ImGuiWindow* window_;
    float saved_work_ = 0;
    float saved_content_ = 0;
};

}  // namespace

ImRect content_frame(theme::Rgb fill, theme::Rgb stroke, float margin, const std::function<void()>& body) {
    ImDrawList* d = ImGui::GetWindowDrawList();
    // A splitter of its own, so a frame may stand inside content that has
    // split the draw list already.
    ImDrawListSplitter splitter;
    splitter.Split(d, 2);
    splitter.SetCurrentChannel(d, 1);
    const ImVec2 start = ImGui::GetCursorScreenPos();
    // The floor leaves the content 1 px even in no space: with a margin of 12 it is 25 px.
    const float width = std::max(ImGui::GetContentRegionAvail().x, 2 * margin + 1.0f);
    ImGui::SetCursorScreenPos(ImVec2(start.x + margin, start.y + margin));
    float bottom = start.y + margin;
    {
        Narrow narrow(start.x + width - margin);
        ImGui::BeginGroup();
        body();
        ImGui::EndGroup();
        // The closed group is now the last item, so its lower edge is where the content ended.
        bottom = ImGui::GetItemRectMax().y;
    }
    const ImRect r(start, ImVec2(start.x + width, bottom + margin));
    splitter.SetCurrentChannel(d, 0);
    d->AddRectFilled(r.Min, r.Max, theme::u32(fill), kRadius);
    d->AddRect(ImVec2(r.Min.x + 0.5f, r.Min.y + 0.5f), ImVec2(r.Max.x - 0.5f, r.Max.y - 0.5f), theme::u32(stroke),
               kRadius, 0, 1.0f);
    splitter.Merge(d);
    // Back to the corner, so that one item covers the whole frame and the layout goes on below it.
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy(r.GetSize());
    return r;
}

}  // namespace vantorel::ui
