// A new user's first session with the real program, at the default window
// size and at the smallest: `vantorel_app` runs on a private X server with a
// phone simulator advertised by mDNS in the isolated child's own network,
// and the test moves the pointer and presses keys through xdotool, as a
// person would. It checks what the screen shows (pixels sampled from
// screenshots of the window, kept as artefacts) and what lands on disk.
//
// Where to click comes from the program's own layout: a headless copy of
// the window (the application object with an engine without threads, the
// same fonts, the same size) is put in the state the real window shows, and
// the probe gives the rectangle of the control by its accessible label.
#include "apps/window/app/app.hpp"
#include "apps/window/theme/palette.hpp"
#include "receiver/capture/files.hpp"
#include "receiver/pictures/pictures.hpp"
#include "tests/support/engine.hpp"
#include "tests/support/isolated.hpp"
#include "tests/support/mdns_responder.hpp"
#include "tests/support/platform_env.hpp"
#include "tests/support/process.hpp"
#include "tests/support/recording_check.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/ui/app_harness.hpp"
#include "tests/support/ui/screenshot.hpp"
#include "tests/support/xvfb.hpp"
#include "tools/fake_phone/phone_messages.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <fstream>
#include <thread>

// Last: Xlib's macros (None, Bool, Status) would clash with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using testing::Screenshot;
using theme::Role;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const std::string kApp = VANTOREL_BINARY_DIR "/bin/vantorel_app";
constexpr const char* kPhone = "Fake Phone";

struct WindowSize {
    const char* name;
    int width, height;
};
void PrintTo(const WindowSize& s, std::ostream* os) { *os << s.name; }

// --- the X server's side: the window, its pictures, closing it ---------------

class XClient {
public:
    explicit XClient(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {
        if (dpy_ == nullptr) throw std::runtime_error("cannot open display " + display);
    }
    ~XClient() { XCloseDisplay(dpy_); }
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    // The top-level window titled `title`, or 0.
    ::Window find(const std::string& title) {
        ::Window root_return = 0, parent = 0;
        ::Window* children = nullptr;
        unsigned int n = 0;
        ::Window found = 0;
        if (XQueryTree(dpy_, DefaultRootWindow(dpy_), &root_return, &parent, &children, &n) == 0) return 0;
        for (unsigned int i = 0; i < n && found == 0; ++i) {
            char* name = nullptr;
            if (XFetchName(dpy_, children[i], &name) && name != nullptr) {
                if (title == name) found = children[i];
                XFree(name);
            }
        }
        if (children != nullptr) XFree(children);
        return found;
    }

    ImVec2 size(::Window w) {
        XWindowAttributes a{};
        XGetWindowAttributes(dpy_, w, &a);
        return ImVec2(static_cast<float>(a.width), static_cast<float>(a.height));
    }

    Screenshot grab(::Window w) {
        const ImVec2 s = size(w);
        Screenshot shot;
        shot.width = static_cast<uint32_t>(s.x);
        shot.height = static_cast<uint32_t>(s.y);
        XImage* image = XGetImage(dpy_, w, 0, 0, shot.width, shot.height, AllPlanes, ZPixmap);
        if (image == nullptr) throw std::runtime_error("XGetImage failed");
        shot.rgba.resize(size_t{shot.width} * shot.height * 4);
        for (uint32_t y = 0; y < shot.height; ++y) {
            for (uint32_t x = 0; x < shot.width; ++x) {
                const unsigned long p = XGetPixel(image, static_cast<int>(x), static_cast<int>(y));
                uint8_t* o = &shot.rgba[(size_t{y} * shot.width + x) * 4];
                o[0] = static_cast<uint8_t>((p & image->red_mask) >> 16);
                o[1] = static_cast<uint8_t>((p & image->green_mask) >> 8);
                o[2] = static_cast<uint8_t>(p & image->blue_mask);
                o[3] = 255;
            }
        }
        XDestroyImage(image);
        return shot;
    }

    // What a window manager sends when the user closes the window.
    void close(::Window w) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(dpy_, w, False, NoEventMask, &e);
        XFlush(dpy_);
    }

private:
    Display* dpy_;
};

// One xdotool command line; false when it failed.
bool xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    testing::Process p(argv);
    const auto code = p.wait_exit(20s);
    if (code != 0) {
        ADD_FAILURE() << "xdotool " << fmt::format("{}", fmt::join(args, " ")) << " failed: " << p.error_text();
        return false;
    }
    return true;
}

