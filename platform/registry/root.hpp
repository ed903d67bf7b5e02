// Where the machine-wide state of our platform layers lives: the folder named
// by VANTOREL_PLATFORM_ROOT, else /var/lib/vantorel (writable by root only,
// as the machine-wide registry needs an administrator on Windows).
#pragma once

#include <filesystem>

namespace vantorel::registry {

std::filesystem::path platform_root();
// The registry's folder: <platform root>/registry.
std::filesystem::path store_root();

}  // namespace vantorel::registry
