/*
 * Compares scene summaries, carries thumbnail results from worker threads to the GUI thread under
 * one mutex, and releases textures and threads when their owners go.
 */
#include "apps/window/state/strip_state.hpp"

#include "apps/window/kit/textures.hpp"

namespace vantorel {

bool operator==(const SceneSummary& a, const SceneSummary& b) {
    // Effects are compared field by field; one differing value, such as blur_strength alone, makes
    // the summaries unequal.
    const auto same_effects = [](const Effects& x, const Effects& y) {
        return x.look == y.look && x.blur == y.blur && x.brightness == y.brightness && x.contrast == y.contrast &&
               x.saturation == y.saturation && x.temperature == y.temperature && x.blur_strength == y.blur_strength;
    };
    return a.camera == b.camera && a.codec == b.codec && same_effects(a.effects, b.effects) &&
           a.bitrate_100k == b.bitrate_100k && a.zoom_tenths == b.zoom_tenths && a.width == b.width &&
           a.height == b.height && a.fps == b.fps && a.mirror == b.mirror && a.torch == b.torch &&
           a.stabilization == b.stabilization;
}

void ThumbnailChannel::send(ThumbnailResult result) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(result));
}

std::vector<ThumbnailResult> ThumbnailChannel::drain() {
    std::lock_guard lock(mutex_);
    // Moving the elements avoids copying pictures while senders wait for the lock.
    std::vector<ThumbnailResult> out(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
    // The moved-from results still sit in the queue; without this the next drain would return them
    // again.
    queue_.clear();
    return out;
}

ThumbTexture::~ThumbTexture() {
    if (id_) store_->destroy(id_);
}

StripState::StripState() = default;

// Destroying a thread that is still joinable ends the program, so the joins happen here, before
// the members go.
StripState::~StripState() {
    // The snapshot file is completed before the program ends; thumbnail
    // threads end within the preroll limit.
    if (snapshot_job && snapshot_job->thread.joinable()) snapshot_job->thread.join();
    for (auto& t : thumbnail_threads) {
        if (t.thread.joinable()) t.thread.join();
    }
}

}  // namespace vantorel
