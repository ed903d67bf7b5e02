// The session receive loop: reads the phone's frames until the session ends
// and does what each one asks.
#pragma once

#include "core/result.hpp"
#include "platform/net/socket.hpp"
#include "receiver/phone/session.hpp"

#include <chrono>
#include <memory>

namespace vantorel {

struct Recorder;
struct VideoOutput;
// A virtual microphone that could take the phone's sound. This platform has
// none, so no object of it is ever made.
struct VirtualMicrophone;

// What a caller hands to session::run besides the socket, the session and
// the output.
struct SessionContext {
    std::shared_ptr<Recorder> recorder;            // none: nothing is recorded
    std::shared_ptr<VirtualMicrophone> microphone;  // always none here
    bool hw_decode = false;
    bool mic_auto = true;  // ask for the phone's microphone when one can take it
};

namespace session {

// Runs the session on the calling thread until it ends, and gives the error
// that ended it ("phone disconnected", "phone stopped responding", ...). The
// reading socket is owned from here on and closed before it returns, as is
// the decoder.
Error run(net::Socket reader, const std::shared_ptr<Session>& session, std::shared_ptr<VideoOutput> output,
          const SessionContext& context);

}  // namespace session
}  // namespace vantorel
