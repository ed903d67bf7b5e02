// Small GStreamer helpers: owning handles for GStreamer and GLib objects,
// one-time initialisation, and building pipelines from launch descriptions
// with the errors every module reports the same way.
#pragma once

#include "core/result.hpp"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::gst {

struct ObjectUnref {
    void operator()(gpointer p) const noexcept {
        if (p) gst_object_unref(p);
    }
};
struct MiniObjectUnref {
    void operator()(gpointer p) const noexcept {
        if (p) gst_mini_object_unref(GST_MINI_OBJECT_CAST(p));
    }
};
struct ErrorFree {
    void operator()(GError* e) const noexcept {
        if (e) g_error_free(e);
    }
};
struct GFree {
    void operator()(gpointer p) const noexcept { g_free(p); }
};

// GstElement, GstBus, GstPad, ... (anything derived from GstObject).
template <class T>
using Ref = std::unique_ptr<T, ObjectUnref>;
// GstSample, GstBuffer, GstCaps, GstMessage, ... (mini objects).
template <class T>
using MiniRef = std::unique_ptr<T, MiniObjectUnref>;
using ErrorRef = std::unique_ptr<GError, ErrorFree>;

// Sets the NULL state (waiting for it) before releasing, as every pipeline
// gets when its owner lets it go.
struct PipelineStop {
    void operator()(GstElement* p) const noexcept;
};
using Pipeline = std::unique_ptr<GstElement, PipelineStop>;
using CharRef = std::unique_ptr<gchar, GFree>;

// Installs an appsink's new-sample callback whose user data is `state`; the
// appsink owns the state and destroys it with its callbacks (when they are
// replaced or the appsink goes).
template <class State>
void set_new_sample_callback(GstAppSink* sink, GstFlowReturn (*callback)(GstAppSink*, gpointer), State state) {
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = callback;
    auto box = std::make_unique<State>(std::move(state));
    gst_app_sink_set_callbacks(sink, &callbacks, box.release(),
                               [](gpointer p) { std::unique_ptr<State> owned(static_cast<State*>(p)); });
}

// Adds a pad probe whose user data is `state`, owned by the probe: GStreamer
// destroys it once the probe is removed and no call of it is running.
template <class State>
gulong add_probe(GstPad* pad, GstPadProbeType type, GstPadProbeCallback callback, State state) {
    auto box = std::make_unique<State>(std::move(state));
    return gst_pad_add_probe(pad, type, callback, box.release(),
                             [](gpointer p) { std::unique_ptr<State> owned(static_cast<State*>(p)); });
}

// A buffer mapped for reading as one picture of a single-plane format
// (YUY2, RGBA): where its rows start and how far apart they are come from
// the buffer's video meta when it has one, else from the layout GStreamer
// gives the format and size. Rows can be padded past the picture (odd YUY2
// widths, pools that align rows), so the picture is read row by row.
// Unmapped when it goes.
class PictureMap {
public:
    PictureMap(GstBuffer* buffer, const GstVideoInfo& info);
    ~PictureMap();
    PictureMap(const PictureMap&) = delete;
    PictureMap& operator=(const PictureMap&) = delete;

    // False when the buffer is too short for the picture or not mappable.
    bool ok() const noexcept { return mapped_; }
    // Bytes from the first row's start to the last row's end; empty unless ok.
    std::span<const uint8_t> rows() const noexcept;
    size_t stride() const noexcept;
    // Bytes of the picture in one row (width x bytes a pixel).
    size_t row_bytes() const noexcept;
    // The rows one after another, without what pads them.
    std::vector<uint8_t> packed() const;

private:
    GstVideoFrame frame_{};
    bool mapped_ = false;
};

// Initialises GStreamer once per process; later calls give the first result.
Status init();

// A pipeline from a launch description. A description that does not parse
// gives "building pipeline: <description>" with GStreamer's reason.
Result<Ref<GstElement>> parse_launch(std::string_view description);

// parse_launch whose result must be a pipeline ("not a pipeline").
Result<Ref<GstElement>> parse_pipeline(std::string_view description);

// A named element of a bin, or nothing (callers word their own error).
Ref<GstElement> find_element(GstElement* bin, const char* name);

// The first element of a bin (searched recursively) made by the named
// factory, or nothing.
Ref<GstElement> find_by_factory(GstElement* bin, std::string_view factory);

// A named element of a bin ("pipeline has no <name>" when missing).
Result<Ref<GstElement>> element_by_name(GstElement* bin, const char* name);

// The named appsrc of a pipeline; "<what> has no appsrc" when it is missing
// or is another kind of element.
Result<Ref<GstElement>> find_appsrc(GstElement* pipeline, const char* name = "src",
                                    std::string_view what = "pipeline");

// Sets a pipeline playing and waits up to the limit for the change to
// finish. A refused change gives the text "starting <what>".
Status start(GstElement* pipeline, std::string_view what, GstClockTime limit = 5 * GST_SECOND);

// Sets a pipeline playing without waiting: success, asynchronous and
// no-preroll results all count as started; a refused change gives
// "starting <what>".
Status play(GstElement* pipeline, std::string_view what);

// Sets the NULL state (waiting for it), as every pipeline gets before it is
// released.
void stop(GstElement* pipeline);

// The text of the first error waiting on the bus ("message (debug)"), without
// blocking; messages before it are dropped, those after it stay. Nothing when
// there is none (or no bus).
std::optional<std::string> take_bus_error(GstBus* bus);

}  // namespace vantorel::gst
