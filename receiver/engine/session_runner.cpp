#include "receiver/engine/session_runner.hpp"

#include "core/thread.hpp"
#include "receiver/capture/recorder.hpp"

#include <utility>

namespace vantorel::engine {

Error run_session(session::Connection connection, CurrentSession& slot, std::shared_ptr<VideoOutput> output,
                  const SessionContext& context, const std::function<bool()>& outdated) {
    const std::shared_ptr<Session> session = std::move(connection.session);
    slot.put(session);
    if (outdated && outdated()) (void)session->shutdown();
    std::thread heartbeat = threads::start(session::heartbeat_loop, session);

    Error ended = session::run(std::move(connection.reader), session, std::move(output), context);

    // A recording of this phone ends with its session. Marked ended first: a
    // recording started after this stop sees that and stops itself.
    session->mark_ended();
    if (context.recorder) capture::stop(*context.recorder, "the phone disconnected");
    (void)session->shutdown();
    slot.clear();
    heartbeat.join();
    return ended;
}

}  // namespace vantorel::engine
