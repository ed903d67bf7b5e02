// The virtual-camera store's files. Internal to the platform layers.
#pragma once

#include "platform/mf/virtual_camera.hpp"

#include <optional>

namespace vantorel::mf::impl {

HRESULT save_camera(const VirtualCameraRecord& record);
// S_OK when it is gone, also when it was never there.
HRESULT remove_camera(MFVirtualCameraAccess access, const GUID& source_class);
std::optional<VirtualCameraRecord> read_camera(const std::filesystem::path& file);

// Whether the class store holds an in-process server for the class.
bool class_registered(const GUID& clsid);

}  // namespace vantorel::mf::impl
