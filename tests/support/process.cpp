/*
 * Starts a child program on three pipes and gives a test time-limited views of what it prints and
 * how it ends. Two reader threads fill lines_, partial_ and errors_ under mutex_ and wake
 * changed_, on which the waiting methods sleep. The child is reaped in wait_exit, which stores the
 * result in exit_code_; the signal methods and the destructor rely on that value. exit_code_, in_
 * and pid_ are used without the lock, so they belong to the one thread that drives the object.
 */
#include "tests/support/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace vantorel::testing {

Process::Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    int in[2], out[2], err[2];
    // O_CLOEXEC keeps these six descriptors out of the child, while the copies dup2 makes at 0, 1
    // and 2 stay open. If the child inherited in[1], it would hold its own input open and
    // close_input() would not bring it end of file.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        // A name given in env replaces the inherited entry: with LANG=C in environ and LANG=de in
        // env, the child gets LANG=de once.
        if (eq != std::string::npos && env.count(entry.substr(0, eq))) continue;
        environment.push_back(entry);
    }
    for (const auto& [name, value] : env) environment.push_back(name + "=" + value);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    const int rc = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
    // The child's pipe ends are closed next whether or not the start worked: a write end kept here
    // would stop the readers from reaching end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        throw std::runtime_error("cannot start " + argv[0]);
    }
    in_ = in[1];
    out_reader_ = std::thread([this, fd = out[0]] { read_pipe(fd, true); });
    err_reader_ = std::thread([this, fd = err[0]] { read_pipe(fd, false); });
}

Process::~Process() {
    close_input();
    // A limit of 0 still polls once, which reaps a child that has already ended and skips the
    // kill.
    if (!wait_exit(std::chrono::milliseconds(0))) {
        ::kill(pid_, SIGKILL);
        wait_exit(std::chrono::seconds(10));
    }
    if (out_reader_.joinable()) out_reader_.join();
    if (err_reader_.joinable()) err_reader_.join();
}

void Process::read_pipe(int fd, bool is_output) {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard lock(mutex_);
        if (is_output) {
            partial_.append(buf, static_cast<size_t>(n));
            // One read may hold several lines or part of one: a read of ab, newline, cd stores ab
            // and leaves cd in partial_ until its newline arrives.
            for (auto nl = partial_.find('\n'); nl != std::string::npos; nl = partial_.find('\n')) {
                lines_.push_back(partial_.substr(0, nl));
                partial_.erase(0, nl + 1);
            }
        } else {
            errors_.append(buf, static_cast<size_t>(n));
        }
        changed_.notify_all();
    }
    ::close(fd);
    std::lock_guard lock(mutex_);
    ++pipes_closed_;
    changed_.notify_all();
}

void Process::write(const std::string& text) {
    if (in_ >= 0 && ::write(in_, text.data(), text.size()) < 0) throw std::runtime_error("write to the program");
}

void Process::terminate() {
    // After the reap the system may give the pid to another process, so a stored exit code blocks
    // the signal.
    if (!exit_code_) ::kill(pid_, SIGTERM);
}

void Process::kill() {
    if (!exit_code_) ::kill(pid_, SIGKILL);
}

void Process::signal(int number) {
    if (!exit_code_) ::kill(pid_, number);
}

void Process::close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
}

std::vector<std::string> Process::lines() {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<std::string> Process::wait_lines(size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return lines_.size() >= count; });
    return lines_;
}

std::string Process::error_text() {
    std::lock_guard lock(mutex_);
    return errors_;
}

bool Process::wait_error(const std::string& text, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return errors_.find(text) != std::string::npos; });
}

std::optional<int> Process::wait_exit(std::chrono::milliseconds limit) {
    if (exit_code_) return exit_code_;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // An exit with 3 gives 3; an end by SIGKILL, signal 9, gives 137.
            exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            // What it wrote just before it ended may still be in the pipes:
            // give the readers the time to take it (a helper the program
            // started could hold the pipes open, hence the bound).
            std::unique_lock lock(mutex_);
            changed_.wait_for(lock, std::chrono::seconds(5), [&] { return pipes_closed_ == 2; });
            return exit_code_;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace vantorel::testing
