/*
 * Points GStreamer at plugins kept beside the program by setting environment variables, and
 * changes nothing when their folder is missing. GStreamer reads these variables while it
 * initialises, so this has to run before gst::init.
 */
#include "receiver/media/gst_environment.hpp"

#include "platform/paths/folders.hpp"
#include "platform/paths/program.hpp"

#include <stdlib.h>

namespace vantorel::gst {
namespace {

namespace fs = std::filesystem;

bool is_dir(const fs::path& p) {
    std::error_code ec;
    // The error_code overload makes a path that cannot be examined count as no directory instead
    // of throwing.
    return fs::is_directory(p, ec);
}

}  // namespace

void use_bundled_plugins() {
    auto program = paths::program_file();
    if (!program || !program->has_parent_path()) return;
    use_bundled_plugins_beside(program->parent_path());
}

void use_bundled_plugins_beside(const fs::path& program_folder) {
    const fs::path plugins = program_folder / "gstreamer" / "plugins";
    if (!is_dir(plugins)) return;
    ::setenv("GST_PLUGIN_SYSTEM_PATH_1_0", plugins.c_str(), 1);
    const fs::path scanner = program_folder / "gst-plugin-scanner";
    std::error_code ec;
    // Any kind of entry counts: GStreamer reports a scanner it cannot run.
    if (fs::exists(fs::symlink_status(scanner, ec))) ::setenv("GST_PLUGIN_SCANNER_1_0", scanner.c_str(), 1);
    if (auto data = paths::data_dir()) ::setenv("GST_REGISTRY_1_0", (*data / "gstreamer-registry.bin").c_str(), 1);
}

}  // namespace vantorel::gst
