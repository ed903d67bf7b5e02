/*
 * Picks the folders for recordings and snapshots, makes uniquely named files in them and reads
 * them back as a sorted list. A claim goes from time stamp to folder creation to an exclusive
 * open, repeated with a rising number while the name is taken. Listing filters by the same prefix
 * that claiming writes, then merges, sorts and cuts. No state is kept between calls: the file
 * system alone decides who gets a name.
 */
#include "receiver/capture/files.hpp"

#include "core/text.hpp"
#include "platform/paths/folders.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace vantorel::capture {
namespace {

namespace fs = std::filesystem;

// The user's Pictures or Videos folder; without one, the folder of that name
// under the working directory.
fs::path known_captures_folder(bool picture) {
    if (auto dir = paths::known_folder(picture ? paths::KnownFolder::pictures : paths::KnownFolder::videos)) {
        return *dir;
    }
    return fs::path(".") / (picture ? "Pictures" : "Videos");
}

// With a folder set, `picture` plays no part, so recordings and snapshots share it; list_captures
// has to allow for that. Trimming serves only the blank test.
fs::path captures_folder(const std::optional<std::string>& captures_dir, bool picture) {
    if (captures_dir && !text::trim(*captures_dir).empty()) return fs::path(*captures_dir);
    return known_captures_folder(picture) / kFolderName;
}

std::string local_stamp() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 counts as 0, so the stamp then shows the epoch in local time.
    const auto seconds = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now).count());
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&t, &local);
    std::array<char, 64> buf{};
    std::snprintf(buf.data(), buf.size(), "%04d-%02d-%02d %02d.%02d.%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return buf.data();
}

// Creates the file only when nothing is at the path (a dangling link counts
// as something). Gives the descriptor, or -errno.
int claim(const fs::path& path) {
    // O_CREAT with O_EXCL makes the check and the creation one step, so of two racing callers just
    // one succeeds. The umask narrows 0666.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return -errno;
    return fd;
}

// Last-write time as 100 ns units since 1601-01-01.
int64_t file_time(const struct stat& st) {
    constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
    // One second and 500 ns after the 1970 epoch gives 11644473601 * 10'000'000 + 5 =
    // 116444736010000005.
    return (static_cast<int64_t>(st.st_mtim.tv_sec) + kSecondsFrom1601To1970) * 10'000'000 +
           static_cast<int64_t>(st.st_mtim.tv_nsec) / 100;
}

// Three answers: true for a picture, false for a video, nullopt for neither. Callers must test for
// a value before reading the bool.
std::optional<bool> picture_extension(std::string ext) {
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    if (ext == "mp4" || ext == "mkv") return false;
    if (ext == "jpg" || ext == "jpeg" || ext == "png") return true;
    return std::nullopt;
}

void list_folder(const fs::path& folder, std::vector<CaptureEntry>& out) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    // A failed increment turns the iterator into the end one, so the loop stops and keeps the
    // entries found so far.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        const std::string name = path.filename().string();
        if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) continue;
        if (!name.starts_with(kFilePrefix)) continue;
        const std::string ext = path.filename().extension().string();
        // The extension still has its dot: "" and "." are skipped here, and ".MP4" goes on as
        // "MP4".
        if (ext.size() < 2) continue;
        const auto is_picture = picture_extension(ext.substr(1));
        if (!is_picture) continue;
        // Regular files only: no folders, links or devices reach the gallery.
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        out.push_back(CaptureEntry{path, file_time(st), *is_picture});
    }
}

}  // namespace

fs::path videos_dir(const std::optional<std::string>& captures_dir) { return captures_folder(captures_dir, false); }

fs::path pictures_dir(const std::optional<std::string>& captures_dir) { return captures_folder(captures_dir, true); }

Status create_folder(const fs::path& folder) {
    std::error_code ec;
    if (folder.empty() || fs::is_directory(folder, ec)) return {};
    fs::create_directories(folder, ec);
    if (ec) return Error::from_errno(ec.value()).context("creating " + folder.string());
    return {};
}

Result<ClaimedFile> claim_file(const fs::path& folder, std::string_view extension) {
    // Taken once, so every numbered try carries the same second even if the clock moves on.
    const std::string stamp = local_stamp();
    if (auto st = create_folder(folder); !st) return std::move(st).error();
    for (uint64_t n = 1;; ++n) {
        std::string name = std::string(kFilePrefix) + stamp;
        if (n > 1) name += " (" + std::to_string(n) + ")";
        name += "." + std::string(extension);
        const fs::path candidate = folder / name;
        const int fd = claim(candidate);
        if (fd >= 0) return ClaimedFile(candidate, fd);
        // Only a taken name leads to the next number; any other error, such as a denied write,
        // would repeat forever.
        if (fd != -EEXIST) return Error::from_errno(-fd).context("creating " + candidate.string());
    }
}

Result<fs::path> file_name(const fs::path& folder, std::string_view extension) {
    auto claimed = claim_file(folder, extension);
    if (!claimed) return std::move(claimed).error();
    // The path is copied out; the descriptor closes on return, leaving the empty file to hold the
    // name.
    return claimed->path();
}

std::vector<CaptureEntry> list_captures(const std::optional<std::string>& captures_dir, size_t count) {
    const fs::path videos = videos_dir(captures_dir);
    const fs::path pictures = pictures_dir(captures_dir);
    std::vector<CaptureEntry> entries;
    list_folder(videos, entries);
    // Reading a shared folder twice would list each of its files twice.
    if (!(pictures == videos)) list_folder(pictures, entries);
    std::stable_sort(entries.begin(), entries.end(),
                     [](const CaptureEntry& a, const CaptureEntry& b) { return a.modified > b.modified; });
    // Cut only after sorting, since directory order says nothing about age.
    if (entries.size() > count) entries.resize(count);
    return entries;
}

}  // namespace vantorel::capture
