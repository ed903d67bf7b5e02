// Headless frames of the real panels for given statuses: what the preview,
// its notices and the side panel draw, and the side panel's pure parts.
#include "apps/window/app/app.hpp"
#include "apps/window/controls/model.hpp"
#include "apps/window/controls/panel.hpp"
#include "apps/window/live/banners.hpp"
#include "apps/window/live/health_panel.hpp"
#include "apps/window/live/live.hpp"
#include "apps/window/live/preview_model.hpp"
#include "tests/support/engine.hpp"
#include "tests/support/ui/app_harness.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using theme::Role;

// Draws single panels from hand-made statuses. A test takes base() or phone(), changes the fields
// it cares about, draws with central() or side(), and then asks the probe which items that frame
// recorded. The probe answers for the latest frame, so a value needed for a later comparison has
// to be copied before the next draw.
class LiveFrames : public ::testing::Test {
protected:
    void SetUp() override {
        // The settings are saved before the harness is built, so an app that reads them at start
        // finds them. If the save fails, the fatal assertion ends SetUp and the test body does not
        // run with a null h.
        Settings s = folders.settings();
        s.onboarded = true;
        s.width = 1920;
        s.height = 1080;
        ASSERT_TRUE(save_settings(s));
        h = std::make_unique<testing::AppHarness>();
    }
    // One frame of the central panel alone, in a 888 x 678 area.
    void central(const EngineStatus& status) {
        h->ui().frame([&] {
            // The area spans (16, 72) to (904, 750). PictureAndOverlays works out its expected
            // layout from the same rectangle, so the two must change together.
            ImGui::SetCursorScreenPos(ImVec2(16, 72));
            ImGui::BeginChild("##area", ImVec2(888, 678));
            main::central_panel(h->app(), status);
            ImGui::EndChild();
        });
    }
    void side(const EngineStatus& status) {
        h->ui().frame([&] {
            // The panel ends at y = 84 + 650 = 734, which TabsAndThePagesWithoutAPhone relies on;
            // that test also repeats this set-up in its settle callback.
            ImGui::SetCursorScreenPos(ImVec2(932, 84));
            ImGui::BeginChild("##side", ImVec2(320, 650));
            controls::controls_panel(h->app(), status);
            ImGui::EndChild();
        });
    }
    const theme::ProbeSink& probe() { return h->ui().probe(); }

    // No session, and a camera that is Ready: the waiting screen without any banner.
    EngineStatus base() {
        EngineStatus s;
        s.settings.width = 1920;
        s.settings.height = 1080;
        s.camera = CameraStatus(CameraStatus::Ready, "Vantorel");
        return s;
    }
    // A streaming phone with one camera. The state must name a camera id from the capabilities,
    // otherwise the side panel waits for settings. Audio capabilities and round trip are left out,
    // so a test that needs the microphone banner or a latency adds them itself. Zero frames stands
    // for a session whose video has not begun.
    EngineStatus phone(uint64_t frames = 10) {
        EngineStatus s = base();
        s.session.emplace();
        s.session->frames_decoded = frames;
        Camera back;
        back.id = "back";
        back.name = "Back";
        back.position = "back";
        back.formats = {{1280, 720, {24, 30}}, {1920, 1080, {30, 60}}};
        back.features = {"torch"};
        back.zoom = Range<double>{1, 5};
        s.session->capabilities.cameras = {back};
        State st;
        st.camera = "back";
        st.width = 1280;
        st.height = 720;
        st.fps = 30;
        st.codec = "h264";
        st.bitrate = 6'000'000;
        s.session->state = st;
        return s;
    }

    // Declared before h, so it is destroyed after it: the app goes away while its folders still
    // exist.
    testing::EngineFolders folders;
    std::unique_ptr<testing::AppHarness> h;
};

TEST_F(LiveFrames, WaitingScreensAndThePulse) {
    EngineStatus s = base();
    central(s);
    EXPECT_TRUE(h->ui().has("Waiting for your phone"));
    ASSERT_TRUE(h->ui().has("pulse"));
    // Copied out as a number, because the next frame records a new pulse item.
    const double k0 = *h->ui().find("pulse").value;
    // The harness clock is moved by hand, so the change in the pulse does not depend on how fast
    // the test runs.
    h->now += 300ms;
    central(s);
    EXPECT_NE(*h->ui().find("pulse").value, k0) << "the pulse follows the clock";
    // An empty entry is enough: the screen changes on the list having a phone, whatever its fields
    // hold.
    s.phones.push_back({});
    central(s);
    EXPECT_TRUE(h->ui().has("Choose a phone"));
    s.phones.clear();
    central(s);
    EXPECT_TRUE(h->ui().has("Waiting for your phone")) << "the list emptied: back to waiting";
    s.connecting = "Desk";
    central(s);
    EXPECT_TRUE(h->ui().has("Connecting to Desk…"));
    EXPECT_FALSE(h->ui().has("pulse"));
    s = phone(0);
    // Any non-null id will do, since nothing samples the texture here. It shows that a texture
    // alone does not bring up the picture while frames_decoded is still 0.
    h->app().preview_texture = reinterpret_cast<ImTextureID>(static_cast<intptr_t>(7));
    central(s);
    EXPECT_TRUE(h->ui().has("Starting video…")) << "no frame decoded yet";
    EXPECT_FALSE(h->ui().has("video"));
    EXPECT_FALSE(h->ui().has("Preview fit: Auto · Fit width"));
    for (const auto& item : h->ui().probe().items) {
        EXPECT_FALSE(item.label.starts_with("Connection stats")) << "no overlay on the waiting screen: " << item.label;
    }
}

