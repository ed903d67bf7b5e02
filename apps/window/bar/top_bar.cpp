/*
 * Draws the top bar and runs the phones pop-up. top_bar first fills a row with the logo, title and
 * header buttons, then places the connection pill by absolute position in the middle of the bar.
 * The pill's click opens or closes the pop-up, whose content comes from controls::phones_section.
 * Whether the pop-up is open is the toolkit's state; its storage also holds the open state at the
 * press and the last height. The header buttons only set fields in ScreenState.
 */
#include "apps/window/bar/bar.hpp"
#include "apps/window/bar/connection_model.hpp"
#include "apps/window/bar/phones.hpp"
#include "apps/window/kit/guards.hpp"
#include "apps/window/kit/logo.hpp"
#include "apps/window/state/screen_state.hpp"
#include "apps/window/theme/actions.hpp"
#include "apps/window/theme/focus.hpp"
#include "apps/window/theme/layout.hpp"
#include "apps/window/theme/probe.hpp"
#include "core/text.hpp"
#include "receiver/settings/settings.hpp"

#include <algorithm>
#include <cfloat>

namespace vantorel::main {
namespace {

constexpr const char* kPill = "##phones_pill";
// GetID, OpenPopup and BeginPopup must all see this string under the same id stack, or they would
// speak of different pop-ups.
constexpr const char* kPopup = "##phones_menu";
constexpr float kPopupWidth = 340.0f;
constexpr theme::Rgb kPillIdle{24, 24, 26};

ImVec2 measure(theme::Family family, std::string_view text) {
    // FLT_MAX and a wrap width of 0 measure the text as one unbroken line.
    return theme::require_font(family, 14.0f)->CalcTextSizeA(14.0f, FLT_MAX, 0.0f, text.data(),
                                                             text.data() + text.size());
}

// The pill in the middle of the bar and the phones pop-up under it.
void connection_pill(ScreenState& app, const EngineStatus& status, const ImRect& bar) {
    const ConnectionTexts texts = connection_texts(status);
    const std::string title = text::escape_control(texts.title);
    const ImVec2 tw = measure(theme::Family::semibold, title);
    // The subtitle's figures (latency, battery) change while the user
    // watches: their digits sit in fixed cells and the pill keeps room for
    // three of them in each number, so it does not grow and shrink.
    ImFont* subtitle_font = theme::require_font(theme::Family::proportional, 14.0f);
    // Without a session the subtitle shows no latency or battery, so no room is reserved.
    const size_t room = status.session ? 3 : 0;
    const ImVec2 sw = theme::tabular_size(subtitle_font, 14.0f, texts.subtitle, room);
    const ImVec2 sw_drawn = theme::tabular_size(subtitle_font, 14.0f, texts.subtitle);
    // The 84 is 34 before the title, 10 between the texts and 40 after them for the chevron and
    // its margins. A title of 60 and a subtitle of 140 make a pill 284 wide. Changing an offset in
    // the drawing below means changing this sum too.
    const float width = tw.x + sw.x + 84.0f;
    const ImVec2 centre = bar.GetCenter();
    const ImRect pill(ImVec2(centre.x - width / 2, centre.y - 20.0f), ImVec2(centre.x + width / 2, centre.y + 20.0f));

    // The pill is placed outside the normal layout. ItemSize moves the cursor, so the saved
    // position is put back afterwards and the pill does not shift what follows.
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(pill.Min);
    const ImGuiID id = ImGui::GetID(kPill);
    ImGui::ItemSize(pill.GetSize());
    bool hovered = false, held = false, clicked = false, focused = false;
    // ItemAdd returns false when the pill is clipped away; the flags then stay false and nothing
    // reacts.
    if (ImGui::ItemAdd(pill, id)) {
        clicked = ImGui::ButtonBehavior(pill, id, &hovered, &held, 0);
        const theme::FocusInput in = theme::focus_item(id, pill, theme::FocusKind::button);
        focused = in.focused;
        // Activation through the focus system counts as a click and takes the same path below.
        if (in.activate) clicked = true;
    }
    ImGui::SetCursorScreenPos(cursor);
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);

