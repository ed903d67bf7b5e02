// Where GStreamer finds its plug-ins. A build that ships its own GStreamer
// keeps it beside the programs ("gstreamer/plugins" and "gst-plugin-scanner"
// in the program's folder); both programs point GStreamer at that copy
// before it starts, with a registry of its own in the user's private data
// folder, so a system GStreamer's registry is never mixed in.
#pragma once

#include <filesystem>

namespace vantorel::gst {

// The same as use_bundled_plugins_beside for the running program's folder;
// nothing when the program's path is unknown.
void use_bundled_plugins();

// When `program_folder`/gstreamer/plugins is a folder (links followed), sets
// GST_PLUGIN_SYSTEM_PATH_1_0 to it, GST_PLUGIN_SCANNER_1_0 to
// `program_folder`/gst-plugin-scanner when that exists, and GST_REGISTRY_1_0
// to "gstreamer-registry.bin" in the data folder (when there is one),
// overwriting inherited values. Otherwise the environment stays as it was.
// Must run before GStreamer starts and before any other thread exists.
void use_bundled_plugins_beside(const std::filesystem::path& program_folder);

}  // namespace vantorel::gst
