// The running program's own file.
#pragma once

#include "core/result.hpp"

#include <filesystem>

namespace vantorel::paths {

// The path of the running program's file, from /proc/self/exe. A program
// file replaced or removed while running (an update) reads as
// "<path> (deleted)"; the suffix is taken off, so the folder beside it is
// still the program's folder.
Result<std::filesystem::path> program_file();

}  // namespace vantorel::paths
