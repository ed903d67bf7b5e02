/*
 * Turns SIGTERM, SIGINT and SIGHUP into ordinary calls of on_stop on a separate thread. on_signal
 * writes the signal's number as one byte into a non-blocking pipe, and run() polls the reading end
 * and hands the bytes on. The handler finds the pipe through g_write_fd, which also marks that a
 * StopSignals is held. start() sets up the pipe, g_write_fd and the thread before the handlers,
 * and the destructor puts the handlers back before it takes the rest away.
 */
#include "platform/signals/stop_signals.hpp"

#include "core/log.hpp"
#include "core/thread.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <exception>

namespace vantorel::signals {
namespace {

const log::ModuleLogger logger{"vantorel_platform::signals"};

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe's writing end as the handler sees it; -1 while none is held.
std::atomic<int> g_write_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch a lock-free atomic");

extern "C" void on_signal(int signal) {
    // write() may change errno, and the interrupted code may be just about to read it.
    const int saved = errno;
    const int fd = g_write_fd.load();
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(signal);
        // Non-blocking: with the pipe full, enough signals wait there already.
        (void)!::write(fd, &byte, 1);
    }
    errno = saved;
}

// When one sigaction fails, the signals set before it keep the new handler; start() leaves it to
// the destructor to put them back.
Status set_handlers(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // Other threads' calls go on after the handler rather than failing.
    action.sa_flags = SA_RESTART;
    for (int signal : kStopSignals) {
        if (::sigaction(signal, &action, nullptr) != 0) {
            return Error::from_last_errno().context("setting the handler for " + name(signal));
        }
    }
    return {};
}

}  // namespace

std::string name(int signal) {
    switch (signal) {
        case SIGTERM: return "SIGTERM";
        case SIGINT: return "SIGINT";
        case SIGHUP: return "SIGHUP";
        default: return "signal " + std::to_string(signal);
    }
}

StopSignals::StopSignals(Token, UniqueFd read_end, UniqueFd write_end, UniqueFd wake, std::function<void(int)> on_stop)
    : read_end_(std::move(read_end)),
      write_end_(std::move(write_end)),
      wake_(std::move(wake)),
      on_stop_(std::move(on_stop)) {}

Result<std::unique_ptr<StopSignals>> StopSignals::start(std::function<void(int signal)> on_stop) {
    const std::string where = "catching the stop signals";
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return Error::from_last_errno().context(where);
    UniqueFd read_end(ends[0]), write_end(ends[1]);
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC));
    if (!wake.valid()) return Error::from_last_errno().context(where);

    int expected = -1;
    // Only a change from -1 succeeds, so a second start leaves the holder's descriptor in place.
    if (!g_write_fd.compare_exchange_strong(expected, write_end.get())) {
        return Error("the stop signals are caught already").context(where);
    }
    auto stop = std::make_unique<StopSignals>(Token{}, std::move(read_end), std::move(write_end), std::move(wake),
                                              std::move(on_stop));
    stop->thread_ = threads::start([self = stop.get()] { self->run(); });
    // Last, so that a signal finds the pipe and its reader ready. On failure `stop` is destroyed
    // on return, which restores the default handlers and sets g_write_fd back to -1.
    if (auto st = set_handlers(on_signal); !st) return std::move(st).error().context(where);
    return stop;
}

StopSignals::~StopSignals() {
    (void)set_handlers(SIG_DFL);
    g_write_fd.store(-1);
    const uint64_t one = 1;
    if (::write(wake_.get(), &one, sizeof one) < 0) {
        // Only a full counter fails here, and then the thread is woken anyway.
    }
    // The join waits for an on_stop_ call in progress, so on_stop itself must not destroy this
    // object.
    if (thread_.joinable()) thread_.join();
}

void StopSignals::run() noexcept {
    try {
        for (;;) {
            pollfd fds[2] = {{read_end_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                logger()->warn("stop signals no longer heard: {}", Error::from_last_errno().message());
                return;
            }
            // Looked at first, so bytes still in the pipe are dropped once the destructor has
            // asked for the end.
            if (fds[1].revents != 0) return;
            if (fds[0].revents == 0) continue;
            unsigned char signals[16];
            const ssize_t n = ::read(read_end_.get(), signals, sizeof signals);
            for (ssize_t i = 0; i < n; ++i) on_stop_(signals[i]);
        }
    } catch (const std::exception& e) {
        logger()->error("stop signals no longer heard: {}", e.what());
    } catch (...) {
        logger()->error("stop signals no longer heard");
    }
}

}  // namespace vantorel::signals
