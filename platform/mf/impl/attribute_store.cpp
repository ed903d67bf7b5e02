/*
 * Keeps attributes as a list of key and PROPVARIANT pairs, searched from front to back. Numeric
 * setters hand their value straight to store(), while values that point to memory or objects go
 * through SetItem, which checks and copies them, so the list owns what it holds. The typed getters
 * go through typed(), which tests both presence and exact type before a union member is read.
 * Public calls work under one recursive mutex, the same one LockStore takes, so a thread that has
 * locked the store can go on calling it.
 */
#include "platform/mf/impl/attribute_store.hpp"

#include "platform/com/com_ptr.hpp"
#include "platform/com/memory.hpp"
#include "platform/mf/mferror.hpp"

#include <cwchar>

namespace vantorel::mf::impl {
namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// The same tag as MF_ATTRIBUTE_BLOB: a counted vector of bytes, so its element count is also its
// size in bytes.
constexpr VARTYPE kBlob = VT_VECTOR | VT_UI1;

// Guards what enters the list. Code that later clears, compares or casts an item's type can count
// on one of these tags.
bool attribute_type(VARTYPE vt) {
    return vt == VT_UI4 || vt == VT_UI8 || vt == VT_R8 || vt == VT_CLSID || vt == VT_LPWSTR || vt == kBlob ||
           vt == VT_UNKNOWN;
}

}  // namespace

// Items hold plain PROPVARIANTs, so their strings, blobs and object references have to be released
// by hand.
AttributeStore::~AttributeStore() {
    for (auto& item : items_) PropVariantClear(&item.value);
}

// Call with the mutex held. The pointer leads into items_ and goes stale once an item is added or
// erased, so it must not be kept past the lock.
AttributeStore::Item* AttributeStore::find(REFGUID key) {
    for (auto& item : items_) {
        if (item.key == key) return &item;
    }
    return nullptr;
}

// Nothing is converted: a VT_UI4 item read as VT_UI8 gives MF_E_INVALIDTYPE. The caller holds the
// mutex, and out is set only on success.
HRESULT AttributeStore::typed(REFGUID key, VARTYPE vt, Item** out) {
    Item* item = find(key);
    if (!item) return MF_E_ATTRIBUTENOTFOUND;
    if (item->value.vt != vt) return MF_E_INVALIDTYPE;
    *out = item;
    return S_OK;
}

