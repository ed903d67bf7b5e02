// The snapshot of the engine that the window takes every frame and the tray
// every second.
#include "receiver/engine/engine.hpp"

namespace vantorel::engine {

EngineStatus status(const Engine& engine) {
    EngineStatus out = engine.state->with([](EngineState& s) {
        EngineStatus copy;
        copy.settings = s.settings;
        copy.target = s.target;
        copy.phones = s.phones;
        copy.connecting = s.connecting;
        copy.error = s.error;
        copy.camera = s.camera;
        return copy;
    });
    if (const auto* why = std::get_if<std::string>(&engine.microphone)) out.mic_error = *why;
    // The state's lock is released before the slot's is taken.
    if (const auto session = engine.session->get()) {
        out.session = session->with_stored([&](SessionState& s) {
            SessionInfo info;
            info.hello = s.hello;
            info.capabilities = s.capabilities;
            info.state = s.state;
            info.stream_format = s.stream_format;
            info.audio_format = s.audio_format;
            info.rtt_ms = s.rtt_ms;
            info.address = session->address;
            info.serial = session->serial;
            info.frames_decoded = session->frames_decoded.load();
            info.frames_skipped = session->frames_skipped.load();
            info.video_bytes = session->video_bytes.load();
            info.audio_packets = session->audio_packets.load();
            return info;
        });
    }
    return out;
}

}  // namespace vantorel::engine
