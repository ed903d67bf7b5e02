// Every screen state at the default and the smallest window size, with and
// without the camera banner and the error line, with each pop-up, menu and
// drop-down open: what the pointer can reach lies inside the window, is not
// cut off where nothing scrolls, and no two reachable controls overlap (the
// one drawn on top would take the other's click).
//
// Which controls count ("reachable"):
// - a probe record of a role the pointer acts on (button, checkbox, slider,
//   radio, text field), where its rectangle meets the clip rectangle of the
//   window it was drawn in (the toolkit tests hovering against that clip);
//   a control scrolled wholly out of view is not reachable until scrolled;
// - while a pop-up, menu, drop-down or modal (the guide) is open, only the
//   controls of the top-most one: a click elsewhere closes a pop-up and goes
//   nowhere else, and a modal takes every click;
// - while the Settings window (an ordinary floating window) is open, its own
//   controls, and the panels' controls that it does not cover.
#include "apps/window/app/app.hpp"
#include "receiver/capture/files.hpp"
#include "receiver/pictures/pictures.hpp"
#include "tests/support/engine.hpp"
#include "tests/support/ui/app_harness.hpp"
#include "tools/fake_phone/phone_messages.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <fstream>
#include <thread>

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using theme::ProbeItem;
using theme::Role;

struct WindowSize {
    const char* name;
    ImVec2 display;
};
const WindowSize kSizes[] = {{"1280x800", {1280, 800}}, {"960x600", {960, 600}}};

enum class Notices { none, banner, error, banner_and_error };
constexpr Notices kNotices[] = {Notices::none, Notices::banner, Notices::error, Notices::banner_and_error};

enum class Open { nothing, phones_menu, gallery_menu, scene_menu, resolution_list, fit_menu, health, settings, guide };
constexpr Open kOpen[] = {Open::nothing,         Open::phones_menu, Open::gallery_menu,
                          Open::scene_menu,      Open::resolution_list, Open::fit_menu,
                          Open::health,          Open::settings,    Open::guide};

const char* name_of(Notices n) {
    switch (n) {
    case Notices::none: return "NoNotice";
    case Notices::banner: return "Banner";
    case Notices::error: return "ErrorLine";
    case Notices::banner_and_error: return "BannerAndErrorLine";
    }
    return "?";
}

const char* name_of(Open o) {
    switch (o) {
    case Open::nothing: return "NothingOpen";
    case Open::phones_menu: return "PhonesMenu";
    case Open::gallery_menu: return "GalleryItemMenu";
    case Open::scene_menu: return "SceneChipMenu";
    case Open::resolution_list: return "ResolutionList";
    case Open::fit_menu: return "FitMenu";
    case Open::health: return "HealthPopup";
    case Open::settings: return "SettingsWindow";
    case Open::guide: return "Guide";
    }
    return "?";
}

// Readable parameters in test listings and failure messages.
void PrintTo(const WindowSize& s, std::ostream* os) { *os << s.name; }
void PrintTo(Notices n, std::ostream* os) { *os << name_of(n); }
void PrintTo(Open o, std::ostream* os) { *os << name_of(o); }

using Case = std::tuple<WindowSize, Notices, Open>;

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    const auto& [size, notices, open] = info.param;
    return fmt::format("W{}_{}_{}", size.name, name_of(notices), name_of(open));
}

std::string describe(const ProbeItem& it) {
    return fmt::format("\"{}\" ({:.1f},{:.1f})-({:.1f},{:.1f})", it.label, it.rect.Min.x, it.rect.Min.y, it.rect.Max.x,
                       it.rect.Max.y);
}

bool inside(const ImRect& outer, const ImRect& r, float slack = 0.5f) {
    return r.Min.x >= outer.Min.x - slack && r.Min.y >= outer.Min.y - slack && r.Max.x <= outer.Max.x + slack &&
           r.Max.y <= outer.Max.y + slack;
}

ImRect intersection(ImRect a, const ImRect& b) {
    a.ClipWithFull(b);
    return a;
}

