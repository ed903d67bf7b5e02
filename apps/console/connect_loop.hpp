// The console program's connect loop: one phone at a time, for ever.
#pragma once

#include "apps/console/args.hpp"
#include "core/result.hpp"

#include <memory>

namespace vantorel {

class CurrentSession;
struct SessionContext;
struct VideoOutput;

// Finds the phone (--host, or the first one found whose name contains
// --phone), connects, runs the session, cleans up, waits 2 s, and starts
// over. Returns only with a fatal error: a --host that is no address, or a
// failed scan.
Error connect_loop(const Args& args, const std::shared_ptr<VideoOutput>& output,
                   const std::shared_ptr<CurrentSession>& slot, const SessionContext& context);

}  // namespace vantorel
