// The whole window in headless frames at the default 1280 x 800 and at the
// 960 x 600 minimum, with a phone session whose messages the test writes:
// what must fit does, a click lands on the control drawn under the pointer,
// every pop-up stays inside the window and closes on Escape, the keyboard
// stays inside the guide, tooltips wait for the pointer to rest.
#include "apps/window/app/app.hpp"
#include "apps/window/theme/focus.hpp"
#include "apps/window/theme/palette.hpp"
#include "tests/apps/window/strip_frames.hpp"
#include "tests/support/engine.hpp"
#include "tests/support/ui/app_harness.hpp"
#include "tests/support/ui/phone_link.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

namespace vantorel {
namespace {

using theme::ProbeItem;
using theme::Role;

// Tests that need one particular size pick it by index, so the order matters: default first,
// minimum second.
const ImVec2 kSizes[] = {{1280.0f, 800.0f}, {960.0f, 600.0f}};

std::string name_of(ImVec2 size) {
    return std::to_string(static_cast<int>(size.x)) + "x" + std::to_string(static_cast<int>(size.y));
}

// Half a pixel of slack on each side absorbs rounding in the layout; a rect that shares an edge
// with outer counts as inside.
bool inside(const ImRect& inner, const ImRect& outer) {
    return inner.Min.x >= outer.Min.x - 0.5f && inner.Min.y >= outer.Min.y - 0.5f &&
           inner.Max.x <= outer.Max.x + 0.5f && inner.Max.y <= outer.Max.y + 0.5f;
}

// Needs more than half a pixel in common on both axes, so neighbours that touch don't overlap. If
// a ends at x = 100, a b starting at 99.6 is still clear, because 99.6 < 99.5 is false.
bool overlap(const ImRect& a, const ImRect& b) {
    return a.Min.x < b.Max.x - 0.5f && b.Min.x < a.Max.x - 0.5f && a.Min.y < b.Max.y - 0.5f &&
           b.Min.y < a.Max.y - 0.5f;
}

// Compares the floats exactly, because it asks whether the focus is on that very control and not
// merely near it. False when nothing has focus.
bool same(const std::optional<ImRect>& a, const ImRect& b) {
    return a && a->Min.x == b.Min.x && a->Min.y == b.Min.y && a->Max.x == b.Max.x && a->Max.y == b.Max.y;
}

std::string describe(const ImRect& r) {
    return "(" + std::to_string(r.Min.x) + ", " + std::to_string(r.Min.y) + ")-(" + std::to_string(r.Max.x) + ", " +
           std::to_string(r.Max.y) + ")";
}

// Takes the first formats entries of a fixed list of twelve: the default 5 ends at 3840 x 2160,
// and a larger number than the list holds is cut to its length.
Camera camera(std::string id, std::string name, std::string position, size_t formats = 5) {
    Camera c;
    c.id = std::move(id);
    c.name = std::move(name);
    c.position = std::move(position);
    c.lens = "wide";
    c.zoom = Range<double>{1, 5};
    const std::vector<Format> all = {{640, 480, {30}},    {1280, 720, {30, 60}}, {1920, 1080, {30, 60}},
                                     {2560, 1440, {30}},  {3840, 2160, {30}},    {800, 600, {30}},
                                     {1024, 768, {30}},   {1600, 900, {30}},     {2048, 1536, {30}},
                                     {3264, 2448, {30}},  {4032, 3024, {30}},    {720, 480, {30}}};
    c.formats.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(formats, all.size())));
    c.features = {"torch"};
    return c;
}

// Names wider than the preview box once the "camera not set up" banner
// has made the picture smaller.
std::vector<Camera> long_named_cameras() {
    return {camera("wide", "Back Triple Camera", "back"), camera("ultra", "Back Ultra Wide Camera", "back"),
            camera("tele", "Back Telephoto Camera", "back"), camera("front", "Front TrueDepth Camera", "front")};
}