bool near(const Screenshot::Pixel& p, theme::Rgb want, int slack = 12) {
    return std::abs(p.r - want.r) <= slack && std::abs(p.g - want.g) <= slack && std::abs(p.b - want.b) <= slack;
}

// How many pixels inside `r` are near the colour.
size_t count_near(const Screenshot& s, const ImRect& r, theme::Rgb colour) {
    size_t n = 0;
    for (auto y = static_cast<uint32_t>(std::max(0.0f, r.Min.y)); y < std::min(s.height, static_cast<uint32_t>(std::max(0.0f, r.Max.y))); ++y) {
        for (auto x = static_cast<uint32_t>(std::max(0.0f, r.Min.x)); x < std::min(s.width, static_cast<uint32_t>(std::max(0.0f, r.Max.x))); ++x) {
            n += near(s.at(x, y), colour, 30) ? 1 : 0;
        }
    }
    return n;
}

// The share of pixels inside `r` that differ clearly between two pictures.
double changed_share(const Screenshot& a, const Screenshot& b, const ImRect& r) {
    size_t changed = 0, all = 0;
    const auto x0 = static_cast<uint32_t>(std::max(0.0f, r.Min.x)), y0 = static_cast<uint32_t>(std::max(0.0f, r.Min.y));
    const auto x1 = std::min(a.width, static_cast<uint32_t>(std::max(0.0f, r.Max.x)));
    const auto y1 = std::min(a.height, static_cast<uint32_t>(std::max(0.0f, r.Max.y)));
    for (uint32_t y = y0; y < y1; ++y) {
        for (uint32_t x = x0; x < x1; ++x) {
            const auto p = a.at(x, y), q = b.at(x, y);
            ++all;
            if (std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b) > 60) ++changed;
        }
    }
    return all == 0 ? 0.0 : static_cast<double>(changed) / static_cast<double>(all);
}

std::string rect_text(const ImRect& r) {
    return fmt::format("({:.0f},{:.0f})-({:.0f},{:.0f})", r.Min.x, r.Min.y, r.Max.x, r.Max.y);
}

// --- the headless copy that tells where things are ---------------------------

class Layout {
public:
    explicit Layout(ImVec2 display) {
        testing::AppHarnessOptions o;
        o.display = display;
        h_ = std::make_unique<testing::AppHarness>(o);
        app().engine.state->with([](EngineState& st) { st.camera = CameraStatus(CameraStatus::Ready, "Vantorel"); });
    }
    ReceiverApp& app() { return h_->app(); }
    void state(const std::function<void(EngineState&)>& change) { app().engine.state->with(change); }
    void connected(const fake_phone::PhoneOptions& phone, const State& state) {
        SessionState said;
        said.hello = phone.hello;
        said.capabilities = phone.capabilities;
        said.state = state;
        said.stream_format = fake_phone::stream_format_of(state);
        said.rtt_ms = 1.0;
        session_ = testing::publish_session(app().engine, std::move(said), 100);
        app().preview_texture = reinterpret_cast<ImTextureID>(static_cast<intptr_t>(7));
        app().preview_width = state.width;
        app().preview_height = state.height;
    }
    // Frames with real time passing (the gallery's listing and thumbnails
    // come from threads).
    void settle(std::chrono::milliseconds how_long = 200ms) {
        const auto end = Clock::now() + how_long;
        do {
            h_->frame();
            std::this_thread::sleep_for(5ms);
        } while (Clock::now() < end);
    }
    ImRect where(std::string_view label, std::optional<Role> role = std::nullopt, bool last = false,
                 bool prefix = false) {
        return item(label, role, last, prefix).rect;
    }
    // The record of the control labelled `label` (the last one drawn when
    // `last`: the guide's controls come after the panels'), after a few
    // frames; with `prefix`, the label only starts so.
    theme::ProbeItem item(std::string_view label, std::optional<Role> role = std::nullopt, bool last = false,
                          bool prefix = false) {
        settle(100ms);
        const theme::ProbeItem* found = nullptr;
        for (const theme::ProbeItem& it : h_->ui().probe().items) {
            const bool named = prefix ? it.label.starts_with(label) : it.label == label;
            if (!named || (role && it.role != *role)) continue;
            found = &it;
            if (!last) break;
        }
        if (found == nullptr) {
            std::string seen;
            for (const auto& i : h_->ui().probe().items) seen += "\n  \"" + i.label + "\"";
            ADD_FAILURE() << "the layout has no \"" << label << "\"; it has:" << seen;
            theme::ProbeItem none;
            none.rect = none.clip = ImRect(0, 0, 1, 1);
            return none;
        }
        return *found;
    }
    void wheel(ImVec2 at, float notches) {
        h_->ui().wheel(at.x, at.y, notches);
        h_->settle();
    }
    void click(const ImRect& r, bool right = false) {
        if (right) {
            h_->ui().right_click(r.GetCenter().x, r.GetCenter().y);
        } else {
            h_->ui().click(r.GetCenter());
        }
        h_->settle();
        settle(100ms);
    }
    void escape() {
        h_->ui().press(ImGuiKey_Escape);
        h_->settle();
    }
    // The rectangle of the window drawn on top of the panels, if one is open.
    std::optional<ImRect> floating_window(const char* name) {
        ImGui::SetCurrentContext(h_->ui().context());
        ImGuiWindow* w = ImGui::FindWindowByName(name);
        if (w == nullptr || !w->Active) return std::nullopt;
        return w->Rect();
    }

private:
    std::unique_ptr<testing::AppHarness> h_;
    testing::StandInSession session_;
};

