// Writing settings.json: every key every time, in declaration order,
// indented, and moved over the old file only once it is wholly on disk.
#include "core/json/writer.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "receiver/settings/file.hpp"
#include "receiver/settings/settings.hpp"

#include <unistd.h>

#include <atomic>
#include <system_error>

namespace vantorel {
namespace {

// One per process; with the process id in the name it keeps every save's
// temporary file apart.
std::atomic<uint64_t> g_save_counter{0};

// Texts go out as valid UTF-8 whatever the record holds: the reader
// refuses anything else, and with it every setting in the file.
void text_value(json::Writer& w, std::string_view value) { w.string(text::valid_utf8(value)); }

void optional_text(json::Writer& w, const std::optional<std::string>& value) {
    if (value) {
        text_value(w, *value);
    } else {
        w.null();
    }
}

void write_scene(json::Writer& w, const Scene& s) {
    w.begin_object();
    w.key("name");
    text_value(w, s.name);
    w.key("position");
    text_value(w, s.position);
    w.key("lens");
    text_value(w, s.lens);
    w.key("width").unsigned_number(s.width);
    w.key("height").unsigned_number(s.height);
    w.key("fps").unsigned_number(s.fps);
    w.key("codec");
    text_value(w, s.codec);
    w.key("bitrate").unsigned_number(s.bitrate);
    w.key("zoom").double_number(s.zoom);
    w.key("mirror").boolean(s.mirror);
    w.key("torch").boolean(s.torch);
    w.key("stabilization").boolean(s.stabilization);
    w.key("effects");
    effects::write_json(w, s.effects);
    w.end_object();
}

// Where the bytes go: the file a link at the settings path points to, so
// the link stays; the path itself when it does not resolve.
std::filesystem::path save_target(const std::filesystem::path& path) {
    std::error_code ec;
    auto resolved = std::filesystem::canonical(path, ec);
    return ec ? path : resolved;
}

}  // namespace

std::string format_settings(const Settings& s) {
    json::Writer w(json::Writer::Style::pretty, 4096);
    w.begin_object();
    w.key("width").unsigned_number(s.width);
    w.key("height").unsigned_number(s.height);
    w.key("fps").unsigned_number(s.fps);
    w.key("hw_decode").boolean(s.hw_decode);
    w.key("device");
    text_value(w, s.device);
    w.key("auto_connect").boolean(s.auto_connect);
    w.key("last_phone");
    optional_text(w, s.last_phone);
    w.key("close_to_tray").boolean(s.close_to_tray);
    w.key("onboarded").boolean(s.onboarded);
    w.key("effects");
    effects::write_json(w, s.effects);
    w.key("captures_dir");
    optional_text(w, s.captures_dir);
    w.key("capture_format").string(capture_format_text(s.capture_format));
    w.key("scenes").begin_array();
    for (const auto& slot : s.scenes) {
        if (slot) {
            write_scene(w, *slot);
        } else {
            w.null();
        }
    }
    w.end_array();
    w.key("mic_auto").boolean(s.mic_auto);
    w.key("mic_gain_db").float_number(s.mic_gain_db);
    w.end_object();
    return w.take();
}

Status save_settings(const Settings& settings) {
    const auto log = log::get("vantorel_receiver::engine");
    const auto path = settings_path();
    if (!path) {
        Error error("could not save settings: no configuration folder (neither XDG_CONFIG_HOME nor HOME is set)");
        log->warn("{}", error.message());
        return error;
    }
    // A failure here shows as a failure to create the temporary file.
    std::error_code ignored;
    std::filesystem::create_directories(path->parent_path(), ignored);

    const std::string bytes = format_settings(settings);
    const auto target = save_target(*path);
    auto temp = target;
    temp += "." + std::to_string(::getpid()) + "." + std::to_string(g_save_counter.fetch_add(1)) + ".tmp";

    if (auto written = settings_file::replace(target, bytes, temp); !written) {
        auto error = std::move(written).error().context("could not save settings");
        log->warn("{}", text::escape_control(error.message()));
        return error;
    }
    return {};
}

}  // namespace vantorel
