// Where recordings and snapshots go, what they are called, and which of them
// the gallery shows.
#pragma once

#include "core/result.hpp"
#include "core/unique_fd.hpp"
#include "receiver/capture/format.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorel {

// One file of the captures folders.
struct CaptureEntry {
    std::filesystem::path path;
    // Last-write time in 100 ns units since 1601-01-01 (the sort key).
    int64_t modified = 0;
    bool is_picture = false;  // jpg, jpeg, png; false for mp4 and mkv
    bool operator==(const CaptureEntry&) const = default;
};

namespace capture {

// Every capture file starts with this (the display name and one blank).
inline constexpr std::string_view kFilePrefix = "Vantorel ";
// The folder made under the user's Videos and Pictures folders.
inline constexpr std::string_view kFolderName = "Vantorel";
// How many entries the gallery asks for.
inline constexpr size_t kGalleryEntries = 6;

// The file extension of a recording container ("mp4", "mkv").
inline std::string_view extension(CaptureFormat format) { return capture_format_text(format); }

// The folder for recordings (snapshots): the captures folder when one is set
// and not blank (taken exactly as stored), else the user's Videos (Pictures)
// folder with "Vantorel" appended. Creates nothing.
std::filesystem::path videos_dir(const std::optional<std::string>& captures_dir);
std::filesystem::path pictures_dir(const std::optional<std::string>& captures_dir);

// Creates the folder and its parents when it is missing ("creating
// <folder>" when that fails); an empty path is the working directory.
Status create_folder(const std::filesystem::path& folder);

// Claims a new capture file in the folder: "Vantorel 2026-12-16 08.48.47.mp4"
// in local time, or "... (2).mp4", "... (3).mp4" and so on while a name is
// taken. The name is claimed by creating an empty file exclusively, so two
// captures in the same second never get the same file; the caller writes over
// it (or removes it when it does not use it). A missing folder is created
// first ("creating <folder>" when that fails).
Result<std::filesystem::path> file_name(const std::filesystem::path& folder, std::string_view extension);

// A capture file claimed by claim_file: the path and the descriptor that
// created it, open for writing (closed when this goes unless released).
class ClaimedFile {
public:
    ClaimedFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}

    const std::filesystem::path& path() const { return path_; }
    UniqueFd& fd() { return fd_; }

private:
    std::filesystem::path path_;
    UniqueFd fd_;
};

// As file_name, but the claimed file stays open for writing: whoever writes
// the capture writes through the descriptor that created it, so nothing
// that appears under that name in between is ever written over.
Result<ClaimedFile> claim_file(const std::filesystem::path& folder, std::string_view extension);

// At most count capture files (regular files whose names start with
// "Vantorel " and end in mp4, mkv, jpg, jpeg or png, any case) from the videos
// folder and then the pictures folder (once when they are the same), newest
// first; equal times keep that order. Unreadable folders add nothing.
std::vector<CaptureEntry> list_captures(const std::optional<std::string>& captures_dir, size_t count);

}  // namespace capture
}  // namespace vantorel