    ImDrawList* d = ImGui::GetWindowDrawList();
    // The toolkit limits the rounding to what the rectangle allows, so 255 simply gives fully
    // round ends.
    d->AddRectFilled(pill.Min, pill.Max, theme::u32(hovered ? theme::WIDGET_HOVER : kPillIdle), 255.0f);
    d->AddRect(ImVec2(pill.Min.x + 0.5f, pill.Min.y + 0.5f), ImVec2(pill.Max.x - 0.5f, pill.Max.y - 0.5f),
               theme::u32(theme::OUTLINE_STRONG), 255.0f, 0, 1.0f);
    const float left = pill.Min.x, mid = centre.y;
    d->AddCircleFilled(ImVec2(left + 20.0f, mid), 4.0f, theme::u32(texts.dot));
    d->AddText(theme::require_font(theme::Family::semibold, 14.0f), 14.0f, ImVec2(left + 34.0f, mid - tw.y / 2),
               theme::u32(theme::TEXT), title.data(), title.data() + title.size());
    theme::draw_tabular(d, subtitle_font, 14.0f, ImVec2(left + 34.0f + tw.x + 10.0f, mid - sw.y / 2),
                        theme::u32(theme::TEXT_SECONDARY), texts.subtitle);
    theme::draw_icon(d, ImVec2(pill.Max.x - 22.0f - 7.0f, mid - 7.0f), 14.0f, theme::IconKind::ChevronDown,
                     theme::u32(theme::TEXT_SECONDARY));
    theme::probe(theme::Role::button, "Phone: " + title + ", " + texts.subtitle, pill, theme::u32(texts.dot), 14.0f);
    theme::probe(theme::Role::text, title, ImRect(ImVec2(left + 34.0f, mid - tw.y / 2),
                                                  ImVec2(left + 34.0f + tw.x, mid + tw.y / 2)),
                 theme::u32(theme::TEXT), 14.0f);
    theme::probe(theme::Role::text, texts.subtitle,
                 ImRect(ImVec2(left + 44.0f + tw.x, mid - sw.y / 2),
                        ImVec2(left + 44.0f + tw.x + sw_drawn.x, mid + sw.y / 2)),
                 theme::u32(theme::TEXT_SECONDARY), 14.0f);

    // Open or closed is the toolkit's pop-up state. The toolkit closes an
    // open pop-up when the pointer goes down outside it, the pill
    // included, so a click on the pill remembers whether the pop-up was
    // open as the press began: that click then leaves it closed.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID open_at_press = ImGui::GetID("##phones_open_at_press");
    const ImGuiID popup_id = ImGui::GetID(kPopup);
    const bool open_now = ImGui::IsPopupOpen(popup_id, ImGuiPopupFlags_None);
    // IsItemActivated asks about the last submitted item. A widget added between the pill's
    // ItemAdd and this line would make it answer for that widget instead.
    if (ImGui::IsItemActivated() || (hovered && ImGui::IsMouseClicked(0))) storage->SetBool(open_at_press, open_now);
    if (clicked) {
        const bool was_open = focused && !held ? open_now : storage->GetBool(open_at_press, open_now);
        if (was_open) {
            // The toolkit may have closed the pop-up already when the press began; then there is
            // nothing left to close. The stack size is the current level, so this closes the
            // pop-up opened from here and any above it.
            if (open_now) ImGui::ClosePopupToLevel(ImGui::GetCurrentContext()->BeginPopupStack.Size, true);
        } else {
            // The pop-up opened here is already drawn by BeginPopup below in this same frame.
            ImGui::OpenPopup(kPopup);
        }
        storage->SetBool(open_at_press, false);
    }

