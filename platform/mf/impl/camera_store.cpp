/*
 * Keeps virtual-camera records as small key=value text files, one per source class, in a per-user
 * or an all-users folder. Saving writes a temporary file and renames it into place, so a listing
 * running at the same time finds either the old record or the new one. Reading is lenient about
 * unknown lines but drops a file without a name or a valid class. An empty folder path means that
 * no user store can be located, and each operation handles that case itself.
 */
#include "platform/mf/impl/camera_store.hpp"

#include "platform/com/guid.hpp"
#include "platform/registry/registry.hpp"
#include "platform/registry/root.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace vantorel::mf {
namespace {

// Translates the errno values expected from folder and file calls. Everything else becomes a write
// fault, including the EIO that save_camera reports for a short write.
LONG win32_from_errno(int err) {
    switch (err) {
        case EACCES:
        case EPERM:
        case EROFS: return ERROR_ACCESS_DENIED;
        case ENOENT: return ERROR_PATH_NOT_FOUND;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        default: return ERROR_WRITE_FAULT;
    }
}

// Makes each missing folder from `base` down to `path` with `mode`.
HRESULT make_folders(const fs::path& path, mode_t mode) {
    fs::path partial;
    for (const auto& part : path) {
        partial /= part;
        // For /a/b this tries /, /a and /a/b in turn. Folders that exist are passed over and keep
        // their mode; the mode given for new ones is still narrowed by the umask.
        if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return HRESULT_FROM_WIN32(win32_from_errno(errno));
    }
    return S_OK;
}

// The name depends only on the class, so saving the same class again in the same store replaces
// its record.
fs::path camera_file(MFVirtualCameraAccess access, const GUID& source_class) {
    fs::path folder = virtual_camera_folder(access);
    if (folder.empty()) return {};
    return folder / (com::to_lower_string(source_class) + ".camera");
}

}  // namespace

fs::path virtual_camera_folder(MFVirtualCameraAccess access) {
    if (access == MFVirtualCameraAccess_AllUsers) return registry::platform_root() / "virtual-cameras";
    fs::path state;
    // A relative XDG_STATE_HOME is ignored and HOME is tried instead, because a relative path
    // would make the store depend on the working directory.
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg == '/') {
        state = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
        state = fs::path(home) / ".local" / "state";
    } else {
        return {};
    }
    return state / "Vantorel" / "virtual-cameras";
}

std::vector<VirtualCameraRecord> list_virtual_cameras(MFVirtualCameraAccess access) {
    std::vector<VirtualCameraRecord> out;
    const fs::path folder = virtual_camera_folder(access);
    if (folder.empty()) return out;
    // With an error code the iterator does not throw. A missing folder yields an empty list, and
    // an error midway ends the loop with the records found so far.
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // Also skips the temporary files of save_camera: a name such as .tmp-123-0 has no
        // extension.
        if (it->path().extension() != ".camera") continue;
        if (auto record = impl::read_camera(it->path())) out.push_back(std::move(*record));
    }
    return out;
}

namespace impl {

HRESULT save_camera(const VirtualCameraRecord& record) {
    // Together with the process id this gives each save its own temporary name, also when two
    // threads save at once.
    static std::atomic<unsigned> counter{0};
    const fs::path file = camera_file(record.access, record.source_class);
    if (file.empty()) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    // The user's own folders are private; the all-users store is readable by
    // everyone, like the rest of the machine-wide state.
    const bool mine = record.access == MFVirtualCameraAccess_CurrentUser;
    HRESULT hr = make_folders(file.parent_path(), mine ? 0700 : 0755);
    if (FAILED(hr)) return hr;

    std::ostringstream text;
    text << "friendly_name=" << record.friendly_name << "\n"
         << "source_id=" << com::to_lower_string(record.source_class) << "\n"
         << "lifetime=" << (record.lifetime == MFVirtualCameraLifetime_System ? "system" : "session") << "\n"
         << "access=" << (mine ? "current_user" : "all_users") << "\n";
    const std::string content = text.str();

    // In the same folder as the target, so the rename stays within one file system.
    const fs::path temp = file.parent_path() / (".tmp-" + std::to_string(::getpid()) + "-" +
                                                std::to_string(counter.fetch_add(1)));
    // O_EXCL refuses a name that already exists rather than writing into it, and O_CLOEXEC keeps
    // the descriptor out of programs started meanwhile.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mine ? 0600 : 0644);
    if (fd < 0) return HRESULT_FROM_WIN32(win32_from_errno(errno));
    const ssize_t n = ::write(fd, content.data(), content.size());
    // Saved at once because close can overwrite errno.
    const int write_err = errno;
    // close comes first in the condition so that the descriptor is closed on every path. A short
    // write sets no errno, hence the EIO below.
    if (::close(fd) != 0 || n != static_cast<ssize_t>(content.size())) {
        ::unlink(temp.c_str());
        return HRESULT_FROM_WIN32(win32_from_errno(n < 0 ? write_err : EIO));
    }
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        // Saved before unlink, which may change errno.
        const int err = errno;
        ::unlink(temp.c_str());
        return HRESULT_FROM_WIN32(win32_from_errno(err));
    }
    return S_OK;
}

HRESULT remove_camera(MFVirtualCameraAccess access, const GUID& source_class) {
    const fs::path file = camera_file(access, source_class);
    // Without a user folder there can be no record, so this counts as already removed.
    if (file.empty()) return S_OK;
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) return HRESULT_FROM_WIN32(win32_from_errno(errno));
    return S_OK;
}

std::optional<VirtualCameraRecord> read_camera(const fs::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    VirtualCameraRecord record;
    bool has_name = false, has_source = false;
    std::string line;
    while (std::getline(in, line)) {
        // Splits at the first equals sign only, so friendly_name=A=B gives the name A=B. If a key
        // occurs twice, the later line wins.
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (key == "friendly_name") {
            record.friendly_name = value;
            has_name = true;
        } else if (key == "source_id") {
            auto guid = com::parse_guid(value);
            if (!guid) return std::nullopt;
            record.source_class = *guid;
            has_source = true;
        } else if (key == "lifetime") {
            // Any value but session reads as system; the access key below likewise falls back to
            // the current user.
            record.lifetime = value == "session" ? MFVirtualCameraLifetime_Session : MFVirtualCameraLifetime_System;
        } else if (key == "access") {
            record.access = value == "all_users" ? MFVirtualCameraAccess_AllUsers : MFVirtualCameraAccess_CurrentUser;
        }
    }
    // The lifetime and access lines are optional; without them the record keeps the values it was
    // constructed with.
    if (!has_name || !has_source) return std::nullopt;
    return record;
}

bool class_registered(const GUID& clsid) {
    const std::string key = "Software\\Classes\\CLSID\\" + com::to_lower_string(clsid) + "\\InprocServer32";
    // Widening char by char is enough, since the key is plain ASCII.
    const std::wstring wide(key.begin(), key.end());
    DWORD size = 0;
    // With no data buffer the call only reports the size in bytes, and values that are not strings
    // are refused.
    const LSTATUS status = RegGetValueW(HKEY_LOCAL_MACHINE, wide.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &size);
    // More than the terminating NUL: a library path is there.
    return status == ERROR_SUCCESS && size > sizeof(wchar_t);
}

}  // namespace impl
}  // namespace vantorel::mf