// Takes ownership of value whether it succeeds or not, so callers must not clear it afterwards.
// The mutex must be held. Overwriting in place keeps the item's index and keeps keys unique, which
// Compare and DeleteItem rely on.
HRESULT AttributeStore::store(REFGUID key, PROPVARIANT value) {
    if (Item* item = find(key)) {
        PropVariantClear(&item->value);
        item->value = value;
        return S_OK;
    }
    try {
        items_.push_back({key, value});
    } catch (...) {
        // The list could not grow, and the caller has already given the value up, so it is freed
        // here.
        PropVariantClear(&value);
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// The caller gets its own copy, to be released with PropVariantClear; it stays valid when the item
// is replaced later.
HRESULT AttributeStore::GetItem(REFGUID key, PROPVARIANT* value) {
    Lock lock(mutex_);
    Item* item = find(key);
    if (!item) return MF_E_ATTRIBUTENOTFOUND;
    if (!value) return S_OK;  // asks only whether the key is there
    return PropVariantCopy(value, &item->value);
}

HRESULT AttributeStore::GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) {
    if (!type) return E_POINTER;
    Lock lock(mutex_);
    Item* item = find(key);
    if (!item) return MF_E_ATTRIBUTENOTFOUND;
    *type = static_cast<MF_ATTRIBUTE_TYPE>(item->value.vt);
    return S_OK;
}

// A missing key is not an error: the call succeeds with FALSE, as it does for a differing type or
// value.
HRESULT AttributeStore::CompareItem(REFGUID key, REFPROPVARIANT value, BOOL* result) {
    if (!result) return E_POINTER;
    Lock lock(mutex_);
    Item* item = find(key);
    *result = item && com::propvariant_equal(item->value, value) ? TRUE : FALSE;
    return S_OK;
}

// The result starts as FALSE, so a plain return of S_OK further down means "no match". Our lock is
// held throughout, so our items can't be changed by another thread between the steps.
HRESULT AttributeStore::Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE match, BOOL* result) {
    if (!theirs || !result) return E_POINTER;
    *result = FALSE;
    Lock lock(mutex_);
    UINT32 their_count = 0;
    HRESULT hr = theirs->GetCount(&their_count);
    if (FAILED(hr)) return hr;
    const auto our_count = static_cast<UINT32>(items_.size());

    // Every item of ours is theirs too, with the same value.
    auto ours_in_theirs = [&](BOOL* same) -> HRESULT {
        *same = FALSE;
        for (auto& item : items_) {
            BOOL equal = FALSE;
            // One call covers both ways to differ, as a key they lack also comes back as not
            // equal.
            HRESULT r = theirs->CompareItem(item.key, item.value, &equal);
            if (FAILED(r)) return r;
            if (!equal) return S_OK;
        }
        *same = TRUE;
        return S_OK;
    };
    // Every item of theirs is ours too, with the same value.
    auto theirs_in_ours = [&](BOOL* same) -> HRESULT {
        *same = FALSE;
        for (UINT32 i = 0; i < their_count; ++i) {
            GUID key{};
            com::PropVariant value;
            HRESULT r = theirs->GetItemByIndex(i, &key, value.get());
            if (FAILED(r)) return r;
            Item* mine = find(key);
            if (!mine || !com::propvariant_equal(mine->value, *value)) return S_OK;
        }
        *same = TRUE;
        return S_OK;
    };

    switch (match) {
        case MF_ATTRIBUTES_MATCH_OUR_ITEMS: return ours_in_theirs(result);
        case MF_ATTRIBUTES_MATCH_THEIR_ITEMS: return theirs_in_ours(result);
        case MF_ATTRIBUTES_MATCH_ALL_ITEMS:
            // Keys are unique, so with equal counts, finding all of ours in theirs proves the sets
            // are the same. 3 items against 4 is settled without comparing any.
            if (our_count != their_count) return S_OK;
            return ours_in_theirs(result);
        case MF_ATTRIBUTES_MATCH_SMALLER:
            // On a tie our items are the ones checked; with equal counts both directions give the
            // same answer.
            return our_count <= their_count ? ours_in_theirs(result) : theirs_in_ours(result);
        case MF_ATTRIBUTES_MATCH_INTERSECTION:
            for (auto& item : items_) {
                com::PropVariant their_value;
                hr = theirs->GetItem(item.key, their_value.get());
                // Only keys present on both sides count, so two stores with no key in common
                // match.
                if (hr == MF_E_ATTRIBUTENOTFOUND) continue;
                if (FAILED(hr)) return hr;
                if (!com::propvariant_equal(item.value, *their_value)) return S_OK;
            }
            *result = TRUE;
            return S_OK;
    }
    // Reached for a match type outside the enum; the result stays FALSE.
    return E_INVALIDARG;
}

HRESULT AttributeStore::GetUINT32(REFGUID key, UINT32* value) {
    if (!value) return E_POINTER;
    Lock lock(mutex_);
    Item* item = nullptr;
    HRESULT hr = typed(key, VT_UI4, &item);
    if (SUCCEEDED(hr)) *value = item->value.ulVal;
    return hr;
}

HRESULT AttributeStore::GetUINT64(REFGUID key, UINT64* value) {
    if (!value) return E_POINTER;
    Lock lock(mutex_);
    Item* item = nullptr;
    HRESULT hr = typed(key, VT_UI8, &item);
    if (SUCCEEDED(hr)) *value = item->value.uhVal.QuadPart;
    return hr;
}

HRESULT AttributeStore::GetDouble(REFGUID key, double* value) {
    if (!value) return E_POINTER;
    Lock lock(mutex_);
    Item* item = nullptr;
    HRESULT hr = typed(key, VT_R8, &item);
    if (SUCCEEDED(hr)) *value = item->value.dblVal;
    return hr;
}

HRESULT AttributeStore::GetGUID(REFGUID key, GUID* value) {
    if (!value) return E_POINTER;
    Lock lock(mutex_);
    Item* item = nullptr;
    HRESULT hr = typed(key, VT_CLSID, &item);
    // The item holds a pointer to its GUID, so the GUID itself is copied out while the lock still
    // protects it.
    if (SUCCEEDED(hr)) *value = *item->value.puuid;
    return hr;
}

HRESULT AttributeStore::GetStringLength(REFGUID key, UINT32* length) {
    if (!length) return E_POINTER;
    Lock lock(mutex_);
    Item* item = nullptr;
    HRESULT hr = typed(key, VT_LPWSTR, &item);
    if (SUCCEEDED(hr)) *length = static_cast<UINT32>(std::wcslen(item->value.pwszVal));
    return hr;
}

