// Runs a test again in a fresh process of the test program with a private
// HOME, private XDG folders and a private session bus. GLib keeps the user
// folders and the bus of its first use for the life of a process, so tests
// of the trash, the default applications and the file manager start anew.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vantorel::testing {

// Outside the sandbox: runs the current test (and only it) in one, reports
// its outcome through gtest and gives true (the caller returns). Inside:
// false, the test goes on.
bool ran_in_sandbox();

// Inside the sandbox: its folder, holding "home", "data" (XDG_DATA_HOME,
// with "applications"), "config" and "cache".
std::filesystem::path sandbox();

// Inside the sandbox: makes a recording program the default for text files,
// pictures, videos and folders; it appends every argument it gets to the
// file it gives, one a line.
std::filesystem::path install_launch_recorder();

// The lines of that file once there are at least `count` (or what there is
// after 30 s).
std::vector<std::string> wait_launched(const std::filesystem::path& file, size_t count);

// A local path from a file URI, or the text itself when it is a path.
std::string as_path(const std::string& uri_or_path);

}  // namespace vantorel::testing
