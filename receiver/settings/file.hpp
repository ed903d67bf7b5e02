// The settings module's safe save: replacing a file by writing a temporary
// file beside it and moving it over the target.
#pragma once

#include "core/result.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace vantorel::settings_file {

// Creates temp (it must not exist yet; mode 0600), writes the bytes, flushes
// them to disk and renames temp onto target; then flushes the folder. On a
// failure after temp was created, temp is removed and target is untouched.
Status replace(const std::filesystem::path& target, std::string_view bytes, const std::filesystem::path& temp);

}  // namespace vantorel::settings_file