bool meets(const ImRect& a, const ImRect& b, float slack = 0.5f) {
    const ImRect i = intersection(a, b);
    return i.GetWidth() > slack && i.GetHeight() > slack;
}

// Where the window sits in the toolkit's display order (back to front).
int display_index(ImGuiWindow* w) {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    for (int i = 0; i < g.Windows.Size; ++i)
        if (g.Windows[i] == w) return i;
    return -1;
}

// The fixed panels (and the test driver's root) never come to the front;
// pop-ups, the guide and the Settings window float above them.
bool floating(const ImGuiWindow* root) { return (root->Flags & ImGuiWindowFlags_NoBringToFrontOnFocus) == 0; }
bool blocks_the_rest(const ImGuiWindow* root) {
    return (root->Flags & (ImGuiWindowFlags_Popup | ImGuiWindowFlags_Modal)) != 0;
}

// The window or one around it (up to its root) shows a scroll bar: a
// control it cuts is scrolled partly out of view. A region that only the
// wheel could scroll, without a bar, just hides what it cuts.
bool scrolls(const ImGuiWindow* w) {
    for (; w != nullptr; w = (w->Flags & ImGuiWindowFlags_ChildWindow) ? w->ParentWindow : nullptr) {
        if (w->ScrollbarX || w->ScrollbarY) return true;
    }
    return false;
}

