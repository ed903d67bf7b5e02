/*
 * Wraps GStreamer's C calls in owning handles and in Status or Result values. Building goes
 * through parse_launch, which runs init first; parse_pipeline and the find functions then narrow
 * by type, name or factory. A built pipeline is set going by start or play, its posted errors are
 * collected with take_bus_error, and stop brings it down to NULL. PictureMap stands apart: it maps
 * one buffer for reading and hands out its rows.
 */
#include "receiver/media/gst.hpp"

#include <gst/app/gstappsrc.h>

#include <mutex>

namespace vantorel::gst {

void PipelineStop::operator()(GstElement* p) const noexcept {
    if (p == nullptr) return;
    // GStreamer requires an element to be in the NULL state when its last reference goes, so the
    // stop has to come before the unref.
    stop(p);
    gst_object_unref(p);
}

PictureMap::PictureMap(GstBuffer* buffer, const GstVideoInfo& info) {
    // Returning here leaves mapped_ false, which makes the accessors give empty results. A height
    // of 0 must not get through, since rows() subtracts one from it as an unsigned number.
    if (GST_VIDEO_INFO_N_PLANES(&info) != 1 || GST_VIDEO_INFO_HEIGHT(&info) <= 0) return;
    mapped_ = gst_video_frame_map(&frame_, &info, buffer, GST_MAP_READ);
    // row_bytes() gives 0 until mapped_ is set, so this test has to follow the mapping. It also
    // turns away negative strides, which stride() would cast to a huge size. Clearing the flag
    // after unmapping keeps the destructor from unmapping twice.
    if (mapped_ && GST_VIDEO_FRAME_PLANE_STRIDE(&frame_, 0) < static_cast<gint>(row_bytes())) {
        gst_video_frame_unmap(&frame_);
        mapped_ = false;
    }
}

PictureMap::~PictureMap() {
    if (mapped_) gst_video_frame_unmap(&frame_);
}

size_t PictureMap::stride() const noexcept {
    return mapped_ ? static_cast<size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame_, 0)) : 0;
}

size_t PictureMap::row_bytes() const noexcept {
    if (!mapped_) return 0;
    const gint width = GST_VIDEO_FRAME_WIDTH(&frame_);
    const gint pixel = GST_VIDEO_FRAME_COMP_PSTRIDE(&frame_, 0);
    return width > 0 && pixel > 0 ? static_cast<size_t>(width) * static_cast<size_t>(pixel) : 0;
}

std::span<const uint8_t> PictureMap::rows() const noexcept {
    if (!mapped_) return {};
    const auto* first = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame_, 0));
    const auto height = static_cast<size_t>(GST_VIDEO_FRAME_HEIGHT(&frame_));
    // The last row counts without its padding, which the buffer need not contain. A YUY2 picture 3
    // wide and 4 high with a stride of 8 spans 8 x 3 + 6 = 30 bytes, not 32; packed() makes 24 of
    // them.
    return {first, stride() * (height - 1) + row_bytes()};
}

