// The 30 IMFAttributes methods of the activator, the source and the stream:
// each passes its arguments unchanged to the object's own attribute store
// (made with MFCreateAttributes) and answers S_OK for any success.
//
// None of them takes the object's lock or checks for shutdown: the store
// guards itself, and the attributes keep answering after Shutdown.
#pragma once

#include "platform/com/com_ptr.hpp"
#include "platform/mf/attributes.hpp"

#include <utility>

namespace vantorel::wincam {

// Base is an interface derived from IMFAttributes, such as IMFActivate, whose own methods stay for
// the derived class to implement. Each call here dereferences store_ without a check, so the store
// has to be set before the first one.
template <class Base>
class ForwardAttributes : public Base {
public:
    HRESULT GetItem(REFGUID k, PROPVARIANT* v) noexcept override { return ok(store_->GetItem(k, v)); }
    HRESULT GetItemType(REFGUID k, MF_ATTRIBUTE_TYPE* t) noexcept override { return ok(store_->GetItemType(k, t)); }
    // The answer to the comparison comes back through r; the returned code only says whether the
    // comparison could be made.
    HRESULT CompareItem(REFGUID k, REFPROPVARIANT v, BOOL* r) noexcept override {
        return ok(store_->CompareItem(k, v, r));
    }
    // The object's own store is the left side of the comparison and t the right, which matters for
    // match types that are not symmetric.
    HRESULT Compare(IMFAttributes* t, MF_ATTRIBUTES_MATCH_TYPE m, BOOL* r) noexcept override {
        return ok(store_->Compare(t, m, r));
    }
    HRESULT GetUINT32(REFGUID k, UINT32* v) noexcept override { return ok(store_->GetUINT32(k, v)); }
    HRESULT GetUINT64(REFGUID k, UINT64* v) noexcept override { return ok(store_->GetUINT64(k, v)); }
    HRESULT GetDouble(REFGUID k, double* v) noexcept override { return ok(store_->GetDouble(k, v)); }
    HRESULT GetGUID(REFGUID k, GUID* v) noexcept override { return ok(store_->GetGUID(k, v)); }
    HRESULT GetStringLength(REFGUID k, UINT32* n) noexcept override { return ok(store_->GetStringLength(k, n)); }
    // The caller supplies the buffer and its size in characters, and a buffer that is too small
    // comes back as the store's own error.
    HRESULT GetString(REFGUID k, LPWSTR b, UINT32 s, UINT32* n) noexcept override {
        return ok(store_->GetString(k, b, s, n));
    }
    // The store allocates the string and ownership passes straight through to the caller, who
    // frees it with CoTaskMemFree. No copy is kept here.
    HRESULT GetAllocatedString(REFGUID k, LPWSTR* v, UINT32* n) noexcept override {
        return ok(store_->GetAllocatedString(k, v, n));
    }
    HRESULT GetBlobSize(REFGUID k, UINT32* n) noexcept override { return ok(store_->GetBlobSize(k, n)); }
    HRESULT GetBlob(REFGUID k, UINT8* b, UINT32 s, UINT32* n) noexcept override {
        return ok(store_->GetBlob(k, b, s, n));
    }
    // Same ownership as GetAllocatedString: the caller frees the block.
    HRESULT GetAllocatedBlob(REFGUID k, UINT8** b, UINT32* n) noexcept override {
        return ok(store_->GetAllocatedBlob(k, b, n));
    }
    // The pointer handed out carries a reference that the caller has to release.
    HRESULT GetUnknown(REFGUID k, REFIID i, LPVOID* p) noexcept override { return ok(store_->GetUnknown(k, i, p)); }
    HRESULT SetItem(REFGUID k, REFPROPVARIANT v) noexcept override { return ok(store_->SetItem(k, v)); }
    HRESULT DeleteItem(REFGUID k) noexcept override { return ok(store_->DeleteItem(k)); }
    HRESULT DeleteAllItems() noexcept override { return ok(store_->DeleteAllItems()); }
    HRESULT SetUINT32(REFGUID k, UINT32 v) noexcept override { return ok(store_->SetUINT32(k, v)); }
    HRESULT SetUINT64(REFGUID k, UINT64 v) noexcept override { return ok(store_->SetUINT64(k, v)); }
    HRESULT SetDouble(REFGUID k, double v) noexcept override { return ok(store_->SetDouble(k, v)); }
    HRESULT SetGUID(REFGUID k, REFGUID v) noexcept override { return ok(store_->SetGUID(k, v)); }
    HRESULT SetString(REFGUID k, LPCWSTR v) noexcept override { return ok(store_->SetString(k, v)); }
    HRESULT SetBlob(REFGUID k, const UINT8* b, UINT32 s) noexcept override { return ok(store_->SetBlob(k, b, s)); }
    HRESULT SetUnknown(REFGUID k, IUnknown* v) noexcept override { return ok(store_->SetUnknown(k, v)); }
    // Locks the store, not the object. Since every method here ends in the same store, the lock
    // also holds off calls that other threads make through this object, until the matching
    // UnlockStore.
    HRESULT LockStore() noexcept override { return ok(store_->LockStore()); }
    HRESULT UnlockStore() noexcept override { return ok(store_->UnlockStore()); }
    HRESULT GetCount(UINT32* n) noexcept override { return ok(store_->GetCount(n)); }
    // Indices can shift when items are added or removed, so a client walking from 0 to GetCount -
    // 1 should hold LockStore around the whole walk.
    HRESULT GetItemByIndex(UINT32 i, GUID* k, PROPVARIANT* v) noexcept override {
        return ok(store_->GetItemByIndex(i, k, v));
    }
    // Replaces whatever the destination held. CameraActivator::build_source does the same copy
    // directly on attribute_store(), so it sees the store's own result code.
    HRESULT CopyAllItems(IMFAttributes* d) noexcept override { return ok(store_->CopyAllItems(d)); }

protected:
    // Protected, like the destructor, so the class serves only as a base. It leaves store_ empty
    // for the derived constructor to fill.
    ForwardAttributes() = default;
    ~ForwardAttributes() = default;

    // Set once, by the object's constructor, before any client sees it.
    void set_attribute_store(com::ComPtr<IMFAttributes> store) noexcept { store_ = std::move(store); }
    // Lends the pointer without adding a reference, so it is good only while the object lives.
    IMFAttributes* attribute_store() const noexcept { return store_.Get(); }

private:
    // Turns other success codes such as S_FALSE into S_OK, so clients that compare with S_OK are
    // not misled. Failure codes pass unchanged.
    static HRESULT ok(HRESULT hr) noexcept { return SUCCEEDED(hr) ? S_OK : hr; }

    // The object's reference to its store, released when the object is destroyed.
    com::ComPtr<IMFAttributes> store_;
};

}  // namespace vantorel::wincam
