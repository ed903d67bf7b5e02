#include "platform/shell/desktop.hpp"

namespace vantorel::shell {

Status open_path(const std::filesystem::path&) { return Error("opening files is not built yet"); }
Status open_uri(const std::string&) { return Error("opening web addresses is not built yet"); }
Status show_in_folder(const std::filesystem::path&) { return Error("showing files is not built yet"); }
Status move_to_trash(const std::filesystem::path&) { return Error("the trash is not built yet"); }

}  // namespace vantorel::shell
