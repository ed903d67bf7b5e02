// The virtual-camera pipeline's "wincam" app sink: takes each frame out of
// its GStreamer sample and hands it to the frame writer as a plain frame.
#pragma once

#include "receiver/camera_output/wincam.hpp"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

namespace vantorel::wincam {

// The "wincam" app sink's new-sample callback: pulls the sample and writes it.
// GST_FLOW_EOS when the sink has no sample, GST_FLOW_OK otherwise (dropped
// frames included).
GstFlowReturn write_frame(GstAppSink* sink, FrameWriter& writer);

// Writes one pulled sample, NV12 or YUY2 (packed as NV12): its caps give the
// format, the size ("width" and "height") and the planes' layout. A sample
// without buffer, caps or size, or whose buffer cannot be mapped, is dropped.
void write_sample(GstSample* sample, FrameWriter& writer);

}  // namespace vantorel::wincam