std::vector<uint8_t> PictureMap::packed() const {
    std::vector<uint8_t> out;
    if (!mapped_) return out;
    const auto all = rows();
    const size_t height = static_cast<size_t>(GST_VIDEO_FRAME_HEIGHT(&frame_));
    out.reserve(row_bytes() * height);
    for (size_t y = 0; y < height; ++y) {
        const auto row = all.subspan(y * stride(), row_bytes());
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

Status init() {
    static std::once_flag once;
    static std::string failure;
    // Threads arriving during the first call wait for it to finish. The text is written only in
    // here, so it can be read below without a lock, and a failure is kept for the life of the
    // process, not retried.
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
    // A string_view need not end in a zero byte, which the C parser relies on.
    const std::string text(description);
    GError* raw = nullptr;
    // Strict: an element that is missing fails the whole description instead
    // of leaving a half-linked pipeline.
    GstElement* element =
        gst_parse_launch_full(text.c_str(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &raw);
    ErrorRef err(raw);
    if (err || element == nullptr) {
        // No handle owns the element yet, so one returned along with an error is released by hand.
        if (element) gst_object_unref(element);
        return Error(err ? err->message : "could not build the pipeline").context("building pipeline: " + text);
    }
    // The description gives a floating reference; take it as ours.
    if (g_object_is_floating(element)) gst_object_ref_sink(element);
    return Ref<GstElement>(element);
}

Result<Ref<GstElement>> parse_pipeline(std::string_view description) {
    auto element = parse_launch(description);
    if (!element) return element;
    // A description of a single element gives that bare element, not a pipeline; the handle
    // releases it on this return.
    if (!GST_IS_PIPELINE(element->get())) return Error("not a pipeline");
    return element;
}

Ref<GstElement> find_element(GstElement* bin, const char* name) {
    return Ref<GstElement>(GST_IS_BIN(bin) ? gst_bin_get_by_name(GST_BIN(bin), name) : nullptr);
}

Ref<GstElement> find_by_factory(GstElement* bin, std::string_view factory) {
    if (!GST_IS_BIN(bin)) return {};
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(bin));
    GValue item = G_VALUE_INIT;
    GstElement* found = nullptr;
    bool more = true;
    while (found == nullptr && more) {
        switch (gst_iterator_next(it, &item)) {
            case GST_ITERATOR_OK: {
                auto* element = GST_ELEMENT(g_value_get_object(&item));
                GstElementFactory* f = gst_element_get_factory(element);
                // The iterator's value holds its own reference, dropped by the reset below, so a
                // match takes another one for the caller first.
                if (f != nullptr && factory == GST_OBJECT_NAME(f)) found = GST_ELEMENT(gst_object_ref(element));
                g_value_reset(&item);
                break;
            }
            // The bin's contents changed during the walk, so it begins again from the start.
            // Nothing needs undoing, as the loop ends at the first match.
            case GST_ITERATOR_RESYNC:
                gst_iterator_resync(it);
                break;
            default:
                more = false;
                break;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return Ref<GstElement>(found);
}

Result<Ref<GstElement>> element_by_name(GstElement* bin, const char* name) {
    auto element = find_element(bin, name);
    if (!element) return Error(std::string("pipeline has no ") + name);
    return element;
}

Result<Ref<GstElement>> find_appsrc(GstElement* pipeline, const char* name, std::string_view what) {
    auto src = find_element(pipeline, name);
    if (!src || !GST_IS_APP_SRC(src.get())) return Error(std::string(what) + " has no appsrc");
    return src;
}

Status start(GstElement* pipeline, std::string_view what, GstClockTime limit) {
    const auto ret = gst_element_set_state(pipeline, GST_STATE_PLAYING);
    if (ret == GST_STATE_CHANGE_FAILURE) return Error("starting " + std::string(what));
    if (ret == GST_STATE_CHANGE_ASYNC) {
        // Only a failure counts as an error: when the limit runs out with the change still under
        // way, the result is success.
        if (gst_element_get_state(pipeline, nullptr, nullptr, limit) == GST_STATE_CHANGE_FAILURE) {
            return Error("starting " + std::string(what));
        }
    }
    return {};
}

Status play(GstElement* pipeline, std::string_view what) {
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        return Error("starting " + std::string(what));
    }
    return {};
}

void stop(GstElement* pipeline) {
    if (pipeline == nullptr) return;
    gst_element_set_state(pipeline, GST_STATE_NULL);
    // Waits without a limit. Do not call this from one of the pipeline's own streaming threads,
    // because the change to NULL waits for those to end.
    gst_element_get_state(pipeline, nullptr, nullptr, GST_CLOCK_TIME_NONE);
}

std::optional<std::string> take_bus_error(GstBus* bus) {
    if (bus == nullptr) return std::nullopt;
    MiniRef<GstMessage> message(gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR));
    if (!message) return std::nullopt;
    GError* raw = nullptr;
    gchar* debug_raw = nullptr;
    gst_message_parse_error(message.get(), &raw, &debug_raw);
    ErrorRef error(raw);
    CharRef debug(debug_raw);
    std::string text = error && error->message ? error->message : "unknown error";
    // An empty debug text is left out, so the message never ends in " ()".
    if (debug && *debug) text += " (" + std::string(debug.get()) + ")";
    return text;
}

}  // namespace vantorel::gst
