#include "receiver/session_loop/loop.hpp"

#include "core/log.hpp"
#include "core/text.hpp"
#include "receiver/capture/recorder.hpp"
#include "receiver/media/decoder.hpp"
#include "receiver/phone/wire.hpp"

namespace vantorel::session {
namespace {

const log::ModuleLogger logger{"vantorel_receiver::session"};

// Phone text in a log line: control characters made visible.
std::string peer(std::string_view text) { return text::escape_control(text); }

// What ends a session when reading a frame fails.
Error ending_for_read_error(Error error) {
    switch (error.kind()) {
        case ErrorKind::unexpected_eof: return Error("phone disconnected");
        case ErrorKind::would_block:
        case ErrorKind::timed_out: return Error("phone stopped responding");
        default: return error;
    }
}

bool usable_audio(const AudioFormat& f) { return f.codec == "pcm_s16le" && f.sample_rate == 48000 && f.channels == 1; }

class Loop {
public:
    Loop(const std::shared_ptr<Session>& session, std::shared_ptr<VideoOutput> output, const SessionContext& context)
        : session_(*session), output_(std::move(output)), context_(context) {}

    // Handles one frame; an error ends the session.
    Status handle(Frame& frame) {
        const std::string_view text = messages::as_text(frame.payload);
        switch (static_cast<MessageType>(frame.type)) {
            case MessageType::hello: return on_hello(text);
            case MessageType::capabilities: return on_capabilities(text);
            case MessageType::state: return on_state(text);
            case MessageType::stream_format: return on_stream_format(text);
            case MessageType::video: return on_video(frame.payload);
            case MessageType::audio_format: return on_audio_format(text);
            case MessageType::audio: on_audio(frame.payload); return {};
            case MessageType::ping: return session_.write_frame(MessageType::pong, frame.payload);
            case MessageType::pong: handle_pong(session_, frame.payload); return {};
            case MessageType::error: return on_error(text);
            default: return {};  // other types, and the receiver's own 3 and 18, are skipped
        }
    }

    // Released before the reading socket closes.
    void release_decoder() { decoder_.reset(); }

private:
    Status on_hello(std::string_view text) {
        auto hello = messages::read_hello(text);
        if (!hello) return std::move(hello).error();
        if (hello->protocol != kProtocolVersion) {
            json::Value::Object error;
            error.emplace("code", json::Value("version"));
            error.emplace("message", json::Value("unsupported protocol version"));
            // The session ends either way; a failed send changes nothing.
            (void)session_.write_json(MessageType::error, json::Value(std::move(error)));
            return Error("phone speaks protocol v" + std::to_string(hello->protocol) + ", we speak v" +
                         std::to_string(kProtocolVersion));
        }
        logger()->info("connected to {} ({} {})", peer(hello->name), peer(hello->app), peer(hello->app_version));
        session_.with_stored([&](SessionState& s) { s.hello = std::move(*hello); });
        return {};
    }

    Status on_capabilities(std::string_view text) {
        auto caps = messages::read_capabilities(text);
        if (!caps) return std::move(caps).error();
        std::string names;
        for (const auto& camera : caps->cameras) names += (names.empty() ? "" : ", ") + peer(camera.name);
        logger()->info("cameras: {}  (type `lens` to switch)", names);
        if (caps->audio && context_.microphone && context_.mic_auto && !microphone_asked_) {
            Configure configure;
            configure.audio = true;
            if (auto st = send_configure(session_, configure); !st) return st;
            microphone_asked_ = true;
        }
        session_.with_stored([&](SessionState& s) { s.capabilities = std::move(*caps); });
        return {};
    }

    Status on_state(std::string_view text) {
        auto state = messages::read_state(text);
        if (!state) return std::move(state).error();
        if (state->thermal == "serious" || state->thermal == "critical") {
            logger()->warn("phone is {} hot; consider lowering resolution or fps", state->thermal);
        }
        if (logger()->should_log(spdlog::level::debug)) {
            logger()->debug("state: {}", messages::debug_text(*state));
        }
        session_.with_stored([&](SessionState& s) { s.state = std::move(*state); });
        return {};
    }

    Status on_stream_format(std::string_view text) {
        auto format = messages::read_stream_format(text);
        if (!format) return std::move(format).error();
        if (context_.recorder && capture::format_changed(*context_.recorder, *format)) {
            capture::stop(*context_.recorder, "the video format changed");
        }
        decoder_.reset();
        auto decoder = video::build_decoder(*format, output_, context_.hw_decode);
        if (!decoder) return std::move(decoder).error();
        decoder_ = std::move(*decoder);
        session_.with_stored([&](SessionState& s) { s.stream_format = std::move(*format); });
        format_seen_ = true;
        waiting_for_keyframe_ = true;
        return {};
    }

