// IMFAttributes, the typed key-value store behind every Media Foundation
// object, and MFCreateAttributes. Items keep the order in which their keys
// were first set; replacing a value keeps its place.
#pragma once

#include "platform/com/propvariant.hpp"
#include "platform/com/unknown.hpp"

// These are the PROPVARIANT type tags themselves, so GetItemType can cast a stored item's vt
// straight to this enum. SetItem accepts these seven tags and no others; the two lists have to
// stay in step.
enum MF_ATTRIBUTE_TYPE : DWORD {
    MF_ATTRIBUTE_UINT32 = VT_UI4,
    MF_ATTRIBUTE_UINT64 = VT_UI8,
    MF_ATTRIBUTE_DOUBLE = VT_R8,
    MF_ATTRIBUTE_GUID = VT_CLSID,
    MF_ATTRIBUTE_STRING = VT_LPWSTR,
    MF_ATTRIBUTE_BLOB = VT_VECTOR | VT_UI1,
    MF_ATTRIBUTE_IUNKNOWN = VT_UNKNOWN,
};

// "Our" is the object Compare is called on, "their" its argument. With ours {width=1} and theirs
// {width=1, height=2}, OUR_ITEMS, INTERSECTION and SMALLER give TRUE, while THEIR_ITEMS and
// ALL_ITEMS give FALSE.
enum MF_ATTRIBUTES_MATCH_TYPE : DWORD {
    MF_ATTRIBUTES_MATCH_OUR_ITEMS = 0,
    MF_ATTRIBUTES_MATCH_THEIR_ITEMS = 1,
    MF_ATTRIBUTES_MATCH_ALL_ITEMS = 2,
    MF_ATTRIBUTES_MATCH_INTERSECTION = 3,
    MF_ATTRIBUTES_MATCH_SMALLER = 4,
};

// The order of the methods is the vtable layout that COM callers are built against, so none may be
// moved, inserted or removed.
VANTOREL_COM_INTERFACE(IMFAttributes, 0x2CD2D921, 0xC447, 0x44A7, 0xA1, 0x3C, 0x4A, 0xDA, 0xBF, 0xC2, 0x47, 0xE3);
struct IMFAttributes : IUnknown {
    virtual HRESULT GetItem(REFGUID guidKey, PROPVARIANT* pValue) = 0;
    virtual HRESULT GetItemType(REFGUID guidKey, MF_ATTRIBUTE_TYPE* pType) = 0;
    virtual HRESULT CompareItem(REFGUID guidKey, REFPROPVARIANT Value, BOOL* pbResult) = 0;
    virtual HRESULT Compare(IMFAttributes* pTheirs, MF_ATTRIBUTES_MATCH_TYPE MatchType, BOOL* pbResult) = 0;
    virtual HRESULT GetUINT32(REFGUID guidKey, UINT32* punValue) = 0;
    virtual HRESULT GetUINT64(REFGUID guidKey, UINT64* punValue) = 0;
    virtual HRESULT GetDouble(REFGUID guidKey, double* pfValue) = 0;
    virtual HRESULT GetGUID(REFGUID guidKey, GUID* pguidValue) = 0;
    virtual HRESULT GetStringLength(REFGUID guidKey, UINT32* pcchLength) = 0;
    // cchBufSize counts characters including the terminating null, while pcchLength leaves it out:
    // "abc" needs a buffer of 4 and reports 3.
    virtual HRESULT GetString(REFGUID guidKey, LPWSTR pwszValue, UINT32 cchBufSize, UINT32* pcchLength) = 0;
    // The caller owns the returned string and frees it with CoTaskMemFree; the same goes for
    // GetAllocatedBlob.
    virtual HRESULT GetAllocatedString(REFGUID guidKey, LPWSTR* ppwszValue, UINT32* pcchLength) = 0;
    virtual HRESULT GetBlobSize(REFGUID guidKey, UINT32* pcbBlobSize) = 0;
    virtual HRESULT GetBlob(REFGUID guidKey, UINT8* pBuf, UINT32 cbBufSize, UINT32* pcbBlobSize) = 0;
    virtual HRESULT GetAllocatedBlob(REFGUID guidKey, UINT8** ppBuf, UINT32* pcbSize) = 0;
    virtual HRESULT GetUnknown(REFGUID guidKey, REFIID riid, LPVOID* ppv) = 0;
    virtual HRESULT SetItem(REFGUID guidKey, REFPROPVARIANT Value) = 0;
    virtual HRESULT DeleteItem(REFGUID guidKey) = 0;
    virtual HRESULT DeleteAllItems() = 0;
    virtual HRESULT SetUINT32(REFGUID guidKey, UINT32 unValue) = 0;
    virtual HRESULT SetUINT64(REFGUID guidKey, UINT64 unValue) = 0;
    virtual HRESULT SetDouble(REFGUID guidKey, double fValue) = 0;
    virtual HRESULT SetGUID(REFGUID guidKey, REFGUID guidValue) = 0;
    virtual HRESULT SetString(REFGUID guidKey, LPCWSTR wszValue) = 0;
    virtual HRESULT SetBlob(REFGUID guidKey, const UINT8* pBuf, UINT32 cbBufSize) = 0;
    virtual HRESULT SetUnknown(REFGUID guidKey, IUnknown* pUnknown) = 0;
    // Lets a caller make several calls as one step, such as GetCount followed by a loop over
    // GetItemByIndex. Each call needs its own UnlockStore.
    virtual HRESULT LockStore() = 0;
    virtual HRESULT UnlockStore() = 0;
    virtual HRESULT GetCount(UINT32* pcItems) = 0;
    virtual HRESULT GetItemByIndex(UINT32 unIndex, GUID* pguidKey, PROPVARIANT* pValue) = 0;
    virtual HRESULT CopyAllItems(IMFAttributes* pDest) = 0;

protected:
    // Protected and not virtual: an object can't be deleted through this interface, so its life
    // ends through Release.
    ~IMFAttributes() = default;
};

