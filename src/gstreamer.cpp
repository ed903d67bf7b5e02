/*
 * Wraps GStreamer's C calls so that handles own references and errors, and failures come back as
 * values. parse_launch() runs init() itself, so a caller can begin there; element_by_name() then
 * finds parts of the pipeline, start() sets it playing and take_bus_error() reads errors it posts.
 * stop() belongs before the last reference goes, since GStreamer expects an element to be in the
 * NULL state when it is freed.
 */
#include "gstreamer.hpp"

#include <mutex>

namespace vantorel::gst {

Status init() {
    static std::once_flag once;
    static std::string failure;
    std::call_once(once, [] {
        GError* raw = nullptr;
        if (!gst_init_check(nullptr, nullptr, &raw)) {
            ErrorRef err(raw);
            failure = std::string("initialising GStreamer: ") + (err ? err->message : "unknown error");
        }
    });
    if (!failure.empty()) return Error(failure);
    return {};
}

Result<Ref<GstElement>> parse_launch(std::string_view description) {
    if (auto st = init(); !st) return std::move(st).error();
    const std::string text(description);
    GError* raw = nullptr;
    // Strict: an element that is missing fails the whole description instead
    // of leaving a half-linked pipeline.
    GstElement* element =
        gst_parse_launch_full(text.c_str(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &raw);
    ErrorRef err(raw);
    if (err || element == nullptr) {
        // GStreamer can return an element along with an error, so the partial pipeline is released
        // here.
        if (element) gst_object_unref(element);
        return Error(err ? err->message : "could not build the pipeline").context("building pipeline: " + text);
    }
    // The description gives a floating reference; take it as ours.
    if (g_object_is_floating(element)) gst_object_ref_sink(element);
    return Ref<GstElement>(element);
}

Result<Ref<GstElement>> element_by_name(GstElement* bin, const char* name) {
    // The lookup also searches nested bins and returns a new reference, which the Ref takes over.
    GstElement* element = GST_IS_BIN(bin) ? gst_bin_get_by_name(GST_BIN(bin), name) : nullptr;
    if (element == nullptr) return Error(std::string("pipeline has no ") + name);
    return Ref<GstElement>(element);
}

Status start(GstElement* pipeline, std::string_view what, GstClockTime limit) {
    const auto ret = gst_element_set_state(pipeline, GST_STATE_PLAYING);
    if (ret == GST_STATE_CHANGE_FAILURE) return Error("starting " + std::string(what));
    if (ret == GST_STATE_CHANGE_ASYNC) {
        // Only a failure counts: a change still under way when the limit runs out returns success.
        if (gst_element_get_state(pipeline, nullptr, nullptr, limit) == GST_STATE_CHANGE_FAILURE) {
            return Error("starting " + std::string(what));
        }
    }
    return {};
}

void stop(GstElement* pipeline) {
    if (pipeline == nullptr) return;
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_element_get_state(pipeline, nullptr, nullptr, GST_CLOCK_TIME_NONE);
}

std::string take_bus_error(GstBus* bus) {
    // Popping with a filter discards the messages queued before the error.
    while (MiniRef<GstMessage> msg{gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)}) {
        GError* raw = nullptr;
        gst_message_parse_error(msg.get(), &raw, nullptr);
        ErrorRef err(raw);
        if (err) return err->message;
    }
    return {};
}

}  // namespace vantorel::gst
