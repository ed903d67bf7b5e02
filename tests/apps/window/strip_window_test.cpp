// The strip in a real window under Xvfb while a recording runs, with a
// gallery of a picture and a recording: kept as a picture a person can look
// at, and checked for the Record button's red stroke and the tiles.
#include "apps/window/app/app.hpp"
#include "apps/window/app/loop.hpp"
#include "apps/window/kit/guards.hpp"
#include "apps/window/strip/strip.hpp"
#include "apps/window/theme/palette.hpp"
#include "apps/window/theme/probe.hpp"
#include "receiver/capture/recorder.hpp"
#include "receiver/pictures/pictures.hpp"
#include "tests/support/encoded_units.hpp"
#include "tests/support/engine.hpp"
#include "tests/support/platform_env.hpp"
#include "tests/support/recording_check.hpp"
#include "tests/support/ui/screenshot.hpp"
#include "tests/support/ui/window_options.hpp"
#include "tests/support/xvfb.hpp"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <fstream>

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Screenshot;

// A picture with something to see: a warm gradient.
void write_picture(const fs::path& path) {
    // The picture is 640 by 360, the same size as the stream format given to the recorder in
    // write_recording.
    const uint32_t w = 640, h = 360;
    std::vector<uint8_t> rgb(size_t{w} * h * 3);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            // Integer division spreads red from 0 at the left to 254 at the right (255 * 639 /
            // 640), and green from 120 at the top to 219 at the bottom. Green never falls below
            // 120, which is what lets the test ask for more than 100 in the middle of the tile.
            uint8_t* p = &rgb[(size_t{y} * w + x) * 3];
            p[0] = static_cast<uint8_t>(255 * x / w);
            p[1] = static_cast<uint8_t>(120 + 100 * y / h);
            p[2] = 60;
        }
    }
    auto jpeg = pictures::encode_jpeg(rgb, w, h);
    // An ASSERT in a helper returns from the helper only. The test goes on without the file, and
    // the tile checks further down then fail as well.
    ASSERT_TRUE(jpeg);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg->data()),
                                                static_cast<std::streamsize>(jpeg->size()));
}

// Takes encoded units through a whole recording, from start and feed to stop, and returns once the
// recorder has reported the file.
void write_recording(const fs::path& path) {
    const auto units = testing::encode("h264", 30);
    ASSERT_FALSE(units.empty());
    Recorder recorder;
    ASSERT_TRUE(capture::start(recorder, path, StreamFormat{"h264", 640, 360, 30, 0, false}, false,
                               CaptureFormat::mp4));
    testing::feed(recorder, units, nullptr);
    capture::stop(recorder);
    // Comparing with a one-element vector fails on a missing path as well as on an extra one.
    ASSERT_EQ(testing::wait_finished(recorder), std::vector<fs::path>{path});
}

