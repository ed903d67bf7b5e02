// Feeds arbitrary bytes through the frame reader and every record reader.
#include "core/json/value.hpp"
#include "receiver/phone/messages.hpp"
#include "receiver/phone/wire.hpp"

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

void read_all_records(std::string_view text) {
    using namespace vantorel::messages;
    (void)read_hello(text);
    (void)read_capabilities(text);
    (void)read_state(text);
    (void)read_stream_format(text);
    (void)read_audio_format(text);
    (void)read_error_msg(text);
    if (auto value = vantorel::json::parse(text)) {
        // What reads must write and read back the same.
        const std::string again = vantorel::json::to_compact(*value);
        if (!vantorel::json::parse(again)) __builtin_trap();
    }
}

void read_frames(const uint8_t* data, size_t size) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
    vantorel::net::Socket writer(fds[1]);
    // The input is small (libFuzzer's max_len), so it fits the socket buffer.
    if (!writer.send_all({data, size})) return;
    writer.close();
    vantorel::session::FrameReader reader{vantorel::net::Socket(fds[0])};
    for (;;) {
        auto frame = vantorel::session::read_frame(reader);
        if (!frame) break;
        read_all_records(vantorel::messages::as_text(frame->payload));
        (void)vantorel::session::parse_video(frame->payload);
        (void)vantorel::session::parse_audio(frame->payload);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    read_all_records({reinterpret_cast<const char*>(data), size});
    read_frames(data, size);
    return 0;
}