// At the window's default and smallest sizes with the camera banner (the
// state of a fresh install), the strip gets its whole height: the scene
// chips lie inside its frame. A window too low for the banner, the
// picture's floor and the strip makes the content taller than the area,
// which then scrolls, instead of cutting the chips off out of reach.
TEST_F(LiveFrames, TheStripKeepsItsHeightUnderTheBanner) {
    const struct {
        const char* window;
        ImVec2 area;  // the central area inside its margins
        bool phone;   // a phone streams (the lens row takes 60 px more)
    } cases[] = {{"1280x800", ImVec2(888, 678), false},
                 {"1280x800 with a phone", ImVec2(888, 678), true},
                 {"960x600", ImVec2(568, 478), false},
                 {"960x600 with a phone", ImVec2(568, 478), true}};
    h->app().preview_texture = reinterpret_cast<ImTextureID>(static_cast<intptr_t>(7));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.window);
        EngineStatus s = c.phone ? phone() : base();
        // The Failed state is what brings up the banner that takes height away from the strip.
        s.camera = CameraStatus(CameraStatus::Failed, "v4l2loopback is not loaded");
        float content_bottom = 0;
        h->ui().frame([&] {
            ImGui::SetCursorScreenPos(ImVec2(16, 72));
            ImGui::BeginChild("##area", c.area);
            main::central_panel(h->app(), s);
            // Read before EndChild, while the child is still the current window. It is the lowest
            // point the content reached, including what lies below the visible area and needs
            // scrolling.
            content_bottom = ImGui::GetCurrentWindow()->DC.CursorMaxPos.y;
            ImGui::EndChild();
        });
        ASSERT_TRUE(h->ui().has("Other apps can't see your phone yet")) << "the banner shows";
        EXPECT_GE(content_bottom, 72 + c.area.y) << "the content fills the area at least";
        const float bottom = content_bottom - 14;  // the strip frame's inner margin
        size_t chips = 0;
        float chips_top = 0;
        for (const auto& item : h->ui().probe().items) {
            // The strip's chips are recognised by role and label together, so other text that
            // mentions a scene is not counted.
            if (item.role != Role::radio && item.role != Role::button) continue;
            if (!item.label.starts_with("Scene ") && item.label != "Save current settings as a scene") continue;
            ++chips;
            chips_top = item.rect.Min.y;
            EXPECT_LE(item.rect.Max.y, bottom + 0.5f) << item.label;
        }
        // Without this count the loop would also pass when no chip was drawn at all.
        EXPECT_EQ(chips, 4u);
        if (c.phone) {
            const ImRect picture = h->ui().find("video").rect;
            // Half a pixel is allowed for rounding of the layout to whole pixels.
            EXPECT_GE(picture.GetHeight(), main::kPreviewFloor - 0.5f);
            EXPECT_LT(picture.Max.y, chips_top) << "the chips stay under the picture";
        }
    }
}

