/*
 * Finds per-user folders from environment variables and GLib, and creates the ones that must stay
 * private. The lookups create nothing and give nullopt when no source yields a path. data_dir
 * tries the folder under state_home first and then private_temp_dir; both routes pass through
 * ensure_private_dir, so whichever folder comes back has had its type, owner and mode checked.
 */
#include "platform/paths/folders.hpp"

#include "core/log.hpp"
#include "core/text.hpp"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace vantorel::paths {
namespace {

const log::ModuleLogger logger{"vantorel_platform::paths"};

// A variable that is set but empty counts as unset, so the callers' fallbacks apply to it too.
std::optional<std::filesystem::path> env_path(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::filesystem::path(value);
}

std::optional<std::filesystem::path> xdg_or_home(const char* variable, const char* below_home) {
    // A relative XDG value is ignored: XDG_STATE_HOME=state with HOME=/home/u gives
    // /home/u/.local/state.
    if (auto dir = env_path(variable); dir && dir->is_absolute()) return dir;
    if (auto home = env_path("HOME")) return *home / below_home;
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> config_home() { return xdg_or_home("XDG_CONFIG_HOME", ".config"); }

std::optional<std::filesystem::path> state_home() { return xdg_or_home("XDG_STATE_HOME", ".local/state"); }

std::optional<std::filesystem::path> known_folder(KnownFolder which) {
    // GLib reads user-dirs.dirs once per process; reload so tests and a
    // long-running program see changes of XDG_CONFIG_HOME.
    g_reload_user_special_dirs_cache();
    const auto special = which == KnownFolder::videos ? G_USER_DIRECTORY_VIDEOS : G_USER_DIRECTORY_PICTURES;
    // GLib owns the returned string, so it is copied into a path before a later reload can replace
    // it.
    if (const char* dir = g_get_user_special_dir(special); dir != nullptr && *dir != '\0') {
        return std::filesystem::path(dir);
    }
    if (auto home = env_path("HOME")) return *home / (which == KnownFolder::videos ? "Videos" : "Pictures");
    return std::nullopt;
}

Status ensure_private_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    // The error code is not read: if a parent is missing, the mkdir below fails and reports the
    // cause.
    std::filesystem::create_directories(dir.parent_path(), ec);
    // The last folder is made separately so that it has mode 0700 from the start. EEXIST goes on
    // to the checks below.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return Error::from_last_errno().context("creating " + dir.string());
    }
    struct stat st {};
    // lstat does not follow a link, so a symlink at this path fails the folder test.
    if (::lstat(dir.c_str(), &st) != 0) return Error::from_last_errno().context("checking " + dir.string());
    if (!S_ISDIR(st.st_mode)) return Error("not a folder: " + dir.string());
    if (st.st_uid != ::geteuid()) return Error("folder belongs to another user: " + dir.string());
    // Mode 0755 & 077 leaves 055, so it is narrowed; 0700 leaves 0 and skips the chmod.
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
        return Error::from_last_errno().context("making " + dir.string() + " private");
    }
    return {};
}

Result<std::filesystem::path> private_temp_dir() {
    auto base = env_path("XDG_RUNTIME_DIR");
    if (!base) base = env_path("TMPDIR");
    if (!base) base = std::filesystem::path("/tmp");
    // The user id keeps users apart under a shared base, as in /tmp/vantorel-1000.
    const auto dir = *base / ("vantorel-" + std::to_string(::geteuid()));
    if (auto st = ensure_private_dir(dir); !st) return std::move(st).error();
    return dir;
}

Result<std::filesystem::path> data_dir() {
    if (auto state = state_home()) {
        const auto dir = *state / "Vantorel";
        auto made = ensure_private_dir(dir);
        if (made) return dir;
        logger()->warn("could not make the data folder, using a private temporary one: {}",
                       text::escape_control(made.error().message()));
    }
    auto fallback = private_temp_dir();
    if (!fallback) return std::move(fallback).error().context("making a private data folder");
    return fallback;
}

}  // namespace vantorel::paths