TEST(StripWindow, RecordingStripWithAPictureAndAVideoTile) {
    testing::Xvfb xvfb;
    // DISPLAY has to name the virtual server before run_loop opens a window. Locals are destroyed
    // in reverse order, so this one goes while the server object still exists.
    testing::ScopedEnv display("DISPLAY", xvfb.display());
    testing::EngineFolders folders;
    shell::LoopOptions options = testing::window_options(folders);
    // The probe lookups in after_frame repeat these two file names behind "Open ", so a rename
    // here must be made there too.
    write_picture(folders.captures() / "Vantorel 2026-01-02 10.00.00.jpg");
    write_recording(folders.captures() / "Vantorel 2026-01-02 09.59.00.mp4");

    options.start_engine = [](Settings settings) { return testing::idle_engine(settings); };
    // Null until on_start has run. The content callback dereferences it without a check, so it
    // relies on on_start coming first.
    ReceiverApp* app = nullptr;
    theme::ProbeSink probe;
    options.on_start = [&](ReceiverApp& a) {
        app = &a;
        theme::install_probe(&probe);
        // A recording waiting for the phone's first keyframe shows as running.
        ASSERT_TRUE(capture::start(*a.engine.recorder, folders.captures() / "Vantorel 2026-01-02 10.01.00.mp4",
                                   StreamFormat{"h264", 640, 360, 30, 0, false}, false, CaptureFormat::mp4));
    };
    options.content = [&] {
        // Emptied each frame, so that after_frame finds only the rectangles of the frame it is
        // about to read back.
        probe.clear();
        EngineStatus status = engine::status(app->engine);
        // The engine is idle, so a session with some video bytes is written into this local
        // status. The engine keeps its own state, and both strip calls below get the same edited
        // status.
        status.session = SessionInfo{};
        status.session->video_bytes = 1000;
        strip::update_captures(*app, status);
        const ImVec2 size = ImGui::GetIO().DisplaySize;
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(size);
        ui::Window root("##root", nullptr,
                        ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                            ImGuiWindowFlags_NoBackground);
        // A panel 200 px high with a 16 px margin at the sides and the bottom: in a window 720 px
        // high it runs from y 504 to 704.
        const ImRect box(16.0f, size.y - 16.0f - 200.0f, size.x - 16.0f, size.y - 16.0f);
        ImDrawList* d = ImGui::GetWindowDrawList();
        d->AddRectFilled(box.Min, box.Max, theme::u32(theme::SURFACE_WINDOW), 14.0f);
        d->AddRect(ImVec2(box.Min.x + 0.5f, box.Min.y + 0.5f), ImVec2(box.Max.x - 0.5f, box.Max.y - 0.5f),
                   theme::u32(theme::OUTLINE), 14.0f);
        // A child window opens at the cursor, so this makes the child cover exactly the box
        // painted above.
        ImGui::SetCursorScreenPos(box.Min);
        // Pushed before BeginChild, which reads the padding as the child opens. The child has no
        // border, and ImGui drops the padding of such a child unless AlwaysUseWindowPadding is
        // set.
        ui::StyleVar padding(ImGuiStyleVar_WindowPadding, ImVec2(14.0f, 14.0f));
        ui::StyleColor bg(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
        if (ImGui::BeginChild("strip box", box.GetSize(), false,
                              ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoScrollbar)) {
            strip::strip_panel(box, *app, status);
        }
        // ImGui wants EndChild after every BeginChild, even one that returned false, so it stays
        // outside the if.
        ImGui::EndChild();
    };
    std::optional<Screenshot> shot;
    ImRect record, picture_tile, video_tile;
    // One limit for the whole run, counted from before the loop starts.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    options.after_frame = [&](ReceiverApp& a, GLFWwindow*) {
        size_t loaded = 0;
        // Each comparison adds 0 or 1, so the sum is the number of thumbnails in the Loaded state.
        for (const auto& [path, t] : a.strip_state.thumbs) loaded += t.kind == ThumbState::Loaded;
        // Two loaded thumbnails match the two files written above. Past the deadline the frame is
        // taken anyway, so a stuck thumbnail ends in a saved picture and failed checks and not in
        // an endless loop.
        const bool ready = loaded == 2 || std::chrono::steady_clock::now() > deadline;
        if (!ready) return true;
        shot = testing::read_back_buffer();
        // A label that is not found leaves its rectangle at the default zero size, which the width
        // checks after the loop turn into a failure.
        if (const auto* r = probe.find("Stop recording")) record = r->rect;
        if (const auto* r = probe.find("Open Vantorel 2026-01-02 10.00.00.jpg")) picture_tile = r->rect;
        if (const auto* r = probe.find("Open Vantorel 2026-01-02 09.59.00.mp4")) video_tile = r->rect;
        return false;
    };
    const Status ran = shell::run_loop(options);
    // The probe is a local of this test, so it is uninstalled before the first ASSERT that could
    // return and leave a dangling pointer behind.
    theme::install_probe(nullptr);
    ASSERT_TRUE(ran) << ran.error().message();
    ASSERT_TRUE(shot);
    // Saved ahead of the pixel checks, so a failed check still leaves the picture to look at.
    const auto path = testing::save_artefact(*shot, "strip-recording");
    std::printf("strip: %s\n", path.c_str());

    using Pixel = Screenshot::Pixel;
    ASSERT_GT(record.GetWidth(), 0.0f) << "the button shows Stop while recording";
    // The red stroke down the button's left side.
    Pixel stroke{0, 0, 0};
    // Scans four columns, from one left of the button's edge to two right of it, at half its
    // height, and keeps the pixel with the most red. With the edge at x 20 that is 19 to 22.
    for (int dx = -1; dx <= 2; ++dx) {
        const Pixel p = shot->at(static_cast<uint32_t>(record.Min.x + dx), static_cast<uint32_t>(record.GetCenter().y));
        if (p.r > stroke.r) stroke = p;
    }
    // (A 1 px line drawn inside the edge is smoothed over two pixels.)
    EXPECT_GT(stroke.r, 120) << testing::to_string(stroke);
    // Red alone would also pass on white or light grey. At 200, 200, 200 the first check holds,
    // but 200 is not above 400.
    EXPECT_GT(stroke.r, 2 * stroke.g) << testing::to_string(stroke);
    // The picture tile shows the picture (its warm middle), not the grey
    // placeholder.
    ASSERT_GT(picture_tile.GetWidth(), 0.0f);
    const Pixel middle = shot->at(static_cast<uint32_t>(picture_tile.GetCenter().x),
                                  static_cast<uint32_t>(picture_tile.GetCenter().y));
    EXPECT_GT(middle.g, 100) << testing::to_string(middle);
    // The video tile has its dark play badge near the bottom-left corner.
    ASSERT_GT(video_tile.GetWidth(), 0.0f);
    // Inside the badge's circle, below its play icon.
    const Pixel badge = shot->at(static_cast<uint32_t>(video_tile.Min.x + 12), static_cast<uint32_t>(video_tile.Max.y - 6));
    // The three channels together must stay under 480, an average of 160 each.
    EXPECT_LT(int(badge.r) + badge.g + badge.b, 3 * 160) << testing::to_string(badge);
}

}  // namespace
}  // namespace vantorel