HRESULT AttributeStore::GetString(REFGUID key, LPWSTR buffer, UINT32 size, UINT32* length) {
    if (!buffer) return E_POINTER;
    Lock lock(mutex_);
    Item* item = nullptr;
    HRESULT hr = typed(key, VT_LPWSTR, &item);
    if (FAILED(hr)) return hr;
    const size_t n = std::wcslen(item->value.pwszVal);
    // For "NV12", n is 4 and size must be at least 5. When it is too small neither the buffer nor
    // length is written; GetStringLength tells how much is needed.
    if (size < n + 1) return E_NOT_SUFFICIENT_BUFFER;
    std::wmemcpy(buffer, item->value.pwszVal, n + 1);
    if (length) *length = static_cast<UINT32>(n);
    return S_OK;
}

// The output is nulled first, so it is null after any later failure. The length is optional here,
// whereas GetAllocatedBlob requires its size, as a blob has no terminator to find its end by.
HRESULT AttributeStore::GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length) {
    if (!value) return E_POINTER;
    *value = nullptr;
    Lock lock(mutex_);
    Item* item = nullptr;
    HRESULT hr = typed(key, VT_LPWSTR, &item);
    if (FAILED(hr)) return hr;
    const size_t n = std::wcslen(item->value.pwszVal);
    auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc((n + 1) * sizeof(wchar_t)));
    if (!copy) return E_OUTOFMEMORY;
    std::wmemcpy(copy, item->value.pwszVal, n + 1);
    *value = copy;
    if (length) *length = static_cast<UINT32>(n);
    return S_OK;
}

HRESULT AttributeStore::GetBlobSize(REFGUID key, UINT32* size) {
    if (!size) return E_POINTER;
    Lock lock(mutex_);
    Item* item = nullptr;
    HRESULT hr = typed(key, kBlob, &item);
    if (SUCCEEDED(hr)) *size = item->value.caub.cElems;
    return hr;
}

HRESULT AttributeStore::GetBlob(REFGUID key, UINT8* buffer, UINT32 size, UINT32* blob_size) {
    if (!buffer) return E_POINTER;
    Lock lock(mutex_);
    Item* item = nullptr;
    HRESULT hr = typed(key, kBlob, &item);
    if (FAILED(hr)) return hr;
    const UINT32 n = item->value.caub.cElems;
    if (size < n) return E_NOT_SUFFICIENT_BUFFER;
    // An empty blob may have a null data pointer, which must not be passed to memcpy even for zero
    // bytes.
    if (n) std::memcpy(buffer, item->value.caub.pElems, n);
    if (blob_size) *blob_size = n;
    return S_OK;
}

HRESULT AttributeStore::GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) {
    if (!buffer || !size) return E_POINTER;
    *buffer = nullptr;
    *size = 0;
    Lock lock(mutex_);
    Item* item = nullptr;
    HRESULT hr = typed(key, kBlob, &item);
    if (FAILED(hr)) return hr;
    const UINT32 n = item->value.caub.cElems;
    auto* copy = static_cast<UINT8*>(CoTaskMemAlloc(n));
    if (!copy) return E_OUTOFMEMORY;
    if (n) std::memcpy(copy, item->value.caub.pElems, n);
    *buffer = copy;
    *size = n;
    return S_OK;
}

HRESULT AttributeStore::GetUnknown(REFGUID key, REFIID riid, LPVOID* ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Holds a reference of its own, so the object survives if another thread replaces or deletes
    // the item once the lock is released.
    com::ComPtr<IUnknown> unknown;
    {
        Lock lock(mutex_);
        Item* item = nullptr;
        HRESULT hr = typed(key, VT_UNKNOWN, &item);
        if (FAILED(hr)) return hr;
        unknown = item->value.punkVal;
    }
    // Queried outside the lock: the object may call back into this store.
    if (!unknown) return E_NOINTERFACE;
    return unknown->QueryInterface(riid, ppv);
}