// Drives the whole app in a fixed order: start builds it, then connect and banners act on that
// app, then frames lets the layout settle. Each start throws away the app before it, so a loop
// that calls it gives each case a fresh one. Tests locate controls through the probe and turn to
// ImGui's own windows and pop-up stack for clipping and nesting.
class WindowSizes : public ::testing::Test {
public:  // the cases' tables reach the helpers
    void start(ImVec2 display, bool onboarded = true) {
        // The phone link was built on the app's engine, so it has to go before the app does.
        phone.reset();
        h.reset();
        Settings s = folders.settings();
        s.onboarded = onboarded;
        // Saved before the harness is made, so that the new app starts from these settings;
        // onboarded = false is what brings up the guide.
        ASSERT_TRUE(save_settings(s));
        testing::AppHarnessOptions o;
        o.display = display;
        h = std::make_unique<testing::AppHarness>(o);
        size = display;
    }
    // A phone on the first camera, with a picture on the screen.
    void connect(std::vector<Camera> cameras, size_t formats_shown = 5) {
        phone = std::make_unique<testing::PhoneLink>(h->app().engine);
        phone->store([&](SessionState& s) {
            s.hello = Hello{1, "Desk", "Vantorel", "1.2.0", "ios"};
            s.capabilities.cameras = std::move(cameras);
            for (Camera& c : s.capabilities.cameras) c.formats.resize(std::min(c.formats.size(), formats_shown));
            State st;
            // Read from the session, because the cameras parameter has been moved from by now.
            st.camera = s.capabilities.cameras.front().id;
            st.width = 1280;
            st.height = 720;
            st.fps = 30;
            st.codec = "h264";
            st.bitrate = 6'000'000;
            st.zoom = 1.0;
            st.thermal = "nominal";
            st.battery = 0.8;
            s.state = st;
            s.rtt_ms = 12.0;
        });
        // The app now has both a count of decoded frames and a non-null texture id, which is
        // enough to lay out a picture; headless frames need no real image behind it.
        phone->session().frames_decoded = 10;
        h->app().preview_texture = reinterpret_cast<ImTextureID>(static_cast<intptr_t>(7));
    }
    // The "camera not set up" banner and an error line above the preview.
    void banners() {
        h->app().engine.state->with([](EngineState& st) {
            st.camera = CameraStatus(CameraStatus::Failed, "The virtual camera is not installed.");
            st.error = "Lost the phone: connection reset";
        });
    }
    // A few frames let layouts that use the last frame's sizes settle.
    void frames(int n = 4) { h->frames(n); }
    // The centre is taken before another frame runs, so r may refer to an entry in the probe. The
    // extra frames let whatever the click opened reach its final size.
    void click(const ImRect& r) {
        h->ui().click(r.GetCenter());
        h->settle();
        frames(2);
    }
    const ProbeItem& find(std::string_view label, std::optional<Role> role = std::nullopt) {
        return h->ui().find(label, role);
    }
    // For labels that end in changing text, such as the current resolution. Gives null when
    // nothing matches, and callers dereference the result at once, so the control must have been
    // drawn.
    const ProbeItem* starting(std::string_view prefix, Role role) {
        for (const ProbeItem& it : h->ui().probe().items)
            if (it.role == role && it.label.starts_with(prefix)) return &it;
        return nullptr;
    }
    ImRect screen() const { return ImRect(ImVec2(0, 0), size); }
    static ImGuiContext& g() { return *ImGui::GetCurrentContext(); }
    // The innermost pop-up's window. It can also be null for a pop-up that was opened but not yet
    // drawn, so tests run frames before asking.
    static ImGuiWindow* top_popup() { return g().OpenPopupStack.empty() ? nullptr : g().OpenPopupStack.back().Window; }
    static size_t open_popups() { return static_cast<size_t>(g().OpenPopupStack.Size); }

    // Members are destroyed in reverse order: the phone, then the app whose engine it uses, then
    // the folders. Keep them declared this way round.
    testing::EngineFolders folders;
    std::unique_ptr<testing::AppHarness> h;
    std::unique_ptr<testing::PhoneLink> phone;
    ImVec2 size{1280.0f, 800.0f};
};