class Geometry : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        const WindowSize size = std::get<0>(GetParam());
        const Notices notices = std::get<1>(GetParam());
        Settings s = folders.settings();
        s.onboarded = true;
        s.width = 1920;
        s.height = 1080;
        ASSERT_TRUE(save_settings(s));
        if (notices == Notices::banner || notices == Notices::banner_and_error) {
            ASSERT_EQ(engine::register_virtual_camera(true).camera.variant, CameraStatus::Failed);
        }
        // One picture in the gallery, so a tile (and its menu) shows.
        const auto dir = capture::pictures_dir(s.captures_dir);
        std::filesystem::create_directories(dir);
        std::vector<uint8_t> rgb(64 * 36 * 3, 180);
        auto jpeg = pictures::encode_jpeg(rgb, 64, 36);
        ASSERT_TRUE(jpeg);
        std::ofstream(dir / "Vantorel 2026-12-18 10-00-00.jpg", std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));

        testing::AppHarnessOptions o;
        o.display = size.display;
        h = std::make_unique<testing::AppHarness>(o);
        ReceiverApp& app = h->app();
        app.engine.state->with([&](EngineState& st) {
            st.phones = {{"Fake Phone", net::SocketAddress::v4_loopback(7310)}};
            st.connecting = "Fake Phone";
            st.target = ConnectTarget::named("Fake Phone");
            // The banner with what a fresh install really says.
            st.camera = notices == Notices::banner || notices == Notices::banner_and_error
                            ? engine::register_virtual_camera(true).camera
                            : CameraStatus(CameraStatus::Ready, "Vantorel");
            if (notices == Notices::error || notices == Notices::banner_and_error) {
                st.error = "Could not record: the videos folder /home/user/Videos/Vantorel is not writable "
                           "(Permission denied)";
            }
        });
        publish_session();
        app.preview_texture = reinterpret_cast<ImTextureID>(static_cast<intptr_t>(7));
        app.preview_width = 1280;
        app.preview_height = 720;
        // The gallery is listed on the first frame; its thumbnail comes from
        // a thread.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        do {
            h->frame();
            std::this_thread::sleep_for(2ms);
        } while (!has_prefix("Open Vantorel") && std::chrono::steady_clock::now() < deadline);
        h->frames(5);
    }

    // The phone simulator's cameras and state, as a connected phone's.
    void publish_session() {
        SessionState said;
        said.hello = fake_phone::default_hello("Fake Phone");
        said.capabilities = fake_phone::default_capabilities();
        said.state = fake_phone::default_state();
        said.stream_format = fake_phone::stream_format_of(*said.state);
        said.rtt_ms = 24.0;
        session = testing::publish_session(h->app().engine, std::move(said), 300);
    }

    const ProbeItem* find_prefix(std::string_view prefix, std::optional<Role> role = std::nullopt) const {
        for (const ProbeItem& it : h->ui().probe().items)
            if (it.label.starts_with(prefix) && (!role || it.role == *role)) return &it;
        return nullptr;
    }
    bool has_prefix(std::string_view prefix) const { return find_prefix(prefix) != nullptr; }

    void click(std::string_view prefix, bool right = false) {
        const ProbeItem* it = find_prefix(prefix);
        ASSERT_NE(it, nullptr) << "nothing labelled \"" << prefix << "…\" in the frame";
        // A control scrolled out of view is scrolled to first, as a person
        // would, with the wheel over its region.
        for (int turns = 0; turns < 20 && !inside(it->clip, it->rect, 0.5f); ++turns) {
            h->ui().wheel(it->clip.GetCenter().x, it->clip.GetCenter().y, it->rect.Min.y > it->clip.Min.y ? -1 : 1);
            h->settle();
            it = find_prefix(prefix);
            ASSERT_NE(it, nullptr);
        }
        // Where a person would click: the middle of what shows of it.
        ImRect shown = it->rect;
        shown.ClipWithFull(it->clip);
        const ImVec2 c = shown.GetCenter();
        if (right) {
            h->ui().right_click(c.x, c.y);
        } else {
            h->ui().click(c.x, c.y);
        }
        h->settle();
        h->frames(4);
    }

    // Opens what the case asks and checks that it opened.
    void open(Open what) {
        switch (what) {
        case Open::nothing: return;
        case Open::phones_menu:
            click("Phone: ");
            EXPECT_TRUE(h->ui().has("Disconnect", Role::button)) << "the phones menu opened";
            return;
        case Open::gallery_menu:
            click("Open Vantorel", true);
            EXPECT_TRUE(h->ui().has("Show in folder", Role::button)) << "the tile's menu opened";
            return;
        case Open::scene_menu:
            click("Scene Meeting", true);
            EXPECT_TRUE(h->ui().has("Rename", Role::button)) << "the scene's menu opened";
            return;
        case Open::resolution_list:
            click("Resolution: ");
            EXPECT_GE(std::count_if(h->ui().probe().items.begin(), h->ui().probe().items.end(),
                                    [](const ProbeItem& it) {
                                        return it.role == Role::radio && it.label.find("×") != std::string::npos;
                                    }),
                      2)
                << "the resolution list opened";
            return;
        case Open::fit_menu:
            click("Preview fit: ");
            EXPECT_TRUE(h->ui().has("Fit to width", Role::radio)) << "the fit menu opened";
            return;
        case Open::health:
            click("Connection stats: ");
            EXPECT_TRUE(h->ui().has("CONNECTION HEALTH", Role::text)) << "the health pop-up opened";
            return;
        case Open::settings:
            click("Settings");
            EXPECT_TRUE(h->app().settings_open);
            EXPECT_TRUE(h->ui().has("Apply", Role::button)) << "the Settings window opened";
            return;
        case Open::guide:
            click("Guide");
            EXPECT_TRUE(h->app().guide_open);
            return;
        }
    }

    testing::EngineFolders folders;
    std::unique_ptr<testing::AppHarness> h;
    testing::StandInSession session;
};

