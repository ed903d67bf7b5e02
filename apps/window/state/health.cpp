#include "apps/window/state/health.hpp"

namespace vantorel::health {

void record(HealthHistory& history, std::chrono::steady_clock::time_point now,
            const std::optional<SessionInfo>& session) {
    if (!session) {
        history.samples.clear();
        history.reference.reset();
        return;
    }
    const uint64_t frames = session->frames_decoded;
    const uint64_t bytes = session->video_bytes;
    if (history.reference && (session->serial != history.reference->session ||
                              frames < history.reference->frames || bytes < history.reference->bytes)) {
        // Another session, even one that came and went between two frames:
        // its history starts empty, from a reference of its own.
        history.samples.clear();
        history.reference.reset();
    }
    if (!history.reference) {
        history.reference = HealthHistory::Reference{now, frames, bytes, session->serial};
    } else if (now >= history.reference->at && now - history.reference->at >= std::chrono::seconds(1)) {
        const double seconds = std::chrono::duration<double>(now - history.reference->at).count();
        history.samples.push_back(HealthSample{
            session->rtt_ms, now, static_cast<double>(frames - history.reference->frames) / seconds,
            static_cast<double>(bytes - history.reference->bytes) * 8.0 / seconds / 1'000'000.0});
        history.reference = HealthHistory::Reference{now, frames, bytes, session->serial};
    }
    // A sample exactly a minute old stays; one from the future counts as new.
    while (!history.samples.empty()) {
        const auto taken = history.samples.front().taken_at;
        if (taken >= now || now - taken <= kKeep) break;
        history.samples.pop_front();
    }
}

}  // namespace vantorel::health
