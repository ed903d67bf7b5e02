// The captures-folder dialog's thread: started from the Settings window,
// answered through a slot the window looks at once per frame.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vantorel::controls {

// Where the dialog thread leaves its answer; written once as it ends.
struct FolderPickSlot {
    std::atomic<bool> finished{false};
    std::optional<std::string> answer;  // read only after `finished`
};

// A running (or answered) dialog. The thread runs detached: a dialog may
// stay open for as long as the user likes and the program never waits for
// it, also not when it ends; the slot lives as long as either side holds it.
class FolderPicker {
public:
    using Pick = std::function<std::optional<std::string>()>;
    // Starts the thread running `pick`; none when no thread can be started.
    static std::optional<FolderPicker> start(Pick pick);
    bool finished() const { return slot_->finished.load(std::memory_order_acquire); }
    // The answer, once finished.
    std::optional<std::string> take() { return std::move(slot_->answer); }

private:
    explicit FolderPicker(std::shared_ptr<FolderPickSlot> slot) : slot_(std::move(slot)) {}
    std::shared_ptr<FolderPickSlot> slot_;
};

// The system's folder dialog titled "Save captures to"; blocks.
std::optional<std::string> pick_captures_folder();
// The thread's body: the answer (or no choice when `pick` throws) into the
// slot, then finished.
void folder_picker_thread(const FolderPicker::Pick& pick, const std::shared_ptr<FolderPickSlot>& slot);

}  // namespace vantorel::controls