TEST_P(Geometry, ReachableControlsFitAndNeverOverlap) {
    const WindowSize size = std::get<0>(GetParam());
    const Open what = std::get<2>(GetParam());
    open(what);
    if (HasFailure()) return;

    ImGui::SetCurrentContext(h->ui().context());
    const ImRect display(ImVec2(0, 0), size.display);
    struct Control {
        const ProbeItem* item;
        ImGuiWindow* root;
        ImRect reach;
        bool cut_ok;  // its window scrolls: being cut at the edge is scrolling
        bool hidden;  // wholly clipped away by a region that does not scroll
    };
    std::vector<Control> all;
    for (const ProbeItem& it : h->ui().probe().items) {
        if (!theme::interactive(it.role)) continue;
        ImGuiWindow* w = ImGui::FindWindowByID(it.window);
        ASSERT_NE(w, nullptr) << describe(it) << " was recorded outside any window";
        const ImRect reach = intersection(it.rect, it.clip);
        const bool hidden = reach.GetWidth() <= 0.5f || reach.GetHeight() <= 0.5f;
        if (hidden && scrolls(w)) continue;  // scrolled out of view
        all.push_back({&it, w->RootWindow, reach, scrolls(w), hidden});
    }
    ASSERT_FALSE(all.empty());

    // The top-most floating window: the innermost open pop-up (menus,
    // drop-downs and the guide are pop-ups), else a floating window shown
    // this frame (the Settings window).
    ImGuiWindow* top = nullptr;
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    for (int i = g.OpenPopupStack.Size - 1; i >= 0 && top == nullptr; --i) {
        if (ImGuiWindow* w = g.OpenPopupStack[i].Window; w != nullptr && w->Active) top = w;
    }
    for (int i = g.Windows.Size - 1; i >= 0 && top == nullptr; --i) {
        ImGuiWindow* w = g.Windows[i];
        if (w->Active && w == w->RootWindow && floating(w) && (w->Flags & ImGuiWindowFlags_Tooltip) == 0) top = w;
    }
    if (what != Open::nothing) {
        ASSERT_NE(top, nullptr) << "nothing floats while " << name_of(what) << " is open";
    }
    std::vector<Control> counted;
    for (const Control& c : all) {
        if (top == nullptr || c.root == top) {
            counted.push_back(c);
        } else if (!blocks_the_rest(top) && display_index(c.root) < display_index(top) &&
                   !meets(c.hidden ? c.item->rect : c.reach, top->Rect())) {
            counted.push_back(c);  // beside the Settings window, still reachable
        }
    }
    if (top != nullptr) {
        EXPECT_TRUE(inside(display, top->Rect()))
            << "the " << name_of(what) << " window " << fmt::format("({:.1f},{:.1f})-({:.1f},{:.1f})", top->Pos.x,
                                                                    top->Pos.y, top->Pos.x + top->Size.x,
                                                                    top->Pos.y + top->Size.y)
            << " runs out of the " << size.name << " window";
    }
    for (const Control& c : counted) {
        EXPECT_FALSE(c.hidden) << describe(*c.item) << " is hidden by its region "
                               << fmt::format("({:.1f},{:.1f})-({:.1f},{:.1f})", c.item->clip.Min.x,
                                              c.item->clip.Min.y, c.item->clip.Max.x, c.item->clip.Max.y)
                               << ", which does not scroll: it can never be reached";
        if (c.hidden) continue;
        EXPECT_TRUE(inside(display, c.item->rect)) << describe(*c.item) << " lies outside the " << size.name << " window";
        // Selectable rows reach half the item spacing past their menu's
        // edge by the toolkit's design: 2 px of slack.
        EXPECT_TRUE(c.cut_ok || inside(c.item->clip, c.item->rect, 2.0f))
            << describe(*c.item) << " is cut off by its region "
            << fmt::format("({:.1f},{:.1f})-({:.1f},{:.1f})", c.item->clip.Min.x, c.item->clip.Min.y,
                           c.item->clip.Max.x, c.item->clip.Max.y)
            << ", which does not scroll";
    }
    for (size_t i = 0; i < counted.size(); ++i) {
        if (counted[i].hidden) continue;
        for (size_t j = i + 1; j < counted.size(); ++j) {
            if (counted[j].hidden) continue;
            EXPECT_FALSE(meets(counted[i].reach, counted[j].reach))
                << describe(*counted[i].item) << " and " << describe(*counted[j].item) << " overlap";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, Geometry,
                         ::testing::Combine(::testing::ValuesIn(kSizes), ::testing::ValuesIn(kNotices),
                                            ::testing::ValuesIn(kOpen)),
                         case_name);

}  // namespace
}  // namespace vantorel
