/*
 * Turns typed lines into questions about, or changes to, the current phone session. run feeds
 * standard input to run_lines, which hands each line to handle_line; that splits it into words and
 * takes the session from the shared slot. Listing commands print from the stored session state,
 * while setting commands go through configure_for, which parses the argument into a Configure that
 * is then posted to the session. A quit command travels back as false through handle_line and
 * run_lines to run, which then calls quit.
 */
#include "apps/console/console.hpp"

#include "apps/console/parsers.hpp"
#include "core/text.hpp"
#include "receiver/phone/session.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace vantorel::console {

const std::string_view HELP =
    "commands:\n"
    "  status                 connection, stream and phone info\n"
    "  lens [n|name]          list lenses, or switch (e.g. `lens 2`, `lens tele`)\n"
    "  res [WxH|4k|1080p|720p] list resolutions for this lens, or switch\n"
    "  fps <n>                frame rate (e.g. `fps 60`)\n"
    "  codec <h264|hevc>      video codec\n"
    "  bitrate <mbps>         encoder bitrate (e.g. `bitrate 20`)\n"
    "  zoom <x>               zoom factor (e.g. `zoom 2`)\n"
    "  torch|mirror|stab <on|off>\n"
    "  mic <on|off>           the phone's microphone\n"
    "  key                    request a keyframe\n"
    "  quit";

