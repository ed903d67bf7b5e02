// A program run by a test: its standard input is ours to write, its standard
// output is collected line by line and its standard error as text, both on
// background threads so it never blocks on a full pipe. Killed when this
// goes, if still running.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vantorel::testing {

class Process {
public:
    // Starts argv[0] with the given extra environment variables.
    explicit Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    void write(const std::string& text);
    void close_input();
    // Asks it to end, as a service manager would (SIGTERM).
    void terminate();
    // Ends it at once (SIGKILL), as a crash would.
    void kill();
    // Sends it any signal, as a terminal or a desktop would.
    void signal(int number);

    // All output lines so far.
    std::vector<std::string> lines();
    // Waits until `count` lines are out (then gives them all) or the time is up.
    std::vector<std::string> wait_lines(size_t count, std::chrono::milliseconds limit);
    std::string error_text();
    // Waits until standard error holds the text.
    bool wait_error(const std::string& text, std::chrono::milliseconds limit);
    // The exit code (128 + signal when killed), or nothing within the limit.
    // Once it has ended, all it wrote is in lines() and error_text().
    std::optional<int> wait_exit(std::chrono::milliseconds limit);

private:
    void read_pipe(int fd, bool is_output);

    int pid_ = -1;
    int in_ = -1;
    std::thread out_reader_;
    std::thread err_reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::string partial_;
    std::string errors_;
    int pipes_closed_ = 0;  // readers that reached the end of their pipe
    std::optional<int> exit_code_;
};

}  // namespace vantorel::testing
