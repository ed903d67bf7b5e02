// One camera as the camera service drives it: activate the media source
// through the class factory and the activator, read what it offers, pick a
// media type, hand over a sample allocator, start, request samples, stop and
// shut down. Sample requests may come from several threads at once.
#pragma once

#include "core/result.hpp"
#include "platform/mf/allocator.hpp"
#include "platform/mf/sensor.hpp"
#include "platform/mf/source.hpp"
#include "tools/camera_host/events.hpp"
#include "tools/camera_host/library.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace vantorel::camera_host {

struct MediaTypeInfo {
    GUID subtype{};
    UINT32 width = 0;
    UINT32 height = 0;
    UINT32 fps_numerator = 0;
    UINT32 fps_denominator = 0;
    UINT32 stride = 0;
    UINT32 bitrate = 0;
};

struct SensorProfileInfo {
    SENSORPROFILEID id{};
    // What was recorded in the profile, when this process can read it (a
    // library with a media platform of its own makes profiles this process
    // cannot look into).
    std::optional<mf::SensorProfileContents> contents;
};

// What the service reads before it starts a camera.
struct SourceInfo {
    DWORD characteristics = 0;
    std::vector<SensorProfileInfo> profiles;
    DWORD stream_count = 0;
    DWORD stream_id = 0;
    GUID stream_category{};
    UINT32 frame_server_shared = 0;
    UINT32 frame_source_types = 0;
    std::vector<MediaTypeInfo> types;
};

// One sample as delivered, copied out of its buffer: NV12 with rows of
// `width` bytes, chroma right after luma.
struct ReceivedSample {
    UINT32 width = 0;
    UINT32 height = 0;
    LONGLONG time = 0;
    LONGLONG duration = 0;
    std::vector<std::uint8_t> nv12;
};

class Camera {
public:
    // Through a library's class object: DllGetClassObject, CreateInstance
    // for IMFActivate, then as activate().
    static Result<std::unique_ptr<Camera>> create(const Library& library, const GUID& clsid);
    // Activates the media source of an activation object and reads what it
    // offers.
    static Result<std::unique_ptr<Camera>> activate(com::ComPtr<IMFActivate> activator);

    ~Camera();
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    const SourceInfo& info() const { return info_; }

    // Makes type `index` current, hands over an allocator (buffers with
    // `pitch`, or the type's stride when it is 0), starts the source and
    // waits for its events.
    Status start(std::size_t type_index, LONG pitch = 0);
    // Asks for one sample with a token of its own and waits for the
    // MEMediaSample that carries it. Callable from any thread.
    Result<ReceivedSample> request_sample(std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Stops the source and waits for its events.
    Status stop();
    // Shuts the source down, waits for its event queues to end, then shuts
    // down and detaches the activator and lets go of everything.
    Status shutdown();

    IMFActivate* activator() const { return activator_.Get(); }
    IMFMediaSourceEx* source() const { return source_.Get(); }
    IMFMediaStream2* stream() const { return stream_.Get(); }
    EventPump& source_events() { return *source_events_.Get(); }
    EventPump& stream_events() { return *stream_events_.Get(); }

private:
    Camera() = default;
    Status read_info();

    com::ComPtr<IMFActivate> activator_;
    com::ComPtr<IMFMediaSourceEx> source_;
    com::ComPtr<IMFMediaStream2> stream_;
    com::ComPtr<IMFPresentationDescriptor> presentation_;
    com::ComPtr<IMFVideoSampleAllocatorEx> allocator_;
    com::ComPtr<EventPump> source_events_;
    com::ComPtr<EventPump> stream_events_;
    SourceInfo info_;
    UINT32 width_ = 0;
    UINT32 height_ = 0;
    bool shut_down_ = false;
};

}  // namespace vantorel::camera_host