namespace {

constexpr std::string_view kUnknown = "unknown command or missing argument; type `help`";

// Peer text on the terminal: control characters made visible.
std::string safe(std::string_view peer) { return text::escape_control(peer); }

// "{:.1}" / "{:.0}": fixed decimals, halves to even as printf rounds them.
std::string fixed(double value, int decimals) { return fmt::format("{:.{}f}", value, decimals); }

// Prints only the parts that have arrived: hello, state, audio capability and round-trip time are
// each tested first, so a fresh session gives a shorter report. Names and other text from the
// phone go through safe before they reach the terminal.
void print_status(Session& session, std::ostream& out) {
    session.with_stored([&](const SessionState& s) {
        if (s.hello) {
            out << "phone:   " << safe(s.hello->name) << " (" << safe(s.hello->app) << " " << safe(s.hello->app_version)
                << ")\n";
        }
        if (s.state) {
            const State& st = *s.state;
            // Starts as the camera id, so an id that is not in the capabilities is still shown,
            // only without its readable name.
            std::string lens = st.camera;
            for (const auto& camera : s.capabilities.cameras) {
                if (camera.id == st.camera) {
                    lens = camera.name;
                    break;
                }
            }
            // The bitrate is held in bits per second: 12500000 prints as "12.5 Mbps".
            out << "camera:  " << safe(lens) << "  " << st.width << "x" << st.height << " @ " << st.fps << " fps  "
                << safe(st.codec) << "  " << fixed(static_cast<double>(st.bitrate) / 1e6, 1) << " Mbps  zoom "
                << fixed(st.zoom, 1) << "x\n";
            // The battery level is a fraction, so 0.8 prints as "80%"; a phone that has not
            // reported one gets "?".
            const std::string battery = st.battery ? fixed(*st.battery * 100.0, 0) + "%" : "?";
            out << "device:  thermal " << safe(st.thermal) << "  battery " << battery
                << (st.charging ? " (charging)" : "") << "\n";
        }
        if (s.capabilities.audio) {
            std::string mic = "off";
            // The denied permission is mentioned only when audio is not on, to explain why.
            if (s.state && s.state->audio) mic = "on";
            else if (s.state && s.state->mic_permission == "denied") mic = "off (permission denied on the phone)";
            out << "mic:     " << mic << "  " << session.audio_packets.load() << " chunks received\n";
        }
        if (s.rtt_ms) out << "network: " << fixed(*s.rtt_ms, 1) << " ms round trip\n";
        out << "frames:  " << session.frames_decoded.load() << " received, " << session.frames_skipped.load()
            << " skipped waiting for keyframe\n";
    });
}

// The printed numbers start at 1 and follow the order of the capabilities list. pick_lens counts
// the same way, so a number read here can be typed back; change both together.
void print_lenses(Session& session, std::ostream& out) {
    session.with_stored([&](const SessionState& s) {
        size_t n = 0;
        for (const auto& camera : s.capabilities.cameras) {
            ++n;
            const bool current = s.state && s.state->camera == camera.id;
            out << fmt::format("{} {}  {:12} {} ({})\n", current ? "*" : " ", n, safe(camera.name),
                               safe(camera.position), safe(camera.lens));
        }
    });
}

// The camera id to switch to, or the message why none.
Result<std::string> pick_lens(Session& session, std::string_view arg) {
    return session.with_stored([&](const SessionState& s) -> Result<std::string> {
        const auto& cameras = s.capabilities.cameras;
        // A number is tried first, so `lens 2` picks by position even if some lens has a 2 in its
        // name. Text that is not a plain number, such as `2x`, falls through to the name search.
        if (auto n = console_text::parse_u64(arg)) {
            // Zero has to be refused before the subtraction below, which would otherwise wrap
            // round to a huge index. With three lenses, 1 to 3 are accepted and become indexes 0
            // to 2.
            if (*n == 0 || *n > cameras.size()) return Error("no lens #" + std::to_string(*n));
            return cameras[*n - 1].id;
        }
        const std::string wanted = console_text::to_lower(arg);
        // The first camera whose name or lens text contains the wanted text wins, so a short word
        // that fits several lenses gives the one listed earliest.
        for (const auto& camera : cameras) {
            if (console_text::to_lower(camera.name).find(wanted) != std::string::npos ||
                console_text::to_lower(camera.lens).find(wanted) != std::string::npos) {
                return camera.id;
            }
        }
        return Error("no lens matching `" + safe(wanted) + "`");
    });
}

// Lists the formats of the current lens only, so it needs the phone's state to know which lens
// that is. It fails when no state has come yet or when the state names a camera the capabilities
// lack.
Status print_resolutions(Session& session, std::ostream& out) {
    return session.with_stored([&](const SessionState& s) -> Status {
        if (!s.state) return Error("no state from phone yet");
        for (const auto& camera : s.capabilities.cameras) {
            if (camera.id != s.state->camera) continue;
            for (const auto& format : camera.formats) {
                // The star compares width and height but not the frame rate, so it marks the
                // resolution in use whichever rate is running.
                const bool current = format.width == s.state->width && format.height == s.state->height;
                std::string rates;
                // The separator goes before each rate but the first: 30 and 60 give "30, 60".
                for (uint32_t fps : format.fps) rates += (rates.empty() ? "" : ", ") + std::to_string(fps);
                out << (current ? "*" : " ") << " " << format.width << "x" << format.height << "  fps: " << rates
                    << "\n";
            }
            return {};
        }
        return Error("current lens not in capabilities");
    });
}

// Fills a Configure from a command with an argument; nothing when the
// command is unknown. An argument that does not parse is an error.
std::optional<Result<Configure>> configure_for(Session& session, std::string_view command, std::string_view arg) {
    // One command fills one setting, or width and height together for `res`; the other fields are
    // left as a new Configure has them.
    Configure c;
    // The field passed in must be a member of c, because the lambda writes through the reference
    // and then returns a copy of c.
    auto on_off = [&](std::optional<bool>& field) -> Result<Configure> {
        auto value = parse_on_off(arg);
        if (!value) return std::move(value).error();
        field = *value;
        return c;
    };
    if (command == "lens") {
        auto id = pick_lens(session, arg);
        if (!id) return Result<Configure>(std::move(id).error());
        c.camera = std::move(*id);
        return Result<Configure>(c);
    }
    if (command == "res") {
        auto size = parse_size(arg);
        if (!size) return Result<Configure>(std::move(size).error());
        c.width = size->first;
        c.height = size->second;
        return Result<Configure>(c);
    }
    if (command == "fps") {
        auto fps = console_text::parse_u32(arg);
        if (!fps) return Result<Configure>(std::move(fps).error());
        c.fps = *fps;
        return Result<Configure>(c);
    }
    if (command == "codec") {
        // Another codec name counts as an unknown command, so the user sees the general hint and
        // not a parse error.
        if (arg != "h264" && arg != "hevc") return std::nullopt;
        c.codec = std::string(arg);
        return Result<Configure>(c);
    }
    if (command == "bitrate") {
        auto mbps = console_text::parse_f64(arg);
        if (!mbps) return Result<Configure>(std::move(mbps).error());
        // Typed in megabits, stored in bits: `bitrate 2.5` becomes 2500000. saturate_u64 makes the
        // conversion defined for negative, NaN and huge input, which parse_f64 lets through.
        c.bitrate = console_text::saturate_u64(*mbps * 1e6);
        return Result<Configure>(c);
    }
    if (command == "zoom") {
        auto zoom = console_text::parse_f64(arg);
        if (!zoom) return Result<Configure>(std::move(zoom).error());
        c.zoom = *zoom;
        return Result<Configure>(c);
    }
    if (command == "torch") return on_off(c.torch);
    if (command == "mirror") return on_off(c.mirror);
    if (command == "stab") return on_off(c.stabilization);
    if (command == "mic") return on_off(c.audio);
    return std::nullopt;
}

void print_error(const Error& error, std::ostream& out) { out << error.message() << "\n"; }

}  // namespace

