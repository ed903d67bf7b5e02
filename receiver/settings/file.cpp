/*
 * Replaces a file so that its name leads to either the old content or the complete new content.
 * The order carries this: write, flush, close, then rename.
 */
#include "receiver/settings/file.hpp"

#include "core/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vantorel::settings_file {
namespace {

// Reads errno, so it has to run before another system call can overwrite it; below it is evaluated
// before fail closes and unlinks.
Error os_error(std::string what) { return Error::from_last_errno().context(std::move(what)); }

}  // namespace

Status replace(const std::filesystem::path& target, std::string_view bytes, const std::filesystem::path& temp) {
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    // With O_EXCL an existing temp fails here and is left alone, since this call did not create
    // it.
    if (!fd.valid()) return os_error("creating " + temp.string());

    auto fail = [&](Error error) -> Status {
        fd.close();
        ::unlink(temp.c_str());
        return error;
    };
    if (auto written = write_all(fd, bytes); !written) {
        return fail(std::move(written).error().context("writing " + temp.string()));
    }
    if (::fsync(fd.get()) != 0) return fail(os_error("flushing " + temp.string()));
    if (!fd.close()) return fail(os_error("closing " + temp.string()));
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        return fail(os_error("moving " + temp.string() + " to " + target.string()));
    }
    // Make the rename itself durable; the file is in place either way.
    UniqueFd dir(::open(target.parent_path().empty() ? "." : target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) ::fsync(dir.get());
    return {};
}

}  // namespace vantorel::settings_file