// --- the test ----------------------------------------------------------------

class UserPath : public ::testing::TestWithParam<WindowSize> {
protected:
    // Moves the pointer there and clicks (button 3: the right button).
    void click_at(ImVec2 p, int button = 1) {
        xdotool({"mousemove", "--window", std::to_string(window), std::to_string(static_cast<int>(p.x)),
                 std::to_string(static_cast<int>(p.y))});
        std::this_thread::sleep_for(120ms);  // a frame sees the pointer there first
        // Held across frames, as a hand would: the toolkit reads the button
        // (and keys) once per frame.
        xdotool({"mousedown", std::to_string(button)});
        std::this_thread::sleep_for(80ms);
        xdotool({"mouseup", std::to_string(button)});
        std::this_thread::sleep_for(350ms);  // the program's frames take the click
    }
    void click(const ImRect& r, int button = 1) { click_at(r.GetCenter(), button); }
    // The control labelled `label`, scrolled into view the way a person
    // would (the wheel over its region, in the program and in the layout),
    // or nothing when it cannot be brought inside the window.
    std::optional<ImRect> reachable(Layout& layout, std::string_view label, std::optional<Role> role) {
        const ImRect display(ImVec2(0, 0), x->size(window));
        for (int notch = 0; notch < 12; ++notch) {
            const theme::ProbeItem it = layout.item(label, role);
            const bool shown = it.clip.Contains(it.rect) && display.Contains(it.rect);
            if (shown) return it.rect;
            ImRect region = it.clip;
            region.ClipWithFull(display);
            if (region.GetWidth() < 1.0f || region.GetHeight() < 1.0f) return std::nullopt;
            const bool down = it.rect.Max.y > region.Max.y;
            xdotool({"mousemove", "--window", std::to_string(window), std::to_string(static_cast<int>(region.GetCenter().x)),
                     std::to_string(static_cast<int>(region.GetCenter().y))});
            std::this_thread::sleep_for(120ms);
            xdotool({"click", down ? "5" : "4"});
            std::this_thread::sleep_for(200ms);
            layout.wheel(region.GetCenter(), down ? -1.0f : 1.0f);
        }
        return std::nullopt;
    }
    void key(const char* name) {
        xdotool({"keydown", name});
        std::this_thread::sleep_for(80ms);
        xdotool({"keyup", name});
        std::this_thread::sleep_for(350ms);
    }
    Screenshot shot(const std::string& name) {
        Screenshot s = x->grab(window);
        testing::save_artefact(s, fmt::format("user-path-{}-{}", GetParam().name, name));
        return s;
    }
    Screenshot::Pixel pixel(const Screenshot& s, ImVec2 p) {
        return s.at(static_cast<uint32_t>(p.x), static_cast<uint32_t>(p.y));
    }
    // Screenshots until the condition holds on one (or the limit passes).
    std::optional<Screenshot> until_screen(const std::function<bool(const Screenshot&)>& ok,
                                           std::chrono::milliseconds limit = 20s) {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            Screenshot s = x->grab(window);
            if (ok(s)) return s;
            std::this_thread::sleep_for(200ms);
        }
        return std::nullopt;
    }
    static bool until(const std::function<bool()>& ok, std::chrono::milliseconds limit = 20s) {
        return testing::wait_until(ok, limit);
    }
    static std::vector<fs::path> files_in(const fs::path& dir, std::string_view extension) {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir, ec))
            if (e.path().extension() == extension) out.push_back(e.path());
        return out;
    }
    // The accent fill of a button: sampled just inside its left edge, off
    // its caption.
    static ImVec2 fill_point(const ImRect& r) { return ImVec2(r.Min.x + 5.0f, r.GetCenter().y); }

    std::unique_ptr<XClient> x;
    ::Window window = 0;
};

