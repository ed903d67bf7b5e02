// The desktop's folder-picking dialog, run on the calling thread: the XDG
// desktop portal's FileChooser on a private bus connection and the thread's
// own main context, else zenity, else kdialog (each run from an argv).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::shell {

// How one way of asking ended.
struct FolderAnswer {
    enum Kind {
        chosen,       // `path` holds the folder
        no_choice,    // cancelled, or the answer was refused
        unavailable,  // this way of asking does not exist here: try the next
    };
    Kind kind = unavailable;
    std::string path;
};

// Blocks until the user answered; the chosen folder's path, or nothing.
// Nothing available at all is logged as a warning.
std::optional<std::string> pick_folder(const std::string& title);

// The ways, in the order pick_folder tries them.
FolderAnswer portal_pick_folder(const std::string& title);
FolderAnswer command_pick_folder(const std::vector<std::string>& argv);
std::vector<std::string> zenity_argv(const std::string& title);
std::vector<std::string> kdialog_argv(const std::string& title);

// A folder path as the window keeps it: valid UTF-8 (else refused: a
// mangled name would name another folder), absolute, trailing slashes
// dropped.
std::optional<std::string> clean_folder_path(std::string_view path);

}  // namespace vantorel::shell
