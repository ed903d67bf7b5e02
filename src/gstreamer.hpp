// Small GStreamer helpers: owning handles for GStreamer and GLib objects,
// one-time initialisation, and building pipelines from launch descriptions
// with the errors every module reports the same way.
#pragma once

#include "core/result.hpp"

#include <gst/gst.h>

#include <memory>
#include <string>
#include <string_view>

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
using CharRef = std::unique_ptr<gchar, GFree>;

// Initialises GStreamer once per process; later calls give the first result.
Status init();

// A pipeline from a launch description. A description that does not parse
// gives "building pipeline: <description>" with GStreamer's reason.
Result<Ref<GstElement>> parse_launch(std::string_view description);

// A named element of a bin ("pipeline has no appsrc" when missing).
Result<Ref<GstElement>> element_by_name(GstElement* bin, const char* name);

// Sets a pipeline playing and waits up to the limit for the change to
// finish. A refused change gives the text "starting <what>".
Status start(GstElement* pipeline, std::string_view what, GstClockTime limit = 5 * GST_SECOND);

// Sets the NULL state (waiting for it), as every pipeline gets before it is
// released.
void stop(GstElement* pipeline);

// The text of the first error message on the bus, without waiting; nothing
// when there is none.
std::string take_bus_error(GstBus* bus);

}  // namespace vantorel::gst
