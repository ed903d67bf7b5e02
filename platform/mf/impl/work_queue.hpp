// The layer's work thread, on which asynchronous callbacks run one after the
// other. Internal to the platform layers.
#pragma once

#include <functional>

namespace vantorel::mf::impl {

// Runs `work` on the work thread; false when it could not be queued.
bool post_work(std::function<void()> work) noexcept;

}  // namespace vantorel::mf::impl
