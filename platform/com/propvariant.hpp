// PROPVARIANT for the kinds Media Foundation attributes and events carry:
// empty, UINT32, UINT64, INT64, double, GUID, wide string, byte blob and
// IUnknown. Strings, GUIDs and blobs live in task memory (com/memory.hpp);
// PropVariantClear frees them and releases an IUnknown.
#pragma once

#include "platform/com/guid.hpp"
#include "platform/com/unknown.hpp"

#include <cstring>

using VARTYPE = unsigned short;

enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_I4 = 3,
    VT_R8 = 5,
    VT_UNKNOWN = 13,
    VT_UI1 = 17,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_LPWSTR = 31,
    VT_BLOB = 65,
    VT_CLSID = 72,
    VT_VECTOR = 0x1000,
};

struct CAUB {
    ULONG cElems;
    UCHAR* pElems;
};

struct BLOB {
    ULONG cbSize;
    BYTE* pBlobData;
};

struct PROPVARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONG lVal;
        ULONG ulVal;
        LARGE_INTEGER hVal;
        ULARGE_INTEGER uhVal;
        double dblVal;
        CLSID* puuid;
        LPWSTR pwszVal;
        IUnknown* punkVal;
        CAUB caub;
        BLOB blob;
    };
};

using REFPROPVARIANT = const PROPVARIANT&;

inline void PropVariantInit(PROPVARIANT* pvar) noexcept { std::memset(pvar, 0, sizeof *pvar); }
// Frees what the value owns and leaves it VT_EMPTY; DISP_E_BADVARTYPE for a
// kind this layer does not carry (the value is left as it was).
HRESULT PropVariantClear(PROPVARIANT* pvar);
// Deep copy into an uninitialised pvarDest (strings, GUIDs and blobs copied,
// an IUnknown referenced once more).
HRESULT PropVariantCopy(PROPVARIANT* pvarDest, const PROPVARIANT* pvarSrc);

namespace vantorel::com {

// Same kind and value: strings and blobs by content, IUnknown by pointer.
bool propvariant_equal(const PROPVARIANT& a, const PROPVARIANT& b) noexcept;

// A PROPVARIANT cleared when it goes out of scope.
class PropVariant {
public:
    PropVariant() noexcept { PropVariantInit(&value_); }
    ~PropVariant() { PropVariantClear(&value_); }
    PropVariant(const PropVariant&) = delete;
    PropVariant& operator=(const PropVariant&) = delete;

    PROPVARIANT* operator&() noexcept { return &value_; }
    PROPVARIANT* get() noexcept { return &value_; }
    const PROPVARIANT& operator*() const noexcept { return value_; }
    const PROPVARIANT* operator->() const noexcept { return &value_; }

private:
    PROPVARIANT value_;
};

}  // namespace vantorel::com