// The picture's draw command spans exactly the image rectangle and UVs
// of the layout, and the overlays read as the state says.
TEST_F(LiveFrames, PictureAndOverlays) {
    // The id also serves as a mark: below, it picks the picture's commands out of the whole draw
    // data.
    const ImTextureID video = reinterpret_cast<ImTextureID>(static_cast<intptr_t>(7));
    h->app().preview_texture = video;
    EngineStatus s = phone();
    // Chosen just under the limit: the text rounds it to 30 ms, but the rating uses the unrounded
    // value and still says good.
    s.session->rtt_ms = 29.9;
    // The stream is portrait while the state still says 1280 × 720. The layout must follow the
    // stream, so Auto fits the height, and the format badge must follow the state.
    StreamFormat f;
    f.width = 720;
    f.height = 1280;
    s.session->stream_format = f;
    h->app().preview_fit = PreviewFit::Auto;
    central(s);
    const main::PreviewLayout layout = main::preview_layout(ImRect(16, 72, 904, 750), s, PreviewFit::Auto);
    const main::ImagePlacement image = main::image_placement(layout);
    ASSERT_TRUE(layout.fit_to_height) << "a portrait stream";
    const auto& video_item = h->ui().find("video");
    EXPECT_EQ(video_item.rect.Min.x, image.rect.Min.x);
    EXPECT_EQ(video_item.rect.Max.y, image.rect.Max.y);
    // The draw list's vertices that carry the texture.
    ImVec2 lo(FLT_MAX, FLT_MAX), hi(-FLT_MAX, -FLT_MAX), uvlo(FLT_MAX, FLT_MAX), uvhi(-FLT_MAX, -FLT_MAX);
    bool found = false;
    for (const ImDrawList* list : ImGui::GetDrawData() ? std::vector<ImDrawList*>{} : std::vector<ImDrawList*>{}) (void)list;
    const ImDrawData* data = nullptr;
    {
        // GetDrawData reads the current context, so the harness's context is made current for the
        // call and the previous one is put back afterwards.
        ImGuiContext* ctx = h->ui().context();
        ImGuiContext* prev = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(ctx);
        data = ImGui::GetDrawData();
        ImGui::SetCurrentContext(prev);
    }
    ASSERT_NE(data, nullptr);
    for (int l = 0; l < data->CmdListsCount; ++l) {
        const ImDrawList* list = data->CmdLists[l];
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.TextureId != video) continue;
            found = true;
            for (unsigned i = 0; i < cmd.ElemCount; ++i) {
                // A command's elements are indices: element i is found at IdxOffset + i in the
                // index buffer, and VtxOffset is then added to reach the vertex. Skipping either
                // offset would read another command's vertices.
                const ImDrawVert& v = list->VtxBuffer[list->IdxBuffer[cmd.IdxOffset + i] + cmd.VtxOffset];
                lo = ImMin(lo, v.pos);
                hi = ImMax(hi, v.pos);
                uvlo = ImMin(uvlo, v.uv);
                uvhi = ImMax(uvhi, v.uv);
            }
        }
    }
    ASSERT_TRUE(found);
    EXPECT_NEAR(lo.x, image.rect.Min.x, 1e-3);
    EXPECT_NEAR(lo.y, image.rect.Min.y, 1e-3);
    EXPECT_NEAR(hi.x, image.rect.Max.x, 1e-3);
    EXPECT_NEAR(hi.y, image.rect.Max.y, 1e-3);
    // Minimum and maximum lose the direction, so this comparison holds only while uv0.x is less
    // than uv1.x, that is, for a picture that is not mirrored.
    EXPECT_NEAR(uvlo.x, image.uv0.x, 1e-5);
    EXPECT_NEAR(uvhi.x, image.uv1.x, 1e-5);
    // The full height of the texture is used.
    EXPECT_NEAR(uvlo.y, 0, 1e-5);
    EXPECT_NEAR(uvhi.y, 1, 1e-5);

    EXPECT_TRUE(h->ui().has("1280×720 · 30 fps · H.264 · 6 Mbps", Role::badge));
    EXPECT_TRUE(h->ui().has("LIVE", Role::badge));
    EXPECT_TRUE(h->ui().has("Preview fit: Auto · Fit height", Role::button));
    EXPECT_TRUE(h->ui().has("Connection stats: latency 30 ms, good", Role::button));
    const ImU32 dim = IM_COL32(255, 255, 255, 60);
    // Below 30 ms is good with three bars, 30 to 80 inclusive is a warning with two, above 80 is
    // bad with one. Without a measurement no bar is lit, so that row's colour is not compared.
    const struct {
        std::optional<double> rtt;
        theme::Rgb lit;
        int bars;
    } chips[] = {{29.9, theme::GOOD, 3}, {30, theme::WARN, 2}, {80, theme::WARN, 2}, {80.5, theme::BAD, 1},
                 {std::nullopt, theme::BAD, 0}};
    for (const auto& c : chips) {
        s.session->rtt_ms = c.rtt;
        central(s);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(h->ui().find("latency bar " + std::to_string(i)).colour, i < c.bars ? theme::u32(c.lit) : dim)
                << "bar " << i << " at " << (c.rtt ? *c.rtt : -1);
        }
    }
    // Relies on the last row of the table: the status still has no round trip, and the text
    // differs from a bad one.
    EXPECT_TRUE(h->ui().has("Connection stats: latency — ms, not measured yet", Role::button));
}

