# System libraries, all from Debian packages (scripts/install-deps).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(spdlog REQUIRED)
find_package(CLI11 CONFIG REQUIRED)
pkg_check_modules(GST REQUIRED IMPORTED_TARGET
  gstreamer-1.0 gstreamer-app-1.0 gstreamer-video-1.0 gstreamer-audio-1.0 gstreamer-pbutils-1.0)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
# Pictures: libjpeg writes snapshots; TurboJPEG and libpng read capture files.
pkg_check_modules(PICTURES REQUIRED IMPORTED_TARGET libjpeg libturbojpeg libpng)
# libyuv scales and converts the window's preview. Debian's package ships no
# pkg-config file, so the library and its headers are looked up directly.
find_path(LIBYUV_INCLUDE_DIR libyuv.h REQUIRED)
find_library(LIBYUV_LIBRARY yuv REQUIRED)
add_library(vantorel_libyuv INTERFACE IMPORTED)
target_include_directories(vantorel_libyuv SYSTEM INTERFACE ${LIBYUV_INCLUDE_DIR})
target_link_libraries(vantorel_libyuv INTERFACE ${LIBYUV_LIBRARY})
if(VANTOREL_TESTS)
  find_package(GTest REQUIRED)
endif()
if(VANTOREL_BENCH)
  find_package(benchmark REQUIRED)
endif()
# The windowed program: Dear ImGui (static, with the GLFW and OpenGL 3
# back-ends and the FreeType builder), GLFW (X11) and OpenGL.
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
pkg_check_modules(GLFW REQUIRED IMPORTED_TARGET glfw3)
find_package(OpenGL REQUIRED)
