// The connection, settings and guide screens in a real window under Xvfb:
// pictures kept as artefacts, a few colours checked, and the guide's QR
// code read back from the screen by a barcode reader.
#include "apps/window/app/app.hpp"
#include "apps/window/app/loop.hpp"
#include "apps/window/guide/qr.hpp"
#include "tests/support/engine.hpp"
#include "tests/support/platform_env.hpp"
#include "tests/support/process.hpp"
#include "tests/support/ui/screenshot.hpp"
#include "tests/support/ui/window_options.hpp"
#include "tests/support/xvfb.hpp"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <glib.h>

#include <map>

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using testing::Screenshot;

Screenshot crop(const Screenshot& s, uint32_t height) {
    Screenshot out;
    out.width = s.width;
    out.height = std::min(height, s.height);
    out.rgba.assign(s.rgba.begin(), s.rgba.begin() + static_cast<std::ptrdiff_t>(out.width * out.height * 4));
    return out;
}

TEST(ScreensWindow, TopBarPhonesMenuSettingsAndGuidePictures) {
    testing::Xvfb xvfb;
    testing::ScopedEnv display("DISPLAY", xvfb.display());
    testing::EngineFolders folders;
    shell::LoopOptions options = testing::window_options(folders);
    options.start_engine = [](Settings settings) { return testing::idle_engine(settings); };

    ReceiverApp* app = nullptr;
    options.on_start = [&](ReceiverApp& a) {
        app = &a;
        a.engine.state->with([](EngineState& st) {
            st.phones = {{"Desk", net::SocketAddress::v4_loopback(7310)},
                         {"Pixel 8", net::SocketAddress::v4_loopback(7311)}};
            st.camera = CameraStatus(CameraStatus::Ready, "Vantorel");
        });
    };
    int frame = 0;
    options.content = [&] {
        ++frame;
        app->update();
        // The pop-up belongs to the top panel: opened and closed there, as
        // a click on the pill would.
        if (frame == 6 || frame == 11) {
            ImGui::Begin("##top");
            if (frame == 6) {
                ImGui::OpenPopup("##phones_menu");
            } else if (!ImGui::GetCurrentContext()->OpenPopupStack.empty()) {
                ImGui::ClosePopupToLevel(0, true);
            }
            ImGui::End();
        }
    };
    std::map<std::string, Screenshot> shots;
    options.after_frame = [&](ReceiverApp& a, GLFWwindow*) {
        switch (frame) {
        case 5:
            shots["top-bar"] = crop(testing::read_back_buffer(), 56);
            break;
        case 10:
            shots["phones-menu-two-phones"] = testing::read_back_buffer();
            break;
        case 12:
            a.pending_settings = engine::status(a.engine).settings;
            a.settings_open = true;
            break;
        case 18:
            shots["settings-window"] = testing::read_back_buffer();
            a.settings_open = false;
            a.guide_open = true;
            a.guide_page = 0;
            break;
        case 24:
            shots["guide-step-1"] = testing::read_back_buffer();
            a.guide_page = 1;
            break;
        case 30:
            shots["guide-step-2"] = testing::read_back_buffer();
            a.guide_page = 2;
            break;
        case 36:
            shots["guide-step-3"] = testing::read_back_buffer();
            return false;
        }
        return frame < 200;
    };
    ASSERT_TRUE(shell::run_loop(options));
    ASSERT_EQ(shots.size(), 6u);
    std::map<std::string, std::filesystem::path> files;
    for (const auto& [name, shot] : shots) files[name] = testing::save_artefact(shot, name);

    // The guide's backdrop darkens what is under it: the bar's (18,18,20)
    // at 100/255 black.
    const Screenshot& step1 = shots["guide-step-1"];
    const auto under = step1.at(300, 40);
    EXPECT_LE(static_cast<int>(under.r), 12) << testing::to_string(under);
    // The pill's idle fill beside its dot, in the middle of the bar.
    const Screenshot& bar = shots["top-bar"];
    EXPECT_EQ(bar.at(bar.width / 2, 28 - 14), (Screenshot::Pixel{24, 24, 26}));
    // The menu's fill under the pill.
    const Screenshot& menu = shots["phones-menu-two-phones"];
    EXPECT_EQ(menu.at(menu.width / 2 - 160, 56 + 6 + 4 + 8), (Screenshot::Pixel{20, 20, 22}));

    // The QR code on the screen reads as the configured address.
    char* zbarimg = g_find_program_in_path("zbarimg");
    ASSERT_NE(zbarimg, nullptr) << "zbarimg is missing: scripts/install-deps installs zbar-tools";
    const std::string zbar_path = zbarimg;
    g_free(zbarimg);
    testing::Process zbar({zbar_path, "--quiet", "--raw", files["guide-step-1"].string()});
    const auto code = zbar.wait_exit(60s);
    ASSERT_TRUE(code) << "zbarimg did not end";
    ASSERT_EQ(*code, 0) << "zbarimg (scripts/install-deps installs zbar-tools): " << zbar.error_text();
    const auto lines = zbar.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], guide::download_address());
}

}  // namespace
}  // namespace vantorel