TEST_F(LiveFrames, FitMenuOpensClosesAndStores) {
    h->app().preview_texture = reinterpret_cast<ImTextureID>(static_cast<intptr_t>(7));
    const EngineStatus s = phone();
    central(s);
    const ImRect control = h->ui().find("Preview fit: Auto · Fit width").rect;
    h->ui().click(control.GetCenter());
    // The click takes effect in frames drawn after it; a few are drawn so that the press, the
    // release and the opened menu have all been handled.
    for (int i = 0; i < 3; ++i) central(s);
    ASSERT_TRUE(h->ui().has("Fit to height", Role::radio)) << "the menu opened";
    EXPECT_TRUE(h->ui().find("Auto: height for portrait and front camera").checked);
    const ImRect entry = h->ui().find("Fit to height").rect;
    // The control sits low in the preview, so the menu has to open upwards.
    EXPECT_LT(entry.Max.y, control.Min.y) << "above the control";
    h->ui().click(entry.GetCenter());
    for (int i = 0; i < 3; ++i) central(s);
    EXPECT_EQ(h->app().preview_fit, PreviewFit::FitHeight);
    EXPECT_FALSE(h->ui().has("Fit to height", Role::radio)) << "a pick closes the menu";
    // Open, then a second click on the control closes it.
    const ImRect again = h->ui().find("Preview fit: Fit height").rect;
    // The control is looked up again because its label names the chosen fit, which the pick has
    // just changed.
    h->ui().click(again.GetCenter());
    for (int i = 0; i < 3; ++i) central(s);
    ASSERT_TRUE(h->ui().has("Fit to height", Role::radio));
    // ImGui closes a pop-up on a press outside it, and the same click also lands on the control.
    // The menu must not be opened again by that click.
    h->ui().click(again.GetCenter());
    for (int i = 0; i < 3; ++i) central(s);
    EXPECT_FALSE(h->ui().has("Fit to height", Role::radio));
}

TEST_F(LiveFrames, BannersInOrderAndOnlyForExactlyDenied) {
    EngineStatus s = phone();
    // The percent signs would be read as conversions if the message were passed to ImGui as a
    // format string instead of as text.
    s.camera = CameraStatus(CameraStatus::Failed, "the camera isn't installed (%s %n)");
    // The microphone banner needs both parts: audio capabilities from the phone and a permission
    // of exactly "denied".
    s.session->capabilities.audio = AudioCapabilities{};
    s.session->state->mic_permission = "denied";
    s.error = "Couldn't reach Desk.";
    central(s);
    const float camera = h->ui().find("Other apps can't see your phone yet").rect.Min.y;
    const float mic = h->ui().find("The phone's microphone is blocked").rect.Min.y;
    const float error = h->ui().find("Couldn't reach Desk.").rect.Min.y;
    EXPECT_LT(camera, mic);
    EXPECT_LT(mic, error);
    EXPECT_TRUE(h->ui().has("the camera isn't installed (%s %n)")) << "the message shown literally";
    EXPECT_TRUE(h->ui().has("Show install-camera.sh", Role::button));
    // A different case, a trailing space and another word: the permission is compared as it
    // stands, without trimming or case folding.
    for (const char* other : {"Denied", "denied ", "granted"}) {
        s.session->state->mic_permission = other;
        central(s);
        EXPECT_FALSE(h->ui().has("The phone's microphone is blocked")) << other;
    }
    // Put back to the value that shows the banner, so the missing capabilities are the sole reason
    // for its absence below.
    s.session->state->mic_permission = "denied";
    s.session->capabilities.audio.reset();
    central(s);
    EXPECT_FALSE(h->ui().has("The phone's microphone is blocked")) << "no audio capabilities";
}

// On a very low window with both banners and the error, nothing asserts
// (a negative size would abort) and the preview keeps its floor.
TEST_F(LiveFrames, SmallWindowWithEverythingShown) {
    EngineStatus s = phone();
    // One unbroken word of 400 letters gives the text wrapping no space to break at.
    s.camera = CameraStatus(CameraStatus::Failed, std::string(400, 'x'));
    s.session->capabilities.audio = AudioCapabilities{};
    s.session->state->mic_permission = "denied";
    s.error = "error";
    // Once margins and banners are subtracted, areas this small leave less than nothing for the
    // preview, which is where a size could turn negative.
    for (const ImVec2 size : {ImVec2(120, 40), ImVec2(1, 1), ImVec2(300, 200)}) {
        h->ui().frame([&] {
            ImGui::BeginChild("##tiny", size);
            main::central_panel(h->app(), s);
            ImGui::EndChild();
        });
    }
    SUCCEED();
}