bool handle_line(std::string_view line, CurrentSession& slot, std::ostream& out) {
    const auto words = console_text::split_words(line);
    // Blank lines, and lines that are not valid UTF-8, get no reply and do not stop the console.
    if (!words || words->empty()) return true;
    const std::string& command = (*words)[0];
    if (command == "help" || command == "?") {
        out << HELP << "\n";
        return true;
    }
    if (command == "quit" || command == "exit" || command == "q") return false;

    // Help and quit are handled above so that they work with no phone. The local shared pointer
    // keeps this session object alive until the command is done, even if the slot changes
    // meanwhile.
    const std::shared_ptr<Session> session = slot.get();
    if (!session) {
        out << "no phone connected\n";
        return true;
    }
    const bool has_arg = words->size() > 1;
    // Only the first word after the command is used, so `lens back tele` searches for "back". The
    // view points into words, which must outlive it.
    const std::string_view arg = has_arg ? std::string_view((*words)[1]) : std::string_view();

    if (command == "status") {
        print_status(*session, out);
    } else if (command == "key") {
        (void)session::post_keyframe_request(session);
    } else if (command == "lens" && !has_arg) {
        print_lenses(*session, out);
    } else if (command == "res" && !has_arg) {
        if (auto st = print_resolutions(*session, out); !st) print_error(st.error(), out);
    } else if (!has_arg) {
        out << kUnknown << "\n";
    } else if (auto configure = configure_for(*session, command, arg)) {
        if (!*configure) {
            print_error(configure->error(), out);
        } else if (!session::post_configure(session, std::move(**configure))) {
            out << "too many settings waiting for the phone; try again\n";
        }
    } else {
        out << kUnknown << "\n";
    }
    return true;
}

bool run_lines(std::istream& in, CurrentSession& slot, std::ostream& out) {
    std::string line;
    while (std::getline(in, line)) {
        // getline removes only the newline, so input with CRLF line ends would still carry the
        // carriage return.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Stops reading for good but gives true, as at the end of input, so the program goes on
        // without its console.
        if (!console_text::valid_utf8(line)) return true;
        const bool go_on = handle_line(line, slot, out);
        // Replies must appear at once even when the output is a pipe or a file and therefore
        // buffered.
        out.flush();
        if (!go_on) return false;
    }
    return true;
}

void run(std::shared_ptr<CurrentSession> slot) {
    if (run_lines(std::cin, *slot, std::cout)) return;
    quit();
}

// _exit flushes nothing by itself, so each layer is flushed by hand. The C++ stream and the
// loggers come first because they may pass their text on to the C streams, which are flushed last.
void quit() {
    std::cout.flush();
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
    // Not fflush(nullptr): that would wait for standard input, which the
    // console thread may hold in a read that never ends.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(0);
}

}  // namespace vantorel::console
