/*
 * Keeps registry keys and values as folders and files, and turns failed file calls into Win32
 * codes. split_key_path breaks a path into names, open_key walks them down from the root to a
 * folder, and the value functions then work inside that folder. Names are encoded before they
 * reach the disk, and lookups go through find_entry, which ignores ASCII case. A value is written
 * to a temporary file and renamed into place, so a reader finds either the old text or the new
 * one.
 */
#include "platform/registry/impl/tree.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace fs = std::filesystem;

namespace vantorel::registry::impl {
namespace {

// write_value puts this in front of the text and read_value demands it, so changing it makes
// stored values read as ERROR_INVALID_DATA.
constexpr std::string_view kHeader = "REG_SZ\n";

// '%', '=' and '/' are left out on purpose: '%' then only starts an escape, and no encoded name
// can begin like a value file.
bool plain(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '{' || c == '}' ||
           c == '-' || c == '_' || c == ' ' || c == '.';
}

// Percent-encodes every byte that is not plain, and a leading dot, so no
// name can be ".", "..", a path or a value file.
std::string encode(std::string_view name) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        // ".." becomes "%2E.", and "a/b" becomes "a%2Fb", a single folder name.
        if (plain(c) && !(i == 0 && c == '.')) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Only A to Z change, whatever the locale. Other letters are already percent-encoded here, so
// names differing in the case of an accented letter stay distinct.
std::string fold(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The entry of dir whose name equals want without regard to ASCII case.
std::optional<fs::path> find_entry(const fs::path& dir, const std::string& want, bool directory) {
    const fs::path exact = dir / want;
    std::error_code ec;
    auto st = fs::symlink_status(exact, ec);
    // An exact match wins over one that differs in case and saves the scan. symlink_status does
    // not follow links, so a link never counts as a key or value.
    if (!ec && (directory ? fs::is_directory(st) : fs::is_regular_file(st))) return exact;
    const std::string folded = fold(want);
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        auto est = it->symlink_status(ec);
        if (ec) break;
        if (directory ? !fs::is_directory(est) : !fs::is_regular_file(est)) continue;
        if (fold(it->path().filename().string()) == folded) return it->path();
    }
    return std::nullopt;
}

// The prefix keeps a value apart from a subkey of the same name; an empty name gives just "=".
std::string value_file(std::string_view name) { return "=" + encode(name); }

}  // namespace

// The fallback covers errno values without a mapping, letting callers tell a read failure from a
// write failure.
LSTATUS error_from_errno(int err, LSTATUS fallback) {
    switch (err) {
        case EACCES:
        case EPERM:
        case EROFS: return ERROR_ACCESS_DENIED;
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case ENOTDIR: return ERROR_BADKEY;
        default: return fallback;
    }
}

std::optional<std::vector<std::string>> split_key_path(std::string_view path) {
    std::vector<std::string> names;
    size_t start = 0;
    while (true) {
        const size_t end = path.find('\\', start);
        std::string_view part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // This rejects an empty path, a leading or trailing backslash and a doubled one: "A\"
        // gives "A" and then an empty part.
        if (part.empty()) return std::nullopt;
        names.emplace_back(part);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return names;
}

// An empty name list yields the root itself. *out is set only on success, but with create, folders
// made before a failure remain.
LSTATUS open_key(const fs::path& root, const std::vector<std::string>& names, bool create, fs::path* out) {
    std::error_code ec;
    fs::path dir = root;
    if (create) {
        fs::create_directories(dir, ec);
        if (ec) return error_from_errno(ec.value(), ERROR_CANTWRITE);
    } else if (!fs::is_directory(fs::symlink_status(dir, ec))) {
        return ERROR_FILE_NOT_FOUND;
    }
    for (const auto& name : names) {
        const std::string stored = encode(name);
        if (auto found = find_entry(dir, stored, true)) {
            // The stored spelling is followed, so opening "software" with create reuses "SOFTWARE"
            // instead of making a sibling.
            dir = *found;
            continue;
        }
        if (!create) return ERROR_FILE_NOT_FOUND;
        dir /= stored;
        // EEXIST is accepted because another process may make the same key between the lookup and
        // this call.
        if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return error_from_errno(errno, ERROR_CANTWRITE);
    }
    *out = dir;
    return ERROR_SUCCESS;
}

LSTATUS write_value(const fs::path& key, std::string_view name, std::string_view text) {
    static std::atomic<unsigned> counter{0};
    const std::string stored = value_file(name);
    // An existing value keeps its file name even if the caller spells it in another case, so it is
    // replaced, not duplicated.
    const fs::path target = find_entry(key, stored, false).value_or(key / stored);
    // The process id and counter separate concurrent writers. Staying in the key's folder keeps
    // the rename on one file system, and the leading dot cannot come from encode, so lookups do
    // not match this file.
    const fs::path temp =
        key / (".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)));
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return error_from_errno(errno, ERROR_CANTWRITE);
    std::string content(kHeader);
    content += text;
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // errno is saved first, since close and unlink may overwrite it.
            const int err = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            return error_from_errno(err, ERROR_CANTWRITE);
        }
        done += static_cast<size_t>(n);
    }
    // close can report a delayed write error, so it must succeed before the old value is replaced.
    if (::close(fd) != 0 || ::rename(temp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return error_from_errno(err, ERROR_CANTWRITE);
    }
    return ERROR_SUCCESS;
}

LSTATUS read_value(const fs::path& key, std::string_view name, std::string* text) {
    auto file = find_entry(key, value_file(name), false);
    if (!file) return ERROR_FILE_NOT_FOUND;
    // O_NOFOLLOW makes the open fail if a link took the file's place after the lookup.
    const int fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return error_from_errno(errno, ERROR_CANTREAD);
    std::string content;
    char buf[4096];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            return error_from_errno(err, ERROR_CANTREAD);
        }
        if (n == 0) break;
        content.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    // An empty or cut-off file fails this comparison too, and *text is then left untouched.
    if (content.compare(0, kHeader.size(), kHeader) != 0) return ERROR_INVALID_DATA;
    *text = content.substr(kHeader.size());
    return ERROR_SUCCESS;
}

LSTATUS delete_value(const fs::path& key, std::string_view name) {
    auto file = find_entry(key, value_file(name), false);
    if (!file) return ERROR_FILE_NOT_FOUND;
    if (::unlink(file->c_str()) != 0) return error_from_errno(errno, ERROR_CANTWRITE);
    return ERROR_SUCCESS;
}

}  // namespace vantorel::registry::impl
