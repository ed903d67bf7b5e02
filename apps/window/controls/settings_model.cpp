#include "apps/window/controls/settings_model.hpp"

#include "core/text.hpp"

#include <vector>

namespace vantorel::controls {

std::string output_size_text(uint32_t width, uint32_t height) {
    for (const SizePreset& p : kSizePresets) {
        if (p.width == width && p.height == height) return p.name;
    }
    return std::to_string(width) + " × " + std::to_string(height);
}

bool settings_dirty(const Settings& pending, const Settings& current) { return !(pending == current); }

bool apply_disconnects(const Settings& pending, const Settings& current) { return output_changed(current, pending); }

void refresh_pending(Settings& pending, const Settings& current) {
    pending.effects = current.effects;
    pending.last_phone = current.last_phone;
    pending.scenes = current.scenes;
}

std::string captures_folder_text(const std::optional<std::string>& captures_dir) {
    return captures_dir ? *captures_dir : "Videos and Pictures › Vantorel";
}

std::string ellipsize(std::string_view text, float width, const std::function<float(std::string_view)>& measure) {
    if (measure(text) <= width) return std::string(text);
    // Whole code points only: cut at the last sequence start that fits.
    std::vector<size_t> starts;
    for (size_t i = 0; i < text.size();) {
        starts.push_back(i);
        char32_t code = 0;
        const size_t n = text::decode_utf8(text, i, code);
        i += n == 0 ? 1 : n;
    }
    size_t lo = 0, hi = starts.size();  // keep starts[0..k) code points
    while (lo < hi) {
        const size_t mid = (lo + hi + 1) / 2;
        const size_t end = mid < starts.size() ? starts[mid] : text.size();
        if (measure(std::string(text.substr(0, end)) + "…") <= width) {
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    const size_t end = lo < starts.size() ? starts[lo] : text.size();
    return std::string(text.substr(0, end)) + "…";
}

std::string autostart_error_text(std::string_view message) { return "Couldn't change this: " + std::string(message); }

}  // namespace vantorel::controls