HRESULT MFCreateAttributes(IMFAttributes** ppMFAttributes, UINT32 cInitialSize);

// Two 32-bit numbers in one UINT64, the first in the upper half: how frame
// sizes (width, height) and ratios (numerator, denominator) are stored.
constexpr UINT64 Pack2UINT32AsUINT64(UINT32 unHigh, UINT32 unLow) noexcept {
    // The cast must come before the shift, since shifting a 32-bit value by 32 is undefined. 1920
    // and 1080 give 0x0000078000000438.
    return (static_cast<UINT64>(unHigh) << 32) | unLow;
}
constexpr void Unpack2UINT32AsUINT64(UINT64 unPacked, UINT32* punHigh, UINT32* punLow) noexcept {
    *punHigh = static_cast<UINT32>(unPacked >> 32);
    *punLow = static_cast<UINT32>(unPacked);
}

inline HRESULT MFSetAttributeSize(IMFAttributes* pAttributes, REFGUID guidKey, UINT32 unWidth, UINT32 unHeight) {
    return pAttributes->SetUINT64(guidKey, Pack2UINT32AsUINT64(unWidth, unHeight));
}
// The two outputs are written only on success; when the key is missing or holds another type they
// keep what the caller had in them.
inline HRESULT MFGetAttributeSize(IMFAttributes* pAttributes, REFGUID guidKey, UINT32* punWidth, UINT32* punHeight) {
    UINT64 packed = 0;
    HRESULT hr = pAttributes->GetUINT64(guidKey, &packed);
    if (SUCCEEDED(hr)) Unpack2UINT32AsUINT64(packed, punWidth, punHeight);
    return hr;
}
inline HRESULT MFSetAttributeRatio(IMFAttributes* pAttributes, REFGUID guidKey, UINT32 unNumerator,
                                   UINT32 unDenominator) {
    return pAttributes->SetUINT64(guidKey, Pack2UINT32AsUINT64(unNumerator, unDenominator));
}
// A ratio is packed like a size, numerator where the width goes, so the size getter unpacks it in
// the right order: 30000/1001 comes back as 30000 and 1001.
inline HRESULT MFGetAttributeRatio(IMFAttributes* pAttributes, REFGUID guidKey, UINT32* punNumerator,
                                   UINT32* punDenominator) {
    return MFGetAttributeSize(pAttributes, guidKey, punNumerator, punDenominator);
}