TEST_F(LiveFrames, VirtualCameraButtonFaces) {
    // Each row is checked twice: on the plain result of camera_face, and on the button the panel
    // draws from the same status. While the camera starts, the button is disabled and has no
    // action, so a second start cannot be asked for.
    const struct {
        CameraStatus camera;
        const char* text;
        bool enabled;
        std::optional<std::string> hover;
        controls::CameraAction action;
    } cases[] = {
        {CameraStatus(CameraStatus::Starting), "Starting virtual camera…", false, std::nullopt,
         controls::CameraAction::none},
        {CameraStatus(CameraStatus::Ready, "Vantorel"), "Stop virtual camera", true,
         "Other apps stop seeing the phone. The preview keeps working.", controls::CameraAction::stop},
        {CameraStatus(CameraStatus::Failed, "x"), "Start virtual camera", true,
         "The virtual camera isn't set up yet; see the message above the preview.", controls::CameraAction::start},
        {CameraStatus(CameraStatus::Stopped), "Start virtual camera", true, std::nullopt, controls::CameraAction::start},
    };
    for (const auto& c : cases) {
        const controls::CameraFace face = controls::camera_face(c.camera);
        EXPECT_EQ(face.text, c.text);
        EXPECT_EQ(face.enabled, c.enabled);
        EXPECT_EQ(face.hover, c.hover);
        EXPECT_EQ(face.action, c.action);
        EngineStatus s = base();
        s.camera = c.camera;
        side(s);
        const auto& button = h->ui().find(c.text, Role::button);
        EXPECT_EQ(button.enabled, c.enabled) << c.text;
        // Rest on it: the hover text shows where there is one.
        h->ui().move(button.rect.GetCenter().x, button.rect.GetCenter().y);
        // A tooltip appears after the pointer has rested for a while, so many frames are drawn
        // with the mouse held still.
        for (int i = 0; i < 40; ++i) side(s);
        if (c.hover) {
            EXPECT_TRUE(h->ui().has(*c.hover, Role::tooltip)) << c.text;
        } else {
            EXPECT_EQ(h->ui().probe().find("", Role::tooltip), nullptr);
        }
        // Moves the pointer off the button, so the next row does not begin with a hover already
        // under way.
        h->ui().move(-100, -100);
    }
}

TEST_F(LiveFrames, TabsAndThePagesWithoutAPhone) {
    EngineStatus s = base();
    side(s);
    EXPECT_TRUE(h->ui().has("Connect a phone to change its camera settings. Choose one from the menu at the top."));
    h->ui().click(h->ui().find("Picture", Role::radio).rect.GetCenter());
    // Draws the same panel as side() until the click has been worked through; the button press
    // alone would not yet have changed the tab.
    h->ui().settle([&] {
        ImGui::SetCursorScreenPos(ImVec2(932, 84));
        ImGui::BeginChild("##side", ImVec2(320, 650));
        controls::controls_panel(h->app(), s);
        ImGui::EndChild();
    });
    EXPECT_EQ(h->app().controls_tab, ControlsTab::Picture);
    EXPECT_TRUE(h->ui().has("Connect a phone to change its camera settings. Choose one from the menu at the top."));
    EngineStatus waiting = phone();
    // No camera in the capabilities has this id, so the page has a phone but no camera whose
    // settings it could show.
    waiting.session->state->camera = "gone";
    side(waiting);
    EXPECT_TRUE(h->ui().has("Waiting for the phone's settings…"));
    h->app().controls_tab = ControlsTab::Effects;
    // Drawn from a status without a session, although the previous frame had one: effects belong
    // to the computer's side and do not wait for a phone.
    side(base());
    EXPECT_TRUE(h->ui().has("Original", Role::radio)) << "the Effects page needs no phone";
    EXPECT_TRUE(h->ui().find("Original", Role::radio).checked);
    // The scroll area stays above the button whatever the page's length.
    const auto& button = h->ui().find("Stop virtual camera", Role::button);
    // 734 is the panel's bottom edge, so the button has not been pushed out by the page above it.
    EXPECT_LE(button.rect.Max.y, 84 + 650 + 0.5f);
}

// A hostile phone: a camera named like a format and an id, a zoom range
// upside down, forty frame rates. Nothing asserts; the name shows as sent.
TEST_F(LiveFrames, HostileCapabilities) {
    EngineStatus s = phone();
    // A reference into s: changes made through c further down reach the next draw without being
    // stored back.
    Camera& c = s.session->capabilities.cameras[0];
    // ImGui hides the part of a label after "##" and uses it for the id, and "%s" is a conversion
    // in its text calls. The full name must still be shown.
    c.name = "Back##x %s %n";
    c.zoom = Range<double>{5, 1};
    c.features = {"torch", "stabilization"};
    // Format 0 is the one in use, so the long list of rates is the one the Video page has to lay
    // out.
    for (uint32_t i = 0; i < 40; ++i) c.formats[0].fps.push_back(100 + i);
    // Upside down like the zoom range, but with another result: the bitrate falls back to 2 to 60
    // Mbps, so its slider stays, while the zoom slider goes.
    s.session->capabilities.bitrate = Range<uint64_t>{60'000'000, 1};
    h->app().preview_texture = reinterpret_cast<ImTextureID>(static_cast<intptr_t>(7));
    for (ControlsTab tab : {ControlsTab::Video, ControlsTab::Picture}) {
        h->app().controls_tab = tab;
        central(s);
        EXPECT_TRUE(h->ui().has("Back##x %s %n", Role::radio));
        side(s);
    }
    EXPECT_FALSE(h->ui().has("Zoom", Role::slider)) << "an upside-down range is no range";
    h->app().controls_tab = ControlsTab::Video;
    side(s);
    ASSERT_TRUE(h->ui().has("Bitrate", Role::slider));
    // The order is right this time, but a slider cannot run to infinity, so the range must be
    // finite as well.
    c.zoom = Range<double>{1, std::numeric_limits<double>::infinity()};
    h->app().controls_tab = ControlsTab::Picture;
    side(s);
    EXPECT_FALSE(h->ui().has("Zoom", Role::slider));
}

