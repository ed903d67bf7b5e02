/*
 * Builds the text of a desktop entry that starts the program at login, and installs, finds or
 * removes that entry in the user's configuration folder. Enabling turns the program path into an
 * Exec value, wraps it in the entry text and puts the file in place by rename, so a reader sees
 * the old entry or the new one. The path is worked out afresh on each call, and no state is kept
 * between calls.
 */
#include "platform/shell/autostart.hpp"

#include "core/unique_fd.hpp"
#include "platform/paths/folders.hpp"

#include <glib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace vantorel::shell {

std::optional<std::filesystem::path> autostart_entry_path() {
    auto config = paths::config_home();
    if (!config) return std::nullopt;
    return *config / "autostart" / "vantorel.desktop";
}

bool autostart_entry_exists() {
    const auto path = autostart_entry_path();
    if (!path) return false;
    std::error_code ec;
    // The error_code overload reports failure as false instead of throwing.
    return std::filesystem::is_regular_file(*path, ec);
}

Result<std::string> autostart_exec(std::string_view program) {
    const std::string owned(program);
    if (owned.empty() || !g_utf8_validate(owned.data(), static_cast<gssize>(owned.size()), nullptr)) {
        return Error("the program's path is not valid text");
    }
    // Validation has to come first, because g_utf8_next_char trusts its input. Walking code points
    // rather than bytes also finds controls such as U+0085, which takes two bytes in UTF-8.
    for (const char* p = owned.c_str(); *p != '\0'; p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        if (g_unichar_iscntrl(c)) return Error("the program's path holds control characters");
    }
    if (owned.size() != std::strlen(owned.c_str())) return Error("the program's path holds control characters");
    // The quoting rule of Exec: inside double quotes, '"', '`', '$' and
    // '\' take a backslash; then '%' is doubled, as a literal percent
    // sign is written anywhere in Exec (a single one would start a field
    // code such as %f).
    std::string quoted = "\"";
    for (char c : owned) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += "\" --minimized";
    // Then the string-value rule, applied first by readers: '\' doubled.
    std::string value;
    // A '$' in the path is now "\$" and leaves as "\\$"; a single backslash in the path ends up as
    // four.
    for (char c : quoted) {
        if (c == '\\') value += '\\';
        value += c;
    }
    return value;
}

Result<std::string> autostart_entry_text(std::string_view program) {
    auto exec = autostart_exec(program);
    if (!exec) return std::move(exec).error();
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Vantorel\n"
           "Exec=" +
           *exec +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

Status enable_autostart(std::string_view program) {
    // The text is built before the disk is touched, so a refused path changes nothing.
    auto text = autostart_entry_text(program);
    if (!text) return std::move(text).error();
    const auto path = autostart_entry_path();
    if (!path) return Error("no configuration folder (neither XDG_CONFIG_HOME nor HOME is set)");
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);
    if (ec) return Error::from_errno(ec.value());
    // The temporary file sits in the target folder because rename cannot cross file systems.
    std::string temp = (path->parent_path() / ".vantorel.desktop.XXXXXX").string();
    UniqueFd fd(::mkstemp(temp.data()));
    if (!fd.valid()) return Error::from_last_errno();
    Status written = write_all(fd, *text);
    // mkstemp creates the file with mode 0600. From here each step runs only while `written` is
    // good, so the first error is the one returned.
    if (written && ::fchmod(fd.get(), 0644) != 0) written = Error::from_last_errno();
    // Flushed before the rename, so that a crash does not leave the final name on an empty file.
    if (written && ::fsync(fd.get()) != 0) written = Error::from_last_errno();
    // close comes first in the condition, so it runs even after an earlier failure.
    if (!fd.close() && written) written = Error::from_last_errno();
    if (written && ::rename(temp.c_str(), path->c_str()) != 0) written = Error::from_last_errno();
    if (!written) ::unlink(temp.c_str());
    return written;
}

Status disable_autostart() {
    const auto path = autostart_entry_path();
    if (!path) return {};
    if (::unlink(path->c_str()) != 0 && errno != ENOENT) return Error::from_last_errno();
    return {};
}

}  // namespace vantorel::shell
