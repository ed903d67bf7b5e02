// Named shared-memory sections: a small opaque-handle API (open or create a
// section, map a view, close both) over POSIX shared memory.
//
// A section called NAME is the shared-memory object "/NAME.<uid>", private to
// the user (mode 0600). After opening, the object's owner must be this user
// and its size at least the size asked for, so a section planted by someone
// else, or one too small to map, is never used.
#pragma once

#include "core/result.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantorel::section {

class View;

// An open section (its handle); closed when it goes.
class Handle {
public:
    Handle() = default;
    ~Handle();
    Handle(Handle&& other) noexcept;
    Handle& operator=(Handle&& other) noexcept;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    bool valid() const noexcept { return fd_ >= 0; }
    std::size_t size() const noexcept { return size_; }
    void close() noexcept;

private:
    friend Result<Handle> open(std::string_view name, std::size_t size);
    friend Result<Handle> create(std::string_view name, std::size_t size);
    friend Result<Handle> create_new(std::string_view name, std::size_t size);
    friend class View;
    friend Result<View> map(const Handle& handle);

    Handle(int fd, std::size_t size) noexcept : fd_(fd), size_(size) {}
    int fd_ = -1;
    std::size_t size_ = 0;
};

// A mapped view of a whole section, read and write; unmapped when it goes.
class View {
public:
    View() = default;
    ~View();
    View(View&& other) noexcept;
    View& operator=(View&& other) noexcept;
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    void* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    bool valid() const noexcept { return data_ != nullptr; }
    void unmap() noexcept;

private:
    friend Result<View> map(const Handle& handle);
    View(void* data, std::size_t size) noexcept : data_(data), size_(size) {}
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

// The shared-memory object's name for a section name.
std::string object_name(std::string_view name);

// Opens an existing section of at least `size` bytes; not_found when there
// is none, permission_denied when another user owns it.
Result<Handle> open(std::string_view name, std::size_t size);

// Opens the section or makes it (zero-filled, owner-only) when it does not
// exist yet; a section that exists with a size below `size` is grown.
Result<Handle> create(std::string_view name, std::size_t size);

// Makes a new section (zero-filled, owner-only); already_exists when the
// name is taken, so the caller knows the section is its own.
Result<Handle> create_new(std::string_view name, std::size_t size);

// Maps `handle.size()` bytes, read and write, shared with every other view.
Result<View> map(const Handle& handle);

// Removes the name; open handles and views stay usable.
Status remove(std::string_view name);

// Milliseconds of the monotonic clock: the same clock in every process.
std::uint64_t tick_ms() noexcept;

}  // namespace vantorel::section
