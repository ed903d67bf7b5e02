// One phone session's life, the same for the engine's worker and the console
// program: the session goes into the current-session slot (where commands
// find it), the heartbeat starts, the receive loop runs on the calling
// thread, and on the way out the session is marked ended, the recording
// ends, the session is shut down, the slot is cleared and the heartbeat
// joined.
#pragma once

#include "core/result.hpp"
#include "receiver/phone/session.hpp"
#include "receiver/session_loop/loop.hpp"

#include <functional>
#include <memory>

namespace vantorel::engine {

// Runs the connected session until it ends and gives why it ended.
// `outdated` is asked once the session is in the slot: a stop, or a change
// of what to connect to, made before then could not reach the session, so
// it is shut down at once.
Error run_session(session::Connection connection, CurrentSession& slot, std::shared_ptr<VideoOutput> output,
                  const SessionContext& context, const std::function<bool()>& outdated = {});

}  // namespace vantorel::engine