    // Below the pill when it fits, else above it; kept inside the window
    // sideways. The height is the one the pop-up had in its last frame.
    const ImGuiID height_id = ImGui::GetID("##phones_menu_height");
    const float height = storage->GetFloat(height_id, 0.0f);
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    float y = pill.Max.y + 6.0f;
    // With the pill from 400 to 440, a height of 300 and a display of 700, y starts at 446; 746 is
    // too low, so it becomes 94. Before the first height is known, or when neither side fits, the
    // pop-up stays below.
    if (height > 0.0f && y + height > display.y && pill.Min.y - 6.0f - height >= 0.0f) y = pill.Min.y - 6.0f - height;
    // A pill centred at 500 on a display 1000 wide gives x = 330. The inner max keeps the upper
    // bound from falling below 0 on a display narrower than the pop-up, where std::clamp would be
    // undefined.
    const float x = std::clamp(pill.GetCenter().x - kPopupWidth / 2, 0.0f, std::max(0.0f, display.x - kPopupWidth));
    ImGui::SetNextWindowPos(ImVec2(x, y), ImGuiCond_Always);
    // Equal minimum and maximum widths fix the width, while the height follows the content. When
    // the pop-up is closed, BeginPopup discards this and the position, so they do not reach
    // another window.
    ImGui::SetNextWindowSizeConstraints(ImVec2(kPopupWidth, 0.0f), ImVec2(kPopupWidth, FLT_MAX));
    ui::StyleColor fill(ImGuiCol_PopupBg, theme::u32(theme::SURFACE_WINDOW));
    ui::StyleColor border(ImGuiCol_Border, theme::u32(theme::OUTLINE));
    ui::StyleVar rounding(ImGuiStyleVar_PopupRounding, 14.0f);
    ui::StyleVar border_size(ImGuiStyleVar_PopupBorderSize, 1.0f);
    ui::StyleVar padding(ImGuiStyleVar_WindowPadding, ImVec2(12.0f, 12.0f));
    if (ImGui::BeginPopup(kPopup, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings)) {
        // Escape is read before the content is drawn and acted on after it, so the closing frame
        // is still complete. The close must come before EndPopup because it applies to the pop-up
        // being built.
        const bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
        controls::phones_section(app, status);
        // storage was fetched before BeginPopup and belongs to the bar's window. Fetching it again
        // in here would give the pop-up's own storage, and the read above would not find the
        // height.
        storage->SetFloat(height_id, ImGui::GetWindowHeight());
        if (escape) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
}

}  // namespace

void header_buttons(ScreenState& app, const EngineStatus& status, theme::Row& row) {
    // Pieces are placed from the right end inwards, so the order of these two calls decides that
    // Settings is the outermost.
    row.right(ImVec2(40.0f, 40.0f));
    if (theme::icon_button(theme::IconKind::Gear, "Settings").clicked) {
        // Every press starts the window from the engine's settings.
        app.pending_settings = status.settings;
        app.autostart_on = autostart_enabled();
        // This button toggles its window, and the copies above are taken on the closing press too.
        // Guide only ever opens, and goes back to its first page.
        app.settings_open = !app.settings_open;
    }
    row.right(theme::button_size("Guide"));
    if (theme::button("Guide").clicked) {
        app.guide_page = 0;
        app.guide_open = true;
    }
}

void title_block(ScreenState& app, const EngineStatus& status, theme::Row& row) {
    // Without a texture no space is taken, and the title moves to the left end.
    if (app.logo_texture) {
        // The logo is square (logo::kSize on each side).
        const ImVec2 size(static_cast<float>(logo::kSize), static_cast<float>(logo::kSize));
        {
            // Fits the logo into 28 by 28: a side of 112 would give a scale of 0.25.
            const float scale = std::min(28.0f / size.x, 28.0f / size.y);
            const ImVec2 shown(size.x * scale, size.y * scale);
            const ImVec2 at = row.left(shown);
            ImGui::Dummy(shown);
            ImGui::GetWindowDrawList()->AddImageRounded(app.logo_texture, at, ImVec2(at.x + shown.x, at.y + shown.y),
                                                        ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 7.0f);
            theme::probe(theme::Role::badge, "logo", ImRect(at, ImVec2(at.x + shown.x, at.y + shown.y)));
        }
    }
    const theme::StyledText title = theme::semibold_text("Vantorel").size(16.0f);
    row.left(title.measure());
    theme::label(title);
    header_buttons(app, status, row);
}

void top_bar(ScreenState& app, const EngineStatus& status) {
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // A side of at least 1 keeps the rectangle from being empty or inverted when no space is left.
    const ImRect bar(origin, ImVec2(origin.x + std::max(avail.x, 1.0f), origin.y + std::max(avail.y, 1.0f)));
    {
        // The row ends with this block, before the pill moves the cursor for itself.
        theme::Row row(bar.GetHeight());
        title_block(app, status, row);
    }
    connection_pill(app, status, bar);
}

}  // namespace vantorel::main