// The Settings window is 400 x 420, whole inside the main window, and its
// content scrolls to Apply, which a click then presses.
TEST_F(WindowSizes, SettingsWindowFitsAndScrollsToApply) {
    for (ImVec2 display : kSizes) {
        SCOPED_TRACE(name_of(display));
        start(display);
        frames(2);
        click(find("Settings", Role::button).rect);
        // ImGui keeps a window object from frame to frame, so this pointer serves for the whole
        // pass and its fields follow the latest frame.
        ImGuiWindow* window = ImGui::FindWindowByName("Settings");
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->Size.x, 400.0f);
        EXPECT_EQ(window->Size.y, 420.0f);
        EXPECT_TRUE(inside(window->Rect(), screen())) << describe(window->Rect());

        // Chooses the rate that is not set at present, because Apply is enabled once a setting
        // differs.
        const bool sixty = engine::status(h->app().engine).settings.fps == 60;
        click(find(sixty ? "30" : "60", Role::radio).rect);
        // The wheel over the window until Apply shows.
        for (int i = 0; i < 40 && !inside(find("Apply", Role::button).rect, window->InnerClipRect); ++i) {
            // The wheel acts on the window under the pointer and ImGui clears it after a frame, so
            // both are set again for each turn.
            h->io().MousePos = window->Rect().GetCenter();
            h->io().MouseWheel = -1.0f;
            frames(1);
        }
        const ImRect apply = find("Apply", Role::button).rect;
        ASSERT_TRUE(inside(apply, window->InnerClipRect))
            << describe(apply) << " in " << describe(window->InnerClipRect);
        ASSERT_TRUE(inside(apply, screen()));
        EXPECT_TRUE(find("Apply", Role::button).enabled);
        click(apply);
        EXPECT_EQ(engine::status(h->app().engine).settings.fps, sixty ? 30u : 60u) << "applied";
        EXPECT_TRUE(inside(window->Rect(), screen())) << "the window did not move";
    }
}

// Tab walks the Settings window's content into view, Apply too.
TEST_F(WindowSizes, TabBringsApplyIntoView) {
    start(kSizes[1]);
    frames(2);
    // The window is opened through its flag and not by a click, so the test fills in the pending
    // settings itself.
    h->app().settings_open = true;
    h->app().pending_settings = engine::status(h->app().engine).settings;
    // Tab passes over disabled controls, so without a pending change it could not stop on Apply.
    h->app().pending_settings.fps = h->app().pending_settings.fps == 60 ? 30 : 60;  // Apply enabled
    frames(2);
    ImGuiWindow* window = ImGui::FindWindowByName("Settings");
    ASSERT_NE(window, nullptr);
    bool reached = false;
    // Stops at the first Tab that lands on Apply, so the check after the loop sees the scroll
    // position which that focus brought about. 80 is just an upper bound.
    for (int i = 0; i < 80 && !reached; ++i) {
        h->ui().press(ImGuiKey_Tab);
        h->settle();
        frames(2);
        reached = same(theme::focused_rect(), find("Apply", Role::button).rect);
    }
    ASSERT_TRUE(reached) << "Tab never reached Apply";
    EXPECT_TRUE(inside(find("Apply", Role::button).rect, window->InnerClipRect));
}

// Under the preview, the lens row never draws one control over another:
// the cameras' names give way to the chips, and a click on Mirror sends
// exactly the mirror change.
TEST_F(WindowSizes, LensRowGivesWayAndMirrorTakesItsClick) {
    struct Case {
        ImVec2 display;
        bool banner;
    };
    // The banner makes the picture smaller, and the row under it has to keep to the picture's
    // width, so the last case is the tightest.
    for (const Case& c : {Case{kSizes[0], true}, Case{kSizes[1], false}, Case{kSizes[1], true}}) {
        SCOPED_TRACE(name_of(c.display) + (c.banner ? " with the banner" : ""));
        start(c.display);
        connect(long_named_cameras());
        if (c.banner) banners();
        frames();
        std::vector<ProbeItem> row;
        for (const Camera& cam : long_named_cameras()) row.push_back(find(cam.name, Role::radio));
        row.push_back(find("Light", Role::checkbox));
        row.push_back(find("Mirror", Role::checkbox));
        // The picture's rect sets the left and right ends of the row, which must fit in the 60 px
        // strip directly beneath it.
        const ImRect box = find("video", Role::badge).rect;
        for (size_t i = 0; i < row.size(); ++i) {
            EXPECT_TRUE(inside(row[i].rect, ImRect(box.Min.x, box.Max.y, box.Max.x, box.Max.y + 60.0f)))
                << row[i].label << " " << describe(row[i].rect) << " outside the row under " << describe(box);
            // Starting at i + 1 compares each pair once: six controls give 15 pairs.
            for (size_t j = i + 1; j < row.size(); ++j)
                EXPECT_FALSE(overlap(row[i].rect, row[j].rect)) << row[i].label << " and " << row[j].label;
        }
        click(find("Mirror", Role::checkbox).rect);
        // The whole list is compared, so a click that also switched the camera would show up as a
        // second message.
        EXPECT_EQ(phone->configures(), std::vector<std::string>{R"({"mirror":true})"});
    }
}

