// The camera library end to end: the receiver's frame writer feeds the frame
// section while the camera host pulls samples, once with the camera's objects
// in this process and once through the class store and the loaded library,
// as the camera service reaches it.
#include "camera/factory.hpp"
#include "receiver/camera_output/wincam.hpp"
#include "tests/support/camera_scenario.hpp"
#include "tests/support/com_leak_check.hpp"
#include "tests/support/platform_env.hpp"
#include "tests/support/private_shm.hpp"
#include "tests/support/section_reader.hpp"
#include "tools/camera_host/camera.hpp"
#include "tools/camera_host/library.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace vantorel {
namespace {

using com::ComPtr;
using namespace std::chrono_literals;

const std::filesystem::path kLibrary = std::filesystem::path(VANTOREL_BINARY_DIR) / "bin" / "libvantorel_camera.so";

using CameraEndToEnd = testing::ComLeakCheck;

// Every object of the camera and of the host is gone at the end (the
// fixture counts them).
TEST_F(CameraEndToEnd, InProcessWithASectionOfItsOwn) {
    const std::string name = testing::unique_section_name();
    {
        ComPtr<IMFActivate> activator;
        ASSERT_EQ(wincam::create_activator(name, IID_IMFActivate, reinterpret_cast<void**>(activator.GetAddressOf())),
                  S_OK);
        auto camera = camera_host::Camera::activate(activator);
        ASSERT_TRUE(camera) << camera.error().message();
        testing::run_camera_scenario(**camera, name);
        EXPECT_TRUE((*camera)->shutdown());
    }
    (void)section::remove(name);
}

// A weak reference to one of the library's objects.
ComPtr<IWeakReference> weak(IUnknown* object) {
    ComPtr<IWeakReferenceSource> source;
    ComPtr<IWeakReference> reference;
    EXPECT_EQ(object->QueryInterface(IID_IWeakReferenceSource, reinterpret_cast<void**>(source.GetAddressOf())), S_OK);
    if (source) {
        EXPECT_EQ(source->GetWeakReference(reference.GetAddressOf()), S_OK);
    }
    return reference;
}

bool gone(IWeakReference* reference) {
    ComPtr<IInspectable> object;
    return SUCCEEDED(reference->Resolve(IID_IInspectable, object.GetAddressOf())) && !object;
}

// The product's own section name, in a shared-memory folder of this test's
// own; the library found through the virtual-camera store and the class
// store, loaded with dlopen. The library's objects count in the library's
// own copy of the platform layer, so they are watched through weak
// references; the host's objects count here.
TEST(CameraEndToEndLoaded, ThroughTheClassStoreAndTheLoadedLibrary) {
    if (const std::string why = testing::use_private_shared_memory(); !why.empty()) {
        GTEST_SKIP() << "no private shared-memory folder: " << why;
    }
    testing::PlatformRoots roots;
    ASSERT_TRUE(camera_host::register_library(kLibrary));
    ASSERT_TRUE(wincam::register_camera());
    auto entry = camera_host::find_camera("Vantorel");
    ASSERT_TRUE(entry) << entry.error().message();
    EXPECT_EQ(std::filesystem::canonical(entry->library), std::filesystem::canonical(kLibrary));
    auto library = camera_host::load_library(entry->library);
    ASSERT_TRUE(library) << library.error().message();

    const std::size_t baseline = com::live_objects();
    std::vector<ComPtr<IWeakReference>> objects;
    {
        auto camera = camera_host::Camera::create(*library, entry->source_class);
        ASSERT_TRUE(camera) << camera.error().message();
        objects.push_back(weak((*camera)->activator()));
        objects.push_back(weak((*camera)->source()));
        testing::run_camera_scenario(**camera, std::string(wincam::kSectionName));
        objects.push_back(weak((*camera)->stream()));
        EXPECT_TRUE((*camera)->shutdown());
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    auto all_gone = [&] {
        for (const auto& object : objects) {
            if (!object || !gone(object.Get())) return false;
        }
        return com::live_objects() == baseline;
    };
    while (!all_gone() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    for (std::size_t i = 0; i < objects.size(); ++i) {
        ASSERT_TRUE(objects[i]);
        EXPECT_TRUE(gone(objects[i].Get())) << "object " << i << " of the camera (activator, source, stream) lives on";
    }
    EXPECT_EQ(com::live_objects(), baseline) << "objects of the host left alive";
    EXPECT_EQ(library->can_unload_now(), S_FALSE);
}

}  // namespace
}  // namespace vantorel
