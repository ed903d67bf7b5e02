// The desktop's file manager and default applications, through GIO and the
// session bus: never a shell, never a command line made of a path.
#pragma once

#include "core/result.hpp"

#include <filesystem>
#include <string>

namespace vantorel::shell {

// Opens an absolute file or folder path with its default application.
Status open_path(const std::filesystem::path& path);
// Opens a web address (https) with the default browser.
Status open_uri(const std::string& uri);
// Shows the file selected in the file manager; when no file manager answers
// in time, opens the folder that holds it.
Status show_in_folder(const std::filesystem::path& file);
// Moves the file to the user's trash. When the trash refuses, the file stays
// where it is and the error says why; it is never deleted for good.
Status move_to_trash(const std::filesystem::path& file);

}  // namespace vantorel::shell