HRESULT AttributeStore::SetItem(REFGUID key, REFPROPVARIANT value) {
    if (!attribute_type(value.vt)) return MF_E_INVALIDTYPE;
    // A string or GUID needs its pointer, and a blob needs one unless it is empty. A null
    // VT_UNKNOWN passes, and GetUnknown later answers E_NOINTERFACE for it.
    if ((value.vt == VT_LPWSTR && !value.pwszVal) || (value.vt == VT_CLSID && !value.puuid) ||
        (value.vt == kBlob && value.caub.cElems && !value.caub.pElems)) {
        return E_POINTER;
    }
    PROPVARIANT copy;
    // The copy is made before the store is touched, so if it fails the key keeps its old value.
    HRESULT hr = PropVariantCopy(&copy, &value);
    if (FAILED(hr)) return hr;
    Lock lock(mutex_);
    return store(key, copy);
}

// Deleting a key that isn't there also succeeds. Later items move down one index.
HRESULT AttributeStore::DeleteItem(REFGUID key) {
    Lock lock(mutex_);
    for (auto it = items_.begin(); it != items_.end(); ++it) {
        if (it->key == key) {
            PropVariantClear(&it->value);
            items_.erase(it);
            // Erasing invalidates the iterator, so the loop must end here; unique keys mean there
            // is nothing more to find.
            break;
        }
    }
    return S_OK;
}

HRESULT AttributeStore::DeleteAllItems() {
    Lock lock(mutex_);
    for (auto& item : items_) PropVariantClear(&item.value);
    items_.clear();
    return S_OK;
}

// A number owns no memory, so there is nothing to validate or copy and SetItem can be skipped.
HRESULT AttributeStore::SetUINT32(REFGUID key, UINT32 value) {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_UI4;
    v.ulVal = value;
    Lock lock(mutex_);
    return store(key, v);
}

HRESULT AttributeStore::SetUINT64(REFGUID key, UINT64 value) {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_UI8;
    v.uhVal.QuadPart = value;
    Lock lock(mutex_);
    return store(key, v);
}

HRESULT AttributeStore::SetDouble(REFGUID key, double value) {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = value;
    Lock lock(mutex_);
    return store(key, v);
}

// The variant needs a non-const pointer, hence the local copy. Pointing at the stack works because
// SetItem makes a deep copy before this returns.
HRESULT AttributeStore::SetGUID(REFGUID key, REFGUID value) {
    GUID copy = value;
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_CLSID;
    v.puuid = &copy;
    return SetItem(key, v);
}

HRESULT AttributeStore::SetString(REFGUID key, LPCWSTR value) {
    if (!value) return E_POINTER;
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_LPWSTR;
    // The const_cast is only to fit the field's type; SetItem reads the string to copy it and the
    // caller keeps its own.
    v.pwszVal = const_cast<LPWSTR>(value);
    return SetItem(key, v);
}

HRESULT AttributeStore::SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) {
    // Null with a size of 0 is accepted and stores an empty blob.
    if (!buffer && size) return E_POINTER;
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = kBlob;
    v.caub.cElems = size;
    v.caub.pElems = const_cast<UINT8*>(buffer);
    return SetItem(key, v);
}

HRESULT AttributeStore::SetUnknown(REFGUID key, IUnknown* value) {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_UNKNOWN;
    v.punkVal = value;
    return SetItem(key, v);
}

// The mutex stays locked after the return, until the same thread calls UnlockStore as many times
// as it called this.
HRESULT AttributeStore::LockStore() {
    mutex_.lock();
    return S_OK;
}

HRESULT AttributeStore::UnlockStore() {
    mutex_.unlock();
    return S_OK;
}

HRESULT AttributeStore::GetCount(UINT32* count) {
    if (!count) return E_POINTER;
    Lock lock(mutex_);
    *count = static_cast<UINT32>(items_.size());
    return S_OK;
}

HRESULT AttributeStore::GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) {
    Lock lock(mutex_);
    if (index >= items_.size()) return E_INVALIDARG;
    // Either output may be null. The value is copied first, so a failed copy leaves key untouched.
    if (value) {
        HRESULT hr = PropVariantCopy(value, &items_[index].value);
        if (FAILED(hr)) return hr;
    }
    if (key) *key = items_[index].key;
    return S_OK;
}

// Replaces the destination's contents instead of merging, and keeps our order. It stops at the
// first failure, leaving the destination with the items copied so far.
HRESULT AttributeStore::CopyAllItems(IMFAttributes* dest) {
    if (!dest) return E_POINTER;
    Lock lock(mutex_);
    HRESULT hr = dest->DeleteAllItems();
    for (size_t i = 0; SUCCEEDED(hr) && i < items_.size(); ++i) hr = dest->SetItem(items_[i].key, items_[i].value);
    return hr;
}

}  // namespace vantorel::mf::impl
