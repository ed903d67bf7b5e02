// The attribute store that every object of the Media Foundation layer keeps,
// and AttributesImpl, which gives an interface derived from IMFAttributes its
// 30 methods over such a store. Internal to the platform layers.
#pragma once

#include "platform/mf/attributes.hpp"

#include <mutex>
#include <vector>

namespace vantorel::mf::impl {

// Keeps keys and PROPVARIANT values as a flat vector of pairs next to one mutex. The method set
// mirrors IMFAttributes, but nothing here is virtual and the class has no reference count, so a
// store lives exactly as long as the object that embeds it.
class AttributeStore {
public:
    AttributeStore() = default;
    // PROPVARIANT is a plain C struct without a destructor. Destroying the vector alone would not
    // release the strings, blobs or interface pointers its values refer to, so the store needs a
    // destructor of its own.
    ~AttributeStore();
    // A memberwise copy would leave two stores holding the same pointers inside their
    // PROPVARIANTs. To carry items over to another object, go through CopyAllItems, which works on
    // the IMFAttributes interface.
    AttributeStore(const AttributeStore&) = delete;
    AttributeStore& operator=(const AttributeStore&) = delete;

    HRESULT GetItem(REFGUID key, PROPVARIANT* value);
    HRESULT GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type);
    HRESULT CompareItem(REFGUID key, REFPROPVARIANT value, BOOL* result);
    HRESULT Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE match, BOOL* result);
    HRESULT GetUINT32(REFGUID key, UINT32* value);
    HRESULT GetUINT64(REFGUID key, UINT64* value);
    HRESULT GetDouble(REFGUID key, double* value);
    HRESULT GetGUID(REFGUID key, GUID* value);
    HRESULT GetStringLength(REFGUID key, UINT32* length);
    HRESULT GetString(REFGUID key, LPWSTR buffer, UINT32 size, UINT32* length);
    HRESULT GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length);
    HRESULT GetBlobSize(REFGUID key, UINT32* size);
    HRESULT GetBlob(REFGUID key, UINT8* buffer, UINT32 size, UINT32* blob_size);
    HRESULT GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size);
    HRESULT GetUnknown(REFGUID key, REFIID riid, LPVOID* ppv);
    HRESULT SetItem(REFGUID key, REFPROPVARIANT value);
    HRESULT DeleteItem(REFGUID key);
    HRESULT DeleteAllItems();
    HRESULT SetUINT32(REFGUID key, UINT32 value);
    HRESULT SetUINT64(REFGUID key, UINT64 value);
    HRESULT SetDouble(REFGUID key, double value);
    HRESULT SetGUID(REFGUID key, REFGUID value);
    HRESULT SetString(REFGUID key, LPCWSTR value);
    HRESULT SetBlob(REFGUID key, const UINT8* buffer, UINT32 size);
    HRESULT SetUnknown(REFGUID key, IUnknown* value);
    // Each LockStore must be paired with an UnlockStore by the caller; no guard object is handed
    // out that would do it on an early return.
    HRESULT LockStore();
    HRESULT UnlockStore();
    HRESULT GetCount(UINT32* count);
    HRESULT GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value);
    HRESULT CopyAllItems(IMFAttributes* dest);

private:
    // Copying an Item copies only the bits of the PROPVARIANT, including its pointers. Treat one
    // copy as the owner and drop the other without clearing it.
    struct Item {
        GUID key;
        PROPVARIANT value;
    };

    // Must hold mutex_.
    Item* find(REFGUID key);
    // Reports through an HRESULT where find has only a pointer, so a getter can pass a failure
    // straight on to its caller.
    HRESULT typed(REFGUID key, VARTYPE vt, Item** out);
    // Takes over `value` (already a private copy).
    HRESULT store(REFGUID key, PROPVARIANT value);

    // Recursive, so the thread that owns it can enter another method that locks it without
    // deadlocking. Every lock still needs its own unlock, made on that same thread.
    std::recursive_mutex mutex_;
    // Growing or erasing moves elements, so an Item pointer into this vector must not be kept
    // across a change to the store or past the release of the mutex.
    std::vector<Item> items_;
};

