// The bring-forward request between instances of the windowed program. The
// instance that holds the lock listens on a Unix stream socket in the user's
// private runtime folder; a second instance connects, writes "show\n" and
// ends. Only connections from the same user are heard.
#pragma once

#include "core/result.hpp"
#include "core/unique_fd.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

namespace vantorel::instance {

// "vantorel-app.sock" in the private runtime folder (made when missing).
Result<std::filesystem::path> socket_path();

// Listens on `socket_path` and calls `bring_forward` on its own thread for
// every "show" request from a process of this user. The caller must hold
// the instance lock: a socket file left by an instance that was killed is
// removed first, and only the lock holder may do that.
class Listener {
public:
    static Result<std::unique_ptr<Listener>> start(const std::filesystem::path& socket_path,
                                                   std::function<void()> bring_forward);
    // Stops listening, waits for the thread and removes the socket file.
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Only start() makes one.
    class Token {
        friend class Listener;
        Token() = default;
    };
    Listener(Token, UniqueFd fd, UniqueFd wake, std::filesystem::path path, std::function<void()> bring_forward);

private:
    void run() noexcept;
    void serve(int connection);

    UniqueFd fd_;
    UniqueFd wake_;  // an eventfd that ends the accept loop
    std::filesystem::path path_;
    std::function<void()> bring_forward_;
    std::thread thread_;
};

// Asks the instance listening on `socket_path` to bring its window forward.
// Gives up after about `limit` in all (a hung first instance must not keep
// the second one running); the caller may ignore the outcome.
Status ask_forward(const std::filesystem::path& socket_path,
                   std::chrono::milliseconds limit = std::chrono::milliseconds(1000));

}  // namespace vantorel::instance