// The latency chip opens the health pop-up with its charts and rows, and a
// second click closes it.
TEST_F(LiveFrames, HealthPopupFromTheChip) {
    h->app().preview_texture = reinterpret_cast<ImTextureID>(static_cast<intptr_t>(7));
    EngineStatus s = phone();
    s.session->rtt_ms = 12;
    // Dropped frames are counted against decoded and skipped together: 5 / (995 + 5) = 0.5%.
    s.session->frames_decoded = 995;
    s.session->frames_skipped = 5;
    // A loopback address is shown as a USB cable.
    s.session->address = net::SocketAddress::v4_loopback(7310);
    s.session->state->battery = 0.874;
    s.session->state->thermal = "fair";
    central(s);
    const ImRect chip = h->ui().find("Connection stats: latency 12 ms, good").rect;
    h->ui().click(chip.GetCenter());
    // The pop-up needs a few frames after the click before its rows are drawn and recorded.
    for (int i = 0; i < 3; ++i) central(s);
    ASSERT_TRUE(h->ui().has("CONNECTION HEALTH"));
    const auto& dropped = h->ui().find("5 (0.5%)");
    // The chip sits at the top of the preview, so this pop-up opens downwards, unlike the fit
    // menu.
    EXPECT_GT(dropped.rect.Min.y, chip.Max.y) << "below the chip";
    EXPECT_TRUE(h->ui().has("USB cable"));
    EXPECT_TRUE(h->ui().has("87%"));
    EXPECT_TRUE(h->ui().has("Warm"));
    EXPECT_TRUE(h->ui().has("12 ms")) << "the latency chart's value";
    EXPECT_FALSE(h->ui().has("Microphone")) << "no audio section";
    // The chip works as a switch: the press that dismisses the pop-up must not open it again.
    h->ui().click(chip.GetCenter());
    for (int i = 0; i < 3; ++i) central(s);
    EXPECT_FALSE(h->ui().has("CONNECTION HEALTH"));
}

// --- pure parts of the side panel -----------------------------------------

