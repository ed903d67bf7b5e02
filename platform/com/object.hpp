// Base of every COM object our layers and the camera library implement: one
// atomic reference count shared by all of the object's interfaces, freed on
// the last Release, an optional weak-reference source, and a count of live
// objects that tests read to prove nothing leaked.
//
// Objects are made with com::make (the only place that uses new for them) and
// free themselves; a Release below zero is a programming error that ends the
// process.
#pragma once

#include "platform/com/com_ptr.hpp"
#include "platform/com/inspectable.hpp"
#include "platform/com/unknown.hpp"

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <utility>

namespace vantorel::com {

// Objects of ours alive in this process (made and not yet freed).
std::size_t live_objects() noexcept;

namespace detail {

// The count block: outlives the object while weak references hold it.
struct RefBlock {
    std::atomic<std::uint64_t> strong{1};
    std::atomic<std::uint64_t> holders{1};  // the object plus each weak reference
    IUnknown* identity = nullptr;           // valid while strong > 0

    // Takes a strong reference unless the object is already gone.
    bool try_add_strong() noexcept;
    void add_holder() noexcept { holders.fetch_add(1, std::memory_order_relaxed); }
    void release_holder() noexcept;
};

RefBlock* new_ref_block();
void object_made() noexcept;
void object_freed() noexcept;
[[noreturn]] void fatal(const char* what) noexcept;
HRESULT make_weak_reference(RefBlock* block, IWeakReference** out) noexcept;

}  // namespace detail

// One row of a QueryInterface table: an identifier and the interface pointer
// that answers it.
struct InterfaceEntry {
    const IID& iid;
    IUnknown* itf;
};

// The entry for interface I reached through Via (for I = IUnknown, name the
// interface whose IUnknown is the object's identity).
template <class I, class Via = I, class Self>
InterfaceEntry entry(Self* self) noexcept {
    return {uuidof<I>(), static_cast<IUnknown*>(static_cast<I*>(static_cast<Via*>(self)))};
}

// Answers riid from the table: E_POINTER for a null output, E_NOINTERFACE
// with the output null when no row matches; a match adds a reference.
HRESULT query_table(REFIID riid, void** ppv, std::initializer_list<InterfaceEntry> table) noexcept;

template <class First, class... Rest>
class Object : public First, public Rest... {
public:
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    ULONG AddRef() noexcept override {
        return static_cast<ULONG>(block_->strong.fetch_add(1, std::memory_order_relaxed) + 1);
    }

    ULONG Release() noexcept override {
        const std::uint64_t before = block_->strong.fetch_sub(1, std::memory_order_acq_rel);
        if (before == 0) detail::fatal("COM object released below zero");
        if (before == 1) final_release();
        return static_cast<ULONG>(before - 1);
    }

    // IWeakReferenceSource, for objects that list it among their interfaces
    // (an override only for those, so it can't say so).
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Winconsistent-missing-override"
#endif
    HRESULT GetWeakReference(IWeakReference** weakReference) noexcept {
        return detail::make_weak_reference(block_, weakReference);
    }
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

protected:
    Object() : block_(detail::new_ref_block()) {
        block_->identity = static_cast<IUnknown*>(static_cast<First*>(this));
        detail::object_made();
    }

    virtual ~Object() {
        detail::object_freed();
        block_->release_holder();
    }

    // Called when the count reaches zero; frees the object unless a derived
    // class recycles it (a pool sample goes back to its allocator).
    virtual void final_release() noexcept { delete this; }

    // For recycled objects, which rest at a count of zero and start again at
    // one for their next owner.
    void set_ref_count(std::uint64_t count) noexcept { block_->strong.store(count, std::memory_order_release); }

    std::uint64_t ref_count() const noexcept { return block_->strong.load(std::memory_order_relaxed); }

private:
    detail::RefBlock* block_;
};

// Makes an object with a count of one; empty when memory runs out.
template <class T, class... Args>
ComPtr<T> make(Args&&... args) noexcept {
    ComPtr<T> out;
    try {
        out.Attach(new T(std::forward<Args>(args)...));
    } catch (...) {
    }
    return out;
}

}  // namespace vantorel::com