// The health pop-up opens inside the window; with the banner and the
// error line it moves up, and its last row shows.
TEST_F(WindowSizes, HealthPopupStaysInsideTheWindow) {
    for (ImVec2 display : kSizes) {
        SCOPED_TRACE(name_of(display));
        start(display);
        connect({camera("wide", "Back", "back")});
        banners();
        frames();
        click(starting("Connection stats: latency", Role::button)->rect);
        frames(3);
        ImGuiWindow* popup = top_popup();
        ASSERT_NE(popup, nullptr);
        EXPECT_TRUE(inside(popup->Rect(), screen())) << describe(popup->Rect());
        // At 600 px high just the pop-up's frame is checked, since its rows may need scrolling
        // there.
        if (display.y >= 800.0f) {
            // Every row shows, without scrolling.
            for (const char* row : {"Dropped frames", "Connection", "Signal strength", "Phone battery",
                                    "Phone temperature"}) {
                EXPECT_TRUE(inside(find(row).rect, popup->InnerClipRect)) << row << " " << describe(find(row).rect);
            }
        }
    }
}

// Drop-downs and the fit menu: 40 px rows touching each other, the list as
// tall as its rows up to 320 px, the selected row dark text on the accent.
TEST_F(WindowSizes, ListsHaveFortyPixelRowsAndShowTheSelectedOneOnTheAccent) {
    struct Case {
        const char* name;
        size_t formats;
        std::function<void(WindowSizes&)> open;
        std::vector<std::string> rows;
        std::string selected;
    };
    const auto open_resolution = [](WindowSizes& t) { t.click(t.starting("Resolution: ", Role::button)->rect); };
    const Case cases[] = {
        {"resolution, five sizes", 5, open_resolution,
         {"640 × 480 (VGA)", "1280 × 720 (720p)", "1920 × 1080 (1080p)", "2560 × 1440", "3840 × 2160 (4K)"},
         "1280 × 720 (720p)"},
        {"resolution, twelve sizes", 12, open_resolution, {"640 × 480 (VGA)", "720 × 480"}, "1280 × 720 (720p)"},
        {"fit menu", 5, [](WindowSizes& t) { t.click(t.starting("Preview fit: ", Role::button)->rect); },
         {"Auto: height for portrait and front camera", "Fit to width", "Fit to height"},
         "Auto: height for portrait and front camera"},
        {"output size", 5,
         [](WindowSizes& t) {
             // This list belongs to the Settings window, so that is opened first; top_popup then
             // gives the list, which opened last.
             t.click(t.find("Settings", Role::button).rect);
             t.click(t.starting("Size: ", Role::button)->rect);
         },
         {"720p", "1080p", "1440p", "4K"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(kSizes[0]);
        connect({camera("wide", "Back", "back", 12)}, c.formats);
        frames();
        c.open(*this);
        frames(2);
        ImGuiWindow* list = top_popup();
        ASSERT_NE(list, nullptr);
        // The twelve-size case names just two of its rows, so its count is given here; the other
        // cases name all of theirs.
        const size_t n = c.name == std::string("resolution, twelve sizes") ? 12 : c.rows.size();
        const float padding = 2.0f * list->WindowPadding.y;
        // Five rows need 200 px plus the padding; twelve would need 480 and are held to 320, so
        // that list has to scroll.
        const float wanted = std::min(40.0f * static_cast<float>(n) + padding, 320.0f);
        EXPECT_NEAR(list->Size.y, wanted, 1.0f) << "the list is as tall as its rows, at most 320 px";
        EXPECT_TRUE(inside(list->Rect(), screen()));
        std::vector<const ProbeItem*> rows;
        // These point into the probe, and no frame runs before the Escape at the end of the pass,
        // so they stay valid until then.
        for (const std::string& r : c.rows) rows.push_back(&find(r, Role::radio));
        for (const ProbeItem* r : rows) EXPECT_NEAR(r->rect.GetHeight(), 40.0f, 0.01f) << r->label;
        // Skipped for the twelve-size list, where rows beyond the 320 px limit can't all be inside
        // the clip rect.
        if (c.rows.size() == n) {
            for (size_t i = 1; i < rows.size(); ++i)
                EXPECT_NEAR(rows[i]->rect.Min.y - rows[i - 1]->rect.Min.y, 40.0f, 0.01f) << rows[i]->label;
            for (const ProbeItem* r : rows)
                EXPECT_TRUE(inside(r->rect, list->InnerClipRect)) << r->label << " cut at the list's edge";
        }
        for (const ProbeItem* r : rows) {
            EXPECT_EQ(r->checked, r->label == c.selected) << r->label;
            EXPECT_EQ(r->colour, theme::u32(r->checked ? theme::ON_ACCENT : theme::TEXT)) << r->label;
        }
        h->ui().press(ImGuiKey_Escape);
        h->settle();
    }
}

// Escape closes whichever pop-up is open, and the next click acts at once
// (it is not spent closing the pop-up).
TEST_F(WindowSizes, EscapeClosesEveryPopupAndTheNextClickActs) {
    // Written before the app starts, so that the gallery has an item whose menu can be opened.
    testing::touch(folders.captures() / "Vantorel snap.jpg", testing::jpeg_bytes(64, 36, 90), 1'700'000'000);
    struct Case {
        const char* name;
        std::function<void(WindowSizes&)> open;
    };
    const auto right_click = [](WindowSizes& t, const ImRect& r) {
        t.h->ui().right_click(r.GetCenter().x, r.GetCenter().y);
        t.h->settle();
        t.frames(2);
    };
    const Case cases[] = {
        {"gallery item menu", [&](WindowSizes& t) { right_click(t, t.find("Open Vantorel snap.jpg").rect); }},
        {"scene chip menu", [&](WindowSizes& t) { right_click(t, t.find("Scene Meeting", Role::radio).rect); }},
        {"resolution drop-down", [](WindowSizes& t) { t.click(t.starting("Resolution: ", Role::button)->rect); }},
        {"health pop-up",
         [](WindowSizes& t) { t.click(t.starting("Connection stats: latency", Role::button)->rect); }},
        {"fit menu", [](WindowSizes& t) { t.click(t.starting("Preview fit: ", Role::button)->rect); }},
        {"phones menu", [](WindowSizes& t) { t.click(t.starting("Phone: ", Role::button)->rect); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(kSizes[0]);
        connect({camera("wide", "Back", "back")});
        frames();
        c.open(*this);
        // Exactly one: zero means that the click opened nothing, and a nested pop-up would leave
        // something behind after a single Escape.
        ASSERT_EQ(open_popups(), 1u) << "did not open";
        h->ui().press(ImGuiKey_Escape);
        h->settle();
        EXPECT_EQ(open_popups(), 0u) << "Escape left it open";
        // Picture has to be unselected here, or the check after the click would pass without the
        // click having done anything.
        ASSERT_FALSE(find("Picture", Role::radio).checked);
        click(find("Picture", Role::radio).rect);
        EXPECT_TRUE(find("Picture", Role::radio).checked) << "the click after Escape was spent";
    }
}

// While the first-run guide is open, Tab walks only the guide's controls
// and Space presses nothing under it.
TEST_F(WindowSizes, TheKeyboardStaysInsideTheGuide) {
    start(kSizes[0], false);
    connect({camera("wide", "Back", "back")});
    frames();
    ASSERT_TRUE(h->app().guide_open);
    ImGuiWindow* card = ImGui::GetTopMostPopupModal();
    ASSERT_NE(card, nullptr);
    for (int i = 0; i < 12; ++i) {
        h->ui().press(ImGuiKey_Tab);
        h->settle();
        const auto focused = theme::focused_rect();
        // Must hold before the rect is read, since focused_rect is empty when nothing has focus.
        ASSERT_TRUE(focused) << "Tab " << i + 1 << " focused nothing";
        EXPECT_TRUE(inside(*focused, card->Rect())) << "Tab " << i + 1 << " reached " << describe(*focused);
    }
    // Focus left on a control before the guide opened does not press it.
    h->app().guide_open = false;
    frames(2);
    const ImRect picture = find("Picture", Role::radio).rect;
    // Compares before each Tab, so the loop ends with the focus still on Picture.
    for (int i = 0; i < 80 && !same(theme::focused_rect(), picture); ++i) {
        h->ui().press(ImGuiKey_Tab);
        h->settle();
    }
    ASSERT_TRUE(same(theme::focused_rect(), picture));
    // Reopened through the flag and not by a click, so the test itself does not move the focus off
    // Picture.
    h->app().guide_open = true;
    frames(2);
    h->ui().press(ImGuiKey_Space);
    h->settle();
    frames(2);
    EXPECT_FALSE(find("Picture", Role::radio).checked) << "Space pressed a tab behind the guide";
    EXPECT_TRUE(h->app().guide_open);
}

// Tooltips wait for a 0.5 s rest; the camera button's is padded, keeps
// its descenders and stays inside the window.
TEST_F(WindowSizes, TooltipsWaitForARestAndAreWholeAndPadded) {
    struct Case {
        const char* text;
        // A function and not a stored rect, because the control has a place only after this case's
        // app has drawn it.
        std::function<ImRect(WindowSizes&)> target;
    };
    const Case cases[] = {
        {"The virtual camera isn't set up yet; see the message above the preview.",
         [](WindowSizes& t) { return t.find("Start virtual camera", Role::button).rect; }},
        {"Connection health",
         [](WindowSizes& t) { return t.starting("Connection stats: latency", Role::button)->rect; }},
    };
    for (ImVec2 display : kSizes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(name_of(display) + ": " + c.text);
            // A new app for each case, so no hover time carries over from the one before.
            start(display);
            connect({camera("wide", "Back", "back")});
            banners();
            frames();
            const ImRect target = c.target(*this);
            // At the right end of the target, where the window's edge is
            // nearest.
            h->ui().move(target.Max.x - 4.0f, target.GetCenter().y);
            h->settle();
            // 24 frames at 60 a second are 0.4 s, short of the delay, and the 12 that follow make
            // 0.6 s. The settle above must take less than the 0.1 s in between, or the tooltip
            // would already show here.
            frames(24);  // 0.4 s
            EXPECT_FALSE(h->ui().has(c.text, Role::tooltip)) << "shown before the rest";
            frames(12);
            ASSERT_TRUE(h->ui().has(c.text, Role::tooltip)) << "not shown after the rest";
            // An ImGui window that sizes itself to its content uses the size measured in an
            // earlier frame, so the box is read after two more.
            frames(2);
            // The name ImGui itself gives to its first tooltip window.
            ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
            ASSERT_NE(tip, nullptr);
            const ImRect box = tip->Rect();
            const ImRect text = find(c.text, Role::tooltip).rect;
            EXPECT_TRUE(inside(box, screen())) << describe(box);
            // box is the whole tooltip window and text the rect of its words, so each difference
            // is the padding on that side.
            EXPECT_GE(text.Min.x - box.Min.x, 6.0f) << "left padding";
            EXPECT_GE(box.Max.x - text.Max.x, 6.0f) << "right padding";
            EXPECT_GE(text.Min.y - box.Min.y, 6.0f) << "top padding";
            EXPECT_GE(box.Max.y - text.Max.y, 6.0f) << "bottom padding: the descenders show";
            EXPECT_TRUE(inside(text, tip->InnerClipRect)) << "the text is not cut";
        }
    }
}

}  // namespace
}  // namespace vantorel
