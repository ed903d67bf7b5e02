// The camera's end-to-end run, shared by the in-process and the loaded-library
// tests: a writer sends numbered 1920×1080 frames into the frame section while
// the camera host pulls samples, and every sample must be a whole, fresh
// frame scaled as the camera scales, or the placeholder when it is due.
#pragma once

#include "tools/camera_host/camera.hpp"

#include <string>

namespace vantorel::testing {

// Starts the camera (not yet started) at 1280×720 before any section
// exists, runs the writer, pulls 90 samples at 30 a second, then three
// threads at once, then the other two media types, then stops the writer and
// waits for the placeholder. Ends with the camera stopped.
void run_camera_scenario(camera_host::Camera& camera, const std::string& section_name);

}  // namespace vantorel::testing