// Base must derive from IMFAttributes, or the overrides below do not compile. Each override
// forwards its arguments unchanged, so argument checks and locking belong in AttributeStore. The
// IUnknown methods and whatever Base adds to IMFAttributes stay open for the deriving class, as
// StreamDescriptor does with its identifier and media type handler.
template <class Base>
class AttributesImpl : public Base {
public:
    HRESULT GetItem(REFGUID k, PROPVARIANT* v) override { return attributes_.GetItem(k, v); }
    HRESULT GetItemType(REFGUID k, MF_ATTRIBUTE_TYPE* t) override { return attributes_.GetItemType(k, t); }
    HRESULT CompareItem(REFGUID k, REFPROPVARIANT v, BOOL* r) override { return attributes_.CompareItem(k, v, r); }
    HRESULT Compare(IMFAttributes* t, MF_ATTRIBUTES_MATCH_TYPE m, BOOL* r) override {
        return attributes_.Compare(t, m, r);
    }
    HRESULT GetUINT32(REFGUID k, UINT32* v) override { return attributes_.GetUINT32(k, v); }
    HRESULT GetUINT64(REFGUID k, UINT64* v) override { return attributes_.GetUINT64(k, v); }
    HRESULT GetDouble(REFGUID k, double* v) override { return attributes_.GetDouble(k, v); }
    HRESULT GetGUID(REFGUID k, GUID* v) override { return attributes_.GetGUID(k, v); }
    HRESULT GetStringLength(REFGUID k, UINT32* n) override { return attributes_.GetStringLength(k, n); }
    HRESULT GetString(REFGUID k, LPWSTR b, UINT32 s, UINT32* n) override { return attributes_.GetString(k, b, s, n); }
    HRESULT GetAllocatedString(REFGUID k, LPWSTR* v, UINT32* n) override {
        return attributes_.GetAllocatedString(k, v, n);
    }
    HRESULT GetBlobSize(REFGUID k, UINT32* n) override { return attributes_.GetBlobSize(k, n); }
    HRESULT GetBlob(REFGUID k, UINT8* b, UINT32 s, UINT32* n) override { return attributes_.GetBlob(k, b, s, n); }
    HRESULT GetAllocatedBlob(REFGUID k, UINT8** b, UINT32* n) override { return attributes_.GetAllocatedBlob(k, b, n); }
    HRESULT GetUnknown(REFGUID k, REFIID i, LPVOID* p) override { return attributes_.GetUnknown(k, i, p); }
    HRESULT SetItem(REFGUID k, REFPROPVARIANT v) override { return attributes_.SetItem(k, v); }
    HRESULT DeleteItem(REFGUID k) override { return attributes_.DeleteItem(k); }
    HRESULT DeleteAllItems() override { return attributes_.DeleteAllItems(); }
    HRESULT SetUINT32(REFGUID k, UINT32 v) override { return attributes_.SetUINT32(k, v); }
    HRESULT SetUINT64(REFGUID k, UINT64 v) override { return attributes_.SetUINT64(k, v); }
    HRESULT SetDouble(REFGUID k, double v) override { return attributes_.SetDouble(k, v); }
    HRESULT SetGUID(REFGUID k, REFGUID v) override { return attributes_.SetGUID(k, v); }
    HRESULT SetString(REFGUID k, LPCWSTR v) override { return attributes_.SetString(k, v); }
    HRESULT SetBlob(REFGUID k, const UINT8* b, UINT32 s) override { return attributes_.SetBlob(k, b, s); }
    HRESULT SetUnknown(REFGUID k, IUnknown* v) override { return attributes_.SetUnknown(k, v); }
    HRESULT LockStore() override { return attributes_.LockStore(); }
    HRESULT UnlockStore() override { return attributes_.UnlockStore(); }
    HRESULT GetCount(UINT32* n) override { return attributes_.GetCount(n); }
    HRESULT GetItemByIndex(UINT32 i, GUID* k, PROPVARIANT* v) override { return attributes_.GetItemByIndex(i, k, v); }
    HRESULT CopyAllItems(IMFAttributes* d) override { return attributes_.CopyAllItems(d); }

protected:
    // Protected rather than private so that a deriving class can use the store directly, as
    // PresentationDescriptor::Clone does to copy its items.
    AttributeStore attributes_;
};

}  // namespace vantorel::mf::impl
