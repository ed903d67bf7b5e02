/*
 * Builds the storage paths from the environment afresh on each call, so a changed variable takes
 * effect at once; an empty one counts as unset.
 */
#include "platform/registry/root.hpp"

#include <cstdlib>

namespace vantorel::registry {

std::filesystem::path platform_root() {
    const char* env = std::getenv("VANTOREL_PLATFORM_ROOT");
    if (env && *env) return env;
    return "/var/lib/vantorel";
}

std::filesystem::path store_root() { return platform_root() / "registry"; }

}  // namespace vantorel::registry