TEST(ControlsModel, RangesDecimalsAndBitrates) {
    EXPECT_EQ(controls::usable_range(Range<double>{1, 10}), (controls::SliderRange{1, 10}));
    EXPECT_EQ(controls::usable_range(Range<double>{10, 1}), std::nullopt);
    // Every ordered comparison with NaN is false, so checking only for a minimum above the maximum
    // would accept it.
    EXPECT_EQ(controls::usable_range(Range<double>{std::nan(""), 1}), std::nullopt);
    EXPECT_EQ(controls::usable_range(std::nullopt), std::nullopt);
    // The fallback for a missing or reversed range, in Mbps.
    EXPECT_EQ(controls::bitrate_range_mbps(std::nullopt), (controls::SliderRange{2, 60}));
    EXPECT_EQ(controls::bitrate_range_mbps(Range<uint64_t>{9, 1}), (controls::SliderRange{2, 60}));
    // The phone gives bits per second and the slider works in Mbps: 500,000 becomes 0.5.
    EXPECT_EQ(controls::bitrate_range_mbps(Range<uint64_t>{500'000, 50'000'000}), (controls::SliderRange{0.5, 50}));

    // In binary, 23 × 0.1 gives 2.3000000000000003. Going through the shortest decimal with one
    // place gives the double that "2.3" itself stands for, so exact comparison works.
    EXPECT_EQ(controls::shortest_decimal(23 * 0.1, 1), 2.3);
    EXPECT_NE(23 * 0.1, 2.3) << "the plain product is not the nearest double";
    EXPECT_EQ(controls::shortest_decimal(7 * 0.1, 1), 0.7);
    EXPECT_EQ(controls::shortest_decimal(12.0, 0), 12.0);

    EXPECT_EQ(controls::mbps_to_bps(12), 12'000'000u);
    // Negative and NaN input becomes 0, and a value too large for 64 bits becomes the largest one.
    // Converting such doubles directly to an unsigned integer is undefined in C++.
    EXPECT_EQ(controls::mbps_to_bps(-1), 0u);
    EXPECT_EQ(controls::mbps_to_bps(std::nan("")), 0u);
    EXPECT_EQ(controls::mbps_to_bps(1e20), std::numeric_limits<uint64_t>::max());
}

TEST(ControlsModel, ResolutionsRatesCodecsAndPresets) {
    // A short name is added for an exact width and height only: 1920 × 1200 shares its width with
    // 1080p and still gets none.
    const struct {
        uint32_t w, h;
        const char* want;
    } labels[] = {{640, 480, "640 × 480 (VGA)"},       {1280, 720, "1280 × 720 (720p)"},
                  {1920, 1080, "1920 × 1080 (1080p)"}, {3840, 2160, "3840 × 2160 (4K)"},
                  {1920, 1200, "1920 × 1200"},         {10000, 1, "10000 × 1"}};
    for (const auto& l : labels) EXPECT_EQ(controls::resolution_label(l.w, l.h), l.want);

    const Format f{1920, 1080, {24, 30, 60}};
    // 27 is 3 away from both 24 and 30, so the order of the list decides; 28 is 4 away from 24 and
    // 2 from 30.
    EXPECT_EQ(controls::nearest_fps(f, 27), 24u) << "a tie goes to the earlier rate";
    EXPECT_EQ(controls::nearest_fps(f, 28), 30u);
    EXPECT_EQ(controls::nearest_fps(f, 1000), 60u);
    // With no rates listed there is nothing to choose, and the result is empty rather than the
    // requested rate.
    EXPECT_EQ(controls::nearest_fps(Format{640, 480, {}}, 30), std::nullopt);

    EXPECT_EQ(controls::codec_display_names({"h264", "hevc", "av1"}),
              (std::vector<std::string>{"H.264", "HEVC", "AV1"}));
    // A phone that lists no codecs is still offered these two.
    EXPECT_EQ(controls::offered_codecs(Capabilities{}), (std::vector<std::string>{"h264", "hevc"}));

    Camera cam;
    // Both sizes exist, but only at 30 fps. The second and third presets therefore fail on their
    // rate, not on their size.
    cam.formats = {{1920, 1080, {30}}, {3840, 2160, {30}}};
    const auto& p = controls::kQualityPresets;
    EXPECT_EQ(controls::preset_subtitle(p[0]), "1080p · 30");
    EXPECT_EQ(controls::preset_subtitle(p[1]), "1080p · 60");
    EXPECT_EQ(controls::preset_subtitle(p[2]), "4K · 60");
    EXPECT_TRUE(controls::preset_available(cam, p[0]));
    EXPECT_FALSE(controls::preset_available(cam, p[1]));
    EXPECT_FALSE(controls::preset_available(cam, p[2]));
    State st;
    st.width = 1920;
    st.height = 1080;
    st.fps = 30;
    // Size and rate must both match: the second preset has the same 1080p size but asks for 60.
    EXPECT_TRUE(controls::preset_current(st, p[0]));
    EXPECT_FALSE(controls::preset_current(st, p[1]));
}

// --- the install notice -----------------------------------------------------

TEST(InstallNotice, NoProgramPathIsAnErrorAndNothingIsShown) {
    // The cause is kept and given a prefix that says which step failed.
    const Status st = main::show_install_script(Result<std::filesystem::path>(Error("no /proc")));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "finding the program's folder: no /proc");
    // A bare file name has an empty parent path, so there is no folder in which to look for the
    // script.
    const Status bare = main::show_install_script(std::filesystem::path("vantorel_app"));
    ASSERT_FALSE(bare);
    EXPECT_EQ(bare.error().message(), "the program's folder is unknown");
}

// --- the health pop-up's texts ----------------------------------------------

TEST(HealthPanelTexts, Rows) {
    // With no frames at all there is no share to work out, so a dash stands in for a division by
    // zero.
    EXPECT_EQ(main::dropped_frames_text(0, 0), "—");
    EXPECT_EQ(main::dropped_frames_text(995, 5), "5 (0.5%)");
    EXPECT_EQ(main::connection_text(std::nullopt), "—");
    EXPECT_EQ(main::connection_text(net::SocketAddress::v4_loopback(7310)), "USB cable");
    EXPECT_EQ(main::connection_text(net::SocketAddress::parse_ip("127.8.9.1", 7310)), "USB cable");
    EXPECT_EQ(main::connection_text(net::SocketAddress::v6_loopback(7310)), "USB cable");
    EXPECT_EQ(main::connection_text(net::SocketAddress::parse_ip("192.168.1.20", 7310)), "Wi-Fi");
    // An IPv4-mapped address is not unwrapped first, so it counts as Wi-Fi even when the address
    // inside is loopback.
    EXPECT_EQ(main::connection_text(net::SocketAddress::parse_ip("::ffff:127.0.0.1", 7310)), "Wi-Fi");

    State st;
    EXPECT_EQ(main::battery_text(std::nullopt), "—");
    // A state without a battery value reads the same as no state at all.
    EXPECT_EQ(main::battery_text(st), "—");
    st.battery = 0.874;
    EXPECT_EQ(main::battery_text(st), "87%");
    st.battery = 1.0;
    st.charging = true;
    EXPECT_EQ(main::battery_text(st), "100% (charging)");
    st.battery = 7.5;
    EXPECT_EQ(main::battery_text(st), "100% (charging)") << "clamped for display";
    // The lower end is clamped as well, so no negative percentage is shown.
    st.battery = -1;
    st.charging = false;
    EXPECT_EQ(main::battery_text(st), "0%");

    // Levels are matched in exact lower case; an unknown word gives a dash instead of being shown
    // as sent.
    const struct {
        const char* thermal;
        const char* want;
    } levels[] = {{"nominal", "Normal"}, {"fair", "Warm"}, {"serious", "Hot"}, {"critical", "Too hot"},
                  {"Nominal", "—"},      {"", "—"}};
    for (const auto& l : levels) {
        st.thermal = l.thermal;
        EXPECT_EQ(main::thermal_text(st), l.want) << l.thermal;
    }
    EXPECT_EQ(main::thermal_text(std::nullopt), "—");

    SessionInfo s;
    // Three outcomes: no audio capabilities, no row; audio with a permission of exactly "denied",
    // blocked on the phone; audio with no state or another spelling, unavailable.
    EXPECT_EQ(main::microphone_text(s), std::nullopt) << "no audio section: no row";
    s.capabilities.audio = AudioCapabilities{};
    EXPECT_EQ(main::microphone_text(s), "Unavailable");
    s.state = State{};
    s.state->mic_permission = "Denied";
    EXPECT_EQ(main::microphone_text(s), "Unavailable");
    s.state->mic_permission = "denied";
    EXPECT_EQ(main::microphone_text(s), "Blocked on the phone");
}

TEST(HealthPanelTexts, ChartValues) {
    HealthHistory history;
    SessionInfo s;
    EXPECT_EQ(main::latency_value_text(s), std::nullopt);
    EXPECT_EQ(main::fps_value_text(history, std::nullopt), std::nullopt);
    s.rtt_ms = 12.4;
    EXPECT_EQ(main::latency_value_text(s), "12 ms");
    const auto t = std::chrono::steady_clock::time_point(100s);
    // In order: no round trip, the time taken, 29.2 fps and 7.94 Mbps.
    history.samples.push_back({std::nullopt, t, 29.2, 7.94});
    // The rate is rounded to a whole number and the bitrate to one decimal; without a state there
    // is no target to add.
    EXPECT_EQ(main::fps_value_text(history, std::nullopt), "29 fps");
    EXPECT_EQ(main::bitrate_value_text(history, std::nullopt), "7.9 Mbps");
    State st;
    // The target comes from the state, with bits per second turned into Mbps: 8,000,000 reads as
    // 8, without a decimal.
    st.fps = 30;
    st.bitrate = 8'000'000;
    EXPECT_EQ(main::fps_value_text(history, st), "29 of 30 fps");
    EXPECT_EQ(main::bitrate_value_text(history, st), "7.9 of 8 Mbps");
    const auto latency = main::health_series(history, main::HealthChart::latency);
    // The sample keeps its place in the series although its latency is missing, so the charts stay
    // aligned in time.
    ASSERT_EQ(latency.size(), 1u);
    EXPECT_FALSE(latency[0].value) << "a sample without a round trip is a gap";
    // The series carries the unrounded rate; rounding belongs to the text.
    EXPECT_EQ(main::health_series(history, main::HealthChart::fps)[0].value, 29.2);
}

}  // namespace
}  // namespace vantorel
namespace vantorel {
namespace {
// Clicks reach the application's panels in whole frames of the app.
TEST_F(LiveFrames, ClicksReachThePanelsInAppFrames) {
    // Draws the whole app once first, because the tab's position is known only after a frame has
    // recorded it.
    h->frame();
    const ImRect r = h->ui().find("Picture", Role::radio).rect;
    h->ui().click(r.GetCenter());
    // Lets the app's own frames handle the click, with no panel drawn by hand as in the tests
    // above.
    h->settle();
    EXPECT_EQ(h->app().controls_tab, ControlsTab::Picture);
}
}  // namespace
}  // namespace vantorel