TEST_P(UserPath, FirstRunToCloseWithThePhoneSimulator) {
    VANTOREL_RUN_ISOLATED(testing::kChildLimit);
    const WindowSize size = GetParam();
    const ImVec2 display(static_cast<float>(size.width), static_cast<float>(size.height));

    testing::Xvfb xvfb;
    testing::ScopedEnv display_env("DISPLAY", xvfb.display());
    x = std::make_unique<XClient>(xvfb.display());
    // The connection goes before the server does.
    struct CloseFirst {
        std::unique_ptr<XClient>& x;
        ~CloseFirst() { x.reset(); }
    } close_first{x};
    testing::EngineFolders folders;
    folders.install_camera();
    Settings first = folders.settings();  // a fresh install: the guide shows, nothing connects by itself
    first.onboarded = false;
    ASSERT_TRUE(save_settings(first));
    const fs::path videos = capture::videos_dir(first.captures_dir);
    const fs::path pictures = capture::pictures_dir(first.captures_dir);

    const fake_phone::PhoneOptions phone_options = testing::small_phone(true, kPhone);
    auto started = fake_phone::Phone::start(phone_options);
    ASSERT_TRUE(started) << started.error().message();
    std::unique_ptr<fake_phone::Phone> phone = std::move(*started);
    const auto responder = testing::advertise({{kPhone, phone->address().port()}});

    Layout layout(display);
    // The folders of EngineFolders, no message bus (so no tray: closing the
    // window quits), and the user's own GStreamer registry, already built.
    testing::TempDir runtime;
    testing::Process app({kApp}, {{"XDG_RUNTIME_DIR", runtime.path().string()},
                                  {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (runtime.path() / "no-bus").string()},
                                  {"VANTOREL_LOG_STYLE", "never"}});
    ASSERT_TRUE(until([&] { return (window = x->find("Vantorel")) != 0; })) << app.error_text();
    if (size.width != 1280 || size.height != 800) {
        ASSERT_TRUE(xdotool({"windowsize", std::to_string(window), std::to_string(size.width),
                             std::to_string(size.height)}));
    }
    ASSERT_TRUE(until([&] { return x->size(window).x == display.x && x->size(window).y == display.y; }));
    std::this_thread::sleep_for(500ms);

    // 1. The first-run guide, page by page.
    {
        const ImRect next = layout.where("Next", Role::button);
        auto s = until_screen([&](const Screenshot& s) { return near(pixel(s, fill_point(next)), theme::ACCENT); });
        ASSERT_TRUE(s) << "the guide's Next button at " << rect_text(next) << " is not drawn";
        shot("1-guide");
        click(next);
        layout.app().guide_page = 1;
        layout.state([](EngineState& st) { st.phones = {{kPhone, net::SocketAddress::v4_loopback(7310)}}; });
        const ImRect connect = layout.where("Connect", Role::button, true);
        EXPECT_TRUE(until_screen([&](const Screenshot& s) { return near(pixel(s, fill_point(connect)), theme::ACCENT); }))
            << "the guide's second page lists the phone the program found";
        shot("2-guide-phone-found");
        click(layout.where("Next", Role::button));
        layout.app().guide_page = 2;
        const ImRect done = layout.where("Done", Role::button);
        EXPECT_TRUE(until_screen([&](const Screenshot& s) { return near(pixel(s, fill_point(done)), theme::ACCENT); }));
        shot("3-guide-last-page");
        click(done);
        layout.app().guide_open = false;
        EXPECT_TRUE(until([] { return load_settings().onboarded; })) << "closing the guide is remembered";
    }

    // 2. The phones menu: the found phone, Connect.
    {
        const ImRect pill = layout.where("Phone: ", Role::button, false, true);
        layout.click(pill);
        const ImRect connect = layout.where("Connect", Role::button);
        click(pill);
        const auto s = until_screen([&](const Screenshot& s) { return near(pixel(s, fill_point(connect)), theme::ACCENT); });
        ASSERT_TRUE(s) << "the phones menu shows the phone with Connect at " << rect_text(connect);
        shot("4-phones-menu");
        click(connect);
        ASSERT_TRUE(phone->wait_connected(20s)) << "the click on Connect connects";
        key("Escape");  // the menu stays open after connecting
        layout.escape();
    }
    layout.state([](EngineState& st) {
        st.connecting = kPhone;
        st.target = ConnectTarget::named(kPhone);
    });
    layout.connected(phone_options, phone_options.state);
    const ImRect video = layout.where("video", Role::badge);
    {
        const auto s = until_screen([&](const Screenshot& s) {
            const auto p = pixel(s, video.GetCenter());
            return p.r + p.g + p.b > 150;  // the simulator's colour bars, not the black box
        });
        EXPECT_TRUE(s) << "the phone's picture shows in " << rect_text(video);
        shot("5-connected");
    }

    // 3. Mirror and Light: the phone receives exactly these two Configures.
    {
        const size_t before = phone->received(MessageType::configure).size();
        click(layout.where("Mirror", Role::checkbox));
        EXPECT_TRUE(phone->wait_for_count(MessageType::configure, before + 1, 5s));
        State mirrored = phone_options.state;
        mirrored.mirror = true;
        layout.connected(phone_options, mirrored);
        click(layout.where("Light", Role::checkbox));
        EXPECT_TRUE(phone->wait_for_count(MessageType::configure, before + 2, 5s));
        std::this_thread::sleep_for(500ms);
        std::vector<Configure> got;
        std::string texts;
        const auto frames = phone->received(MessageType::configure);
        for (size_t i = before; i < frames.size(); ++i) {
            auto c = fake_phone::read_configure(frames[i].text());
            ASSERT_TRUE(c) << frames[i].text();
            got.push_back(*c);
            texts += " " + std::string(frames[i].text());
        }
        Configure mirror, torch;
        mirror.mirror = true;
        torch.torch = true;
        EXPECT_TRUE(got == (std::vector<Configure>{mirror, torch}))
            << "after the clicks on Mirror and Light the phone received:" << texts;
        mirrored.torch = true;
        layout.connected(phone_options, mirrored);
        shot("6-mirror-and-light");
    }

    // 4. Record a few seconds, stop; the file plays.
    {
        const ImRect record = layout.where("Record", Role::button);
        click(record);
        EXPECT_TRUE(until([&] { return !files_in(videos, ".mp4").empty(); }, 10s)) << "recording started";
        std::this_thread::sleep_for(2500ms);
        shot("7-recording");
        click(record);  // the same button, now Stop
        fs::path file;
        EXPECT_TRUE(until(
            [&] {
                const auto found = files_in(videos, ".mp4");
                if (found.empty()) return false;
                file = found.front();
                return testing::inspect(file).error.empty();
            },
            30s))
            << "the recording " << file << " plays to its end";
        if (!file.empty()) {
            const testing::FileReport report = testing::inspect(file);
            EXPECT_GT(report.decoded.count("video") ? report.decoded.at("video").buffers : 0, 10u);
        }
    }

    // 5. A snapshot: a JPEG that decodes.
    {
        click(layout.where("Take snapshot", Role::button));
        fs::path jpeg;
        EXPECT_TRUE(until(
            [&] {
                const auto found = files_in(pictures, ".jpg");
                if (found.empty()) return false;
                jpeg = found.front();
                std::ifstream in(jpeg, std::ios::binary);
                const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                const auto image = pictures::decode_jpeg(bytes);
                return image && image->width > 0 && image->height > 0;
            },
            15s))
            << "a snapshot in " << pictures << " that decodes";
        std::this_thread::sleep_for(300ms);
        shot("8-snapshot");
    }

    // 6. A gallery tile's menu, opened with the right button and closed with
    // Escape.
    {
        layout.settle(1500ms);  // the copy lists the new files too
        const ImRect tile = layout.where("Open Vantorel", Role::button, false, true);
        layout.click(tile, true);
        // The menu's red "Delete" tells it from what lies under it.
        const ImRect del = layout.where("Delete", Role::button);
        const Screenshot closed = shot("9-gallery-before-menu");
        click(tile, 3);
        const Screenshot open = shot("10-gallery-menu");
        const size_t red_before = count_near(closed, del, theme::BAD);
        EXPECT_GT(count_near(open, del, theme::BAD), red_before + 10) << "the tile's menu shows Delete at " << rect_text(del);
        key("Escape");
        const Screenshot after = shot("11-gallery-menu-after-escape");
        EXPECT_LE(count_near(after, del, theme::BAD), red_before + 2) << "Escape closes the tile's menu";
        // Whatever Escape did, a click on the bottom bar leaves no menu open
        // for the next steps.
        click_at(ImVec2(display.x * 0.25f, display.y - 17.0f));
        layout.escape();
        layout.click(ImRect(display.x * 0.25f, display.y - 18.0f, display.x * 0.25f + 1, display.y - 16.0f));
    }

    // 7. Settings: the recording format changed and applied, the window
    // staying where it is.
    {
        const ImRect gear = layout.where("Settings", Role::button);
        layout.click(gear);
        const std::optional<ImRect> frame = layout.floating_window("Settings");
        ASSERT_TRUE(frame);
        click(gear);
        const Screenshot before = shot("12-settings");
        EXPECT_TRUE(near(pixel(before, ImVec2(frame->GetCenter().x, frame->Min.y + 40.0f)), theme::SURFACE_WINDOW, 6))
            << "the Settings window at " << rect_text(*frame);
        const ImRect inside(ImVec2(0, 0), display);
        EXPECT_TRUE(inside.Contains(*frame)) << "the Settings window " << rect_text(*frame) << " fits in the window";
        // A person can only click what the window shows.
        const std::optional<ImRect> mkv = reachable(layout, "MKV", Role::radio);
        EXPECT_TRUE(mkv) << "MKV can be scrolled into view";
        if (mkv) click(*mkv);
        const std::optional<ImRect> apply = reachable(layout, "Apply", Role::button);
        EXPECT_TRUE(apply) << "Apply can be scrolled into view";
        if (mkv && apply) {
            const Screenshot scrolled = shot("13-settings-before-apply");
            click(*apply);
            EXPECT_TRUE(until([] { return load_settings().capture_format == CaptureFormat::mkv; }, 5s))
                << "Apply saved the recording format";
            const Screenshot applied = shot("14-settings-applied");
            const ImRect title(frame->Min.x, frame->Min.y, frame->Max.x, frame->Min.y + 36.0f);
            EXPECT_LT(changed_share(scrolled, applied, title), 0.02) << "the window did not move";
        }
        click(gear);  // closes it
        layout.click(gear);
    }

    // 8. A look from the Effects tab: the picture turns grey.
    {
        const ImRect tab = layout.where("Effects", Role::radio);
        layout.click(tab);
        const ImRect bw = layout.where("B&W", Role::radio);
        click(tab);
        click(bw);
        EXPECT_TRUE(until([] { return load_settings().effects.look == Look::black_white; }, 5s)) << "the look is saved";
        const auto s = until_screen([&](const Screenshot& s) {
            const auto p = pixel(s, video.GetCenter());
            return p.r + p.g + p.b > 150 && std::abs(p.r - p.g) < 12 && std::abs(p.g - p.b) < 12;
        });
        EXPECT_TRUE(s) << "the preview is black and white";
        shot("15-look-bw");
    }

    // 9. The virtual camera stopped and started again.
    {
        const ImRect stop = layout.where("Stop virtual camera", Role::button);
        const ImVec2 ready_dot = layout.where("camera dot", Role::badge).GetCenter();
        click(stop);
        layout.state([](EngineState& st) { st.camera = CameraStatus(CameraStatus::Stopped); });
        const ImVec2 stopped_dot = layout.where("camera dot", Role::badge).GetCenter();
        EXPECT_TRUE(until_screen([&](const Screenshot& s) { return near(pixel(s, stopped_dot), theme::TEXT_SECONDARY, 30); },
                                 10s))
            << "the status line's dot shows the camera stopped";
        shot("16-camera-stopped");
        click(layout.where("Start virtual camera", Role::button));
        EXPECT_TRUE(until_screen([&](const Screenshot& s) { return near(pixel(s, ready_dot), theme::GOOD, 30); }, 10s))
            << "the dot shows the camera running again";
        layout.state([](EngineState& st) { st.camera = CameraStatus(CameraStatus::Ready, "Vantorel"); });
        shot("17-camera-started");
    }

    // 10. Closing the window ends the program (no tray here) cleanly.
    x->close(window);
    EXPECT_EQ(app.wait_exit(20s), 0) << app.error_text();
}

INSTANTIATE_TEST_SUITE_P(Sizes, UserPath,
                         ::testing::Values(WindowSize{"1280x800", 1280, 800}, WindowSize{"960x600", 960, 600}),
                         [](const auto& info) { return std::string("W") + info.param.name; });

}  // namespace
}  // namespace vantorel
