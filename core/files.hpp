// Reading a whole file, for the small files the program reads at once (the
// settings file, the host name).
#pragma once

#include "core/result.hpp"

#include <filesystem>
#include <string>

namespace vantorel::files {

// The whole file ("opening <path>" or "reading <path>" with the system's
// reason). A missing file gives an error of kind not_found.
Result<std::string> read_all(const std::filesystem::path& path);

}  // namespace vantorel::files
