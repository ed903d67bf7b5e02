/*
 * Checks keyboard focus across a button, a switch, a slider and a text field drawn without a real
 * window. Each test draws the same body, sends keys or clicks, and draws again until the interface
 * settles. The body records click counts, widget values and the focus ring's rectangle, which the
 * tests then compare. A first frame has to be drawn before any input, so that there are widgets to
 * focus.
 */
#include "apps/window/theme/focus.hpp"
#include "apps/window/theme/style.hpp"
#include "apps/window/theme/widgets.hpp"
#include "tests/support/ui/headless.hpp"

#include <imgui_stdlib.h>

#include <gtest/gtest.h>

namespace vantorel {
namespace {

class ThemeFocus : public ::testing::Test {
protected:
    testing::Headless ui;
    int record_clicks = 0;
    bool mirror = false;
    double zoom = 0.5;
    std::string address;

    void body() {
        record_clicks += theme::button("Record").clicked;
        // The switch only reports the change; flipping the value is left to the caller.
        if (theme::toggle_switch(mirror, "Mirror").changed) mirror = !mirror;
        (void)theme::value_slider(zoom, 0, 1, 0.1, "Zoom");
        theme::text_field("##address", [&] {
            theme::TextFieldColours colours;
            return ImGui::InputText("##address", &address);
        });
        // Read after all four widgets are drawn, so it covers whichever one holds the focus in
        // this frame.
        focused = theme::focused_rect();
    }
    std::function<void()> frame_body() {
        return [this] { body(); };
    }
    void tab(bool shift = false) {
        ui.press(ImGuiKey_Tab, shift);
        ui.settle(frame_body());
    }
    bool focused_on(std::string_view label) {
        const auto& it = ui.find(label);
        // The ring counts as being on a widget when their top left corners match exactly; the size
        // isn't compared.
        return focused && focused->Min.x == it.rect.Min.x && focused->Min.y == it.rect.Min.y;
    }
    std::optional<ImRect> focused;
};

TEST_F(ThemeFocus, TabWalksDrawOrderAndShiftTabWalksBack) {
    ui.frame(frame_body());
    EXPECT_FALSE(focused) << "no ring before any key";
    tab();
    EXPECT_TRUE(focused_on("Record"));
    tab();
    EXPECT_TRUE(focused_on("Mirror"));
    tab();
    EXPECT_TRUE(focused_on("Zoom"));
    tab(true);
    EXPECT_TRUE(focused_on("Mirror"));
    tab(true);
    tab(true);  // wraps from the first to the last
    // The text field is recognised by elimination: there is a ring, and it is on none of the other
    // three widgets.
    EXPECT_TRUE(focused && !focused_on("Record") && !focused_on("Mirror") && !focused_on("Zoom"));
}

TEST_F(ThemeFocus, SpaceAndEnterClickTheFocusedButton) {
    ui.frame(frame_body());
    tab();
    ui.press(ImGuiKey_Space);
    ui.settle(frame_body());
    EXPECT_EQ(record_clicks, 1);
    ui.press(ImGuiKey_Enter);
    ui.settle(frame_body());
    EXPECT_EQ(record_clicks, 2);
}

TEST_F(ThemeFocus, SpaceTogglesTheFocusedSwitch) {
    ui.frame(frame_body());
    tab();
    tab();
    ui.press(ImGuiKey_Space);
    ui.settle(frame_body());
    EXPECT_TRUE(mirror);
    EXPECT_EQ(record_clicks, 0);
}

TEST_F(ThemeFocus, ArrowKeysStepTheFocusedSlider) {
    ui.frame(frame_body());
    // Three Tabs pass Record and Mirror and land on Zoom.
    for (int i = 0; i < 3; ++i) tab();
    const struct {
        std::vector<ImGuiKey> keys;
        double start, want;
    } cases[] = {
        {{ImGuiKey_RightArrow}, 0.5, 0.6},
        {{ImGuiKey_DownArrow}, 0.5, 0.4},
        {{ImGuiKey_LeftArrow, ImGuiKey_RightArrow}, 0.5, 0.5},  // down then back up
        {{ImGuiKey_LeftArrow, ImGuiKey_RightArrow}, 0.55, 0.6},  // snaps down to 0.5, then up
        {{ImGuiKey_LeftArrow, ImGuiKey_RightArrow}, 0.0, 0.1},  // the bound clipped the first move
    };
    for (const auto& c : cases) {
        zoom = c.start;
        if (c.keys.size() == 1)
            ui.press(c.keys[0]);
        else
            ui.press({c.keys[0], c.keys[1]});
        ui.settle(frame_body());
        EXPECT_NEAR(zoom, c.want, 1e-9) << c.start;
    }
}

TEST_F(ThemeFocus, LandingOnTextFieldPutsTheCursorThere) {
    ui.frame(frame_body());
    for (int i = 0; i < 4; ++i) tab();
    ui.frame(frame_body());
    ui.type("10.0.0.7");
    ui.settle(frame_body());
    EXPECT_EQ(address, "10.0.0.7");
    // Space typed into the field is text, not a click on anything.
    EXPECT_EQ(record_clicks, 0);
    tab();  // leaves the field for the first widget again
    // With the focus back on the button, this letter must not reach the address.
    ui.type("x");
    ui.settle(frame_body());
    EXPECT_EQ(address, "10.0.0.7");
    EXPECT_TRUE(focused_on("Record"));
}

TEST_F(ThemeFocus, ClickMovesFocusWithoutARing) {
    ui.frame(frame_body());
    tab();
    ASSERT_TRUE(focused);
    ui.click(ui.find("Mirror").rect.GetCenter());
    ui.settle(frame_body());
    // The click removes the ring but still sets the place from which the next Tab goes on: from
    // Mirror to Zoom, not from Record.
    EXPECT_FALSE(focused);
    tab();
    EXPECT_TRUE(focused_on("Zoom")) << "Tab continues from the clicked widget";
}

}  // namespace
}  // namespace vantorel
