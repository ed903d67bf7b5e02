/*
 * Runs a blocking folder dialog on a detached thread, which leaves its answer in a slot shared
 * with the picker that start returns.
 */
#include "apps/window/state/folder_picker.hpp"

#include "core/log.hpp"
#include "platform/shell/folder_dialog.hpp"

#include <system_error>
#include <thread>

namespace vantorel::controls {
namespace {
const log::ModuleLogger logger{"vantorel_app::settings"};
}  // namespace

std::optional<std::string> pick_captures_folder() { return shell::pick_folder("Save captures to"); }

void folder_picker_thread(const FolderPicker::Pick& pick, const std::shared_ptr<FolderPickSlot>& slot) {
    // An exception leaving a thread's function would end the whole program, so each failure
    // becomes an empty answer.
    try {
        slot->answer = pick();
    } catch (const std::exception& e) {
        slot->answer.reset();
        logger()->warn("the folder dialog failed: {}", e.what());
    } catch (...) {
        slot->answer.reset();
    }
    // Comes after the last write to the answer: the release pairs with the acquire in finished(),
    // so a reader seeing true also sees the answer.
    slot->finished.store(true, std::memory_order_release);
}

std::optional<FolderPicker> FolderPicker::start(Pick pick) {
    auto slot = std::make_shared<FolderPickSlot>();
    try {
        std::thread([pick = std::move(pick), slot] { folder_picker_thread(pick, slot); }).detach();
    } catch (const std::system_error& e) {
        logger()->warn("could not start the folder dialog: {}", e.what());
        return std::nullopt;
    }
    return FolderPicker(std::move(slot));
}

}  // namespace vantorel::controls
