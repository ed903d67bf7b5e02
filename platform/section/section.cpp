/*
 * Wraps POSIX shared-memory objects in move-only owners: a Handle holds the descriptor plus the
 * size asked for, and a View holds one mapping. The usual path is open, create or create_new, then
 * map, with both owners releasing what they hold on destruction. Names pass through object_name
 * first, so the functions that open and the one that removes agree on the object for a user.
 */
#include "platform/section/section.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <utility>

namespace vantorel::section {
namespace {

// Compares as unsigned 64-bit values. An object that exists but has not been sized yet has size 0,
// so for any nonzero `size` it yields invalid_data.
Status check_object(int fd, std::size_t size) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Error::from_last_errno().context("checking the section");
    if (st.st_uid != ::geteuid()) {
        return Error("the section belongs to another user", ErrorKind::permission_denied);
    }
    if (static_cast<std::uint64_t>(st.st_size) < size) {
        return Error("the section is smaller than expected", ErrorKind::invalid_data);
    }
    return {};
}

}  // namespace

Handle::~Handle() { close(); }

Handle::Handle(Handle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

// Closes the current descriptor before taking the new one, and leaves the source at -1 and 0 so
// that its destructor closes nothing. The self check keeps a self-move from closing the descriptor
// it should keep.
Handle& Handle::operator=(Handle&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void Handle::close() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    size_ = 0;
}

View::~View() { unmap(); }

View::View(View&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

View& View::operator=(View&& other) noexcept {
    if (this != &other) {
        unmap();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

// Resetting both fields makes a second call harmless, which the destructor relies on after an
// explicit unmap.
void View::unmap() noexcept {
    if (data_) ::munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
}

// The name "cache" for user 1000 becomes "/cache.1000".
std::string object_name(std::string_view name) {
    return "/" + std::string(name) + "." + std::to_string(::geteuid());
}

Result<Handle> open(std::string_view name, std::size_t size) {
    const std::string object = object_name(name);
    const int fd = ::shm_open(object.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0);
    if (fd < 0) return Error::from_last_errno().context("opening section " + object);
    // The Handle takes the descriptor before any check, so each error return below closes it.
    Handle handle(fd, size);
    if (auto checked = check_object(fd, size); !checked) return std::move(checked).error();
    return handle;
}

Result<Handle> create(std::string_view name, std::size_t size) {
    const std::string object = object_name(name);
    const int fd = ::shm_open(object.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Error::from_last_errno().context("creating section " + object);
    Handle handle(fd, size);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Error::from_last_errno().context("creating section " + object);
    if (st.st_uid != ::geteuid()) {
        return Error("the section belongs to another user", ErrorKind::permission_denied);
    }
    // A new object has size 0; growing it gives zero-filled memory.
    if (static_cast<std::uint64_t>(st.st_size) < size && ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        return Error::from_last_errno().context("sizing section " + object);
    }
    return handle;
}

Result<Handle> create_new(std::string_view name, std::size_t size) {
    const std::string object = object_name(name);
    // O_EXCL makes the call fail on an existing name, which is what makes the unlink after a
    // failed resize legitimate: the object was made here.
    const int fd = ::shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Error::from_last_errno().context("creating section " + object);
    Handle handle(fd, size);
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        // The error is captured before shm_unlink, which may overwrite errno.
        Error error = Error::from_last_errno().context("sizing section " + object);
        ::shm_unlink(object.c_str());
        return error;
    }
    return handle;
}

Result<View> map(const Handle& handle) {
    if (!handle.valid()) return Error("mapping a closed section", ErrorKind::other);
    // The mapping does not depend on the descriptor, so a View outlives a closed Handle.
    void* data = ::mmap(nullptr, handle.size(), PROT_READ | PROT_WRITE, MAP_SHARED, handle.fd_, 0);
    if (data == MAP_FAILED) return Error::from_last_errno().context("mapping section");
    return View(data, handle.size());
}

Status remove(std::string_view name) {
    const std::string object = object_name(name);
    if (::shm_unlink(object.c_str()) != 0) return Error::from_last_errno().context("removing section " + object);
    return {};
}

std::uint64_t tick_ms() noexcept {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // Whole milliseconds, rounded down: 5 s and 250999999 ns give 5250.
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace vantorel::section
