// The registry's file tree: keys are folders, values are "="-prefixed files.
// Internal to the platform layers.
#pragma once

#include "platform/com/hresult.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::registry::impl {

// Splits "A\B\C" into its key names; nothing for an empty name in the path.
std::optional<std::vector<std::string>> split_key_path(std::string_view path);

// Finds (or with create, makes) the key below root; the folder in *out.
LSTATUS open_key(const std::filesystem::path& root, const std::vector<std::string>& names, bool create,
                 std::filesystem::path* out);

LSTATUS write_value(const std::filesystem::path& key, std::string_view name, std::string_view text);
LSTATUS read_value(const std::filesystem::path& key, std::string_view name, std::string* text);
LSTATUS delete_value(const std::filesystem::path& key, std::string_view name);

// The Win32 error for a failed file operation.
LSTATUS error_from_errno(int err, LSTATUS fallback);

}  // namespace vantorel::registry::impl
