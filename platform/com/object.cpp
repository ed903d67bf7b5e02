/*
 * Counts references and live objects for COM implementations and lets weak references outlast
 * their target. An object's count block holds two counts: strong decides when the object goes,
 * holders when the block itself is freed. Resolving a weak reference raises strong only if it
 * isn't zero, then queries the object through its identity pointer.
 */
#include "platform/com/object.hpp"

#include <cstdio>
#include <cstdlib>

namespace vantorel::com {
namespace {

std::atomic<std::size_t> g_live{0};

// A weak reference: keeps the count block, never the object.
class WeakReference final : public Object<IWeakReference> {
public:
    explicit WeakReference(detail::RefBlock* block) : block_(block) { block_->add_holder(); }

    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override {
        return query_table(riid, ppv, {entry<IWeakReference>(this), entry<IUnknown, IWeakReference>(this)});
    }

    HRESULT Resolve(REFIID riid, IInspectable** objectReference) noexcept override {
        if (!objectReference) return E_POINTER;
        *objectReference = nullptr;
        // A dead target is no failure: the caller gets S_OK with a null output. Otherwise this
        // temporary reference keeps the object alive through the query.
        if (!block_->try_add_strong()) return S_OK;
        IUnknown* identity = block_->identity;
        HRESULT hr = identity->QueryInterface(riid, reinterpret_cast<void**>(objectReference));
        identity->Release();
        return hr;
    }

private:
    ~WeakReference() override { block_->release_holder(); }

    // The target's block; the base class has a separate private one that counts references to this
    // weak reference itself.
    detail::RefBlock* block_;
};

}  // namespace

std::size_t live_objects() noexcept { return g_live.load(); }

HRESULT query_table(REFIID riid, void** ppv, std::initializer_list<InterfaceEntry> table) noexcept {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    for (const auto& row : table) {
        if (row.iid == riid) {
            row.itf->AddRef();
            *ppv = row.itf;
            return S_OK;
        }
    }
    return E_NOINTERFACE;
}

namespace detail {

bool RefBlock::try_add_strong() noexcept {
    std::uint64_t n = strong.load(std::memory_order_relaxed);
    // A plain increment could lift the count from 0 back to 1 while the object is being destroyed.
    // A failed exchange reloads n, so a drop to zero ends the loop.
    while (n != 0) {
        if (strong.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel)) return true;
    }
    return false;
}

void RefBlock::release_holder() noexcept {
    if (holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

RefBlock* new_ref_block() { return new RefBlock; }
void object_made() noexcept { g_live.fetch_add(1); }
void object_freed() noexcept { g_live.fetch_sub(1); }

void fatal(const char* what) noexcept {
    std::fprintf(stderr, "fatal: %s\n", what);
    std::abort();
}

HRESULT make_weak_reference(RefBlock* block, IWeakReference** out) noexcept {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto ref = make<WeakReference>(block);
    if (!ref) return E_OUTOFMEMORY;
    *out = ref.Detach();
    return S_OK;
}

}  // namespace detail
}  // namespace vantorel::com