    Status on_video(std::span<const uint8_t> payload) {
        const auto packet = parse_video(payload);
        if (!packet) return {};
        session_.video_bytes.fetch_add(packet->data.size());
        // The recording sees every frame first; it starts at its own keyframe.
        if (context_.recorder) capture::push_video(*context_.recorder, packet->pts_us, packet->keyframe, packet->data);
        // Before the first StreamFormat nothing can decode; after it, a frame
        // without a decoder (a failed rebuild) is lost and counted as such.
        if (!decoder_) {
            if (format_seen_) session_.frames_skipped.fetch_add(1);
            return {};
        }
        if (waiting_for_keyframe_ && !packet->keyframe) {
            session_.frames_skipped.fetch_add(1);
            return {};
        }
        auto pushed = decoder_->push(packet->data, packet->pts_us, packet->keyframe);
        if (!pushed) {
            session_.frames_decoded.fetch_add(1);
            return resync(std::move(pushed).error());
        }
        waiting_for_keyframe_ = false;
        // Decoding fell behind: the decoder drops input up to the next
        // keyframe, which is asked for. Frames it threw away from its backlog
        // stay counted as handed to it: the counters only grow, and the
        // window takes a lower count for the start of another session.
        if (pushed->dropped) {
            session_.frames_skipped.fetch_add(1);
        } else {
            session_.frames_decoded.fetch_add(1);
        }
        if (pushed->keyframe_wanted) return request_keyframe(session_);
        return {};
    }

    // After a decode error: a fresh decoder for the same format, a keyframe
    // request, and frames wait for that keyframe.
    Status resync(const Error& error) {
        logger()->warn("decode error: {}; resyncing", text::escape_control(error.message()));
        const auto format = session_.with_stored([](SessionState& s) { return s.stream_format; });
        std::optional<Decoder> fresh;
        if (format) {
            if (auto built = video::build_decoder(*format, output_, context_.hw_decode)) fresh = std::move(*built);
        }
        decoder_ = std::move(fresh);  // the old one is released after the new one was built
        if (auto st = request_keyframe(session_); !st) return st;
        waiting_for_keyframe_ = true;
        return {};
    }

    Status on_audio_format(std::string_view text) {
        auto format = messages::read_audio_format(text);
        if (!format) return std::move(format).error();
        if (!usable_audio(*format)) {
            logger()->warn("phone sends audio as {}, which this version can't play", messages::debug_text(*format));
        }
        session_.with_stored([&](SessionState& s) { s.audio_format = std::move(*format); });
        return {};
    }

    void on_audio(std::span<const uint8_t> payload) {
        const auto packet = parse_audio(payload);
        if (!packet) return;
        session_.audio_packets.fetch_add(1);
        const bool usable = session_.with_stored([](SessionState& s) { return s.audio_format && usable_audio(*s.audio_format); });
        if (!usable || !context_.recorder) return;
        capture::push_audio_packet(*context_.recorder, packet->pts_us, packet->samples);
    }

    Status on_error(std::string_view text) {
        auto error = messages::read_error_msg(text);
        if (!error) return std::move(error).error();
        return Error("phone error (" + peer(error->code) + "): " + peer(error->message));
    }

    Session& session_;
    std::shared_ptr<VideoOutput> output_;
    const SessionContext& context_;
    std::optional<Decoder> decoder_;
    bool waiting_for_keyframe_ = true;
    bool format_seen_ = false;
    bool microphone_asked_ = false;
};

}  // namespace

Error run(net::Socket reader_socket, const std::shared_ptr<Session>& session, std::shared_ptr<VideoOutput> output,
          const SessionContext& context) {
    FrameReader reader(std::move(reader_socket));
    Loop loop(session, std::move(output), context);
    // When the receiver ended the session itself (a send timed out), that is
    // the reason, not the end of stream or write error it caused.
    const auto ending = [&](Error error) {
        loop.release_decoder();
        if (auto own = session->ending()) return std::move(*own);
        return error;
    };
    for (;;) {
        auto frame = read_frame(reader);
        if (!frame) return ending(ending_for_read_error(std::move(frame).error()));
        if (auto st = loop.handle(*frame); !st) return ending(std::move(st).error());
    }
}

}  // namespace vantorel::session
