/*
 * Frees, copies and compares tagged values. The three public functions switch on vt to find the
 * union member in use. Task memory is freed or duplicated, while an IUnknown is released or
 * referenced once more. Clearing and copying refuse a kind outside supported(), and comparing
 * calls two such values unequal.
 */
#include "platform/com/propvariant.hpp"

#include "platform/com/memory.hpp"

#include <cwchar>

namespace {

constexpr VARTYPE kByteVector = VT_VECTOR | VT_UI1;

bool supported(VARTYPE vt) {
    switch (vt) {
        case VT_EMPTY:
        case VT_I4:
        case VT_R8:
        case VT_UNKNOWN:
        case VT_UI4:
        case VT_I8:
        case VT_UI8:
        case VT_LPWSTR:
        case VT_BLOB:
        case VT_CLSID:
        case kByteVector:
            return true;
        default:
            return false;
    }
}

HRESULT copy_bytes(const void* src, ULONG n, BYTE** out) {
    *out = nullptr;
    // No bytes give a null pointer and S_OK, so src may be null then.
    if (n == 0) return S_OK;
    auto* p = static_cast<BYTE*>(CoTaskMemAlloc(n));
    if (!p) return E_OUTOFMEMORY;
    std::memcpy(p, src, n);
    *out = p;
    return S_OK;
}

}  // namespace

HRESULT PropVariantClear(PROPVARIANT* pvar) {
    if (!pvar) return S_OK;
    switch (pvar->vt) {
        case VT_LPWSTR: CoTaskMemFree(pvar->pwszVal); break;
        case VT_CLSID: CoTaskMemFree(pvar->puuid); break;
        case VT_BLOB: CoTaskMemFree(pvar->blob.pBlobData); break;
        case kByteVector: CoTaskMemFree(pvar->caub.pElems); break;
        case VT_UNKNOWN:
            if (pvar->punkVal) pvar->punkVal->Release();
            break;
        default:
            // Supported kinds that own nothing land here too, so only the others fail, and they
            // return before the reset below.
            if (!supported(pvar->vt)) return DISP_E_BADVARTYPE;
            break;
    }
    PropVariantInit(pvar);
    return S_OK;
}

HRESULT PropVariantCopy(PROPVARIANT* pvarDest, const PROPVARIANT* pvarSrc) {
    if (!pvarDest || !pvarSrc) return E_POINTER;
    if (!supported(pvarSrc->vt)) return DISP_E_BADVARTYPE;
    // The bitwise copy already settles plain numbers; the cases below replace pointers that must
    // not be shared. pvarDest is written only at the end, so a failure leaves it untouched.
    PROPVARIANT out = *pvarSrc;
    HRESULT hr = S_OK;
    switch (pvarSrc->vt) {
        case VT_LPWSTR:
            if (pvarSrc->pwszVal) {
                // The extra one takes in the terminator: L"abc" gives n = 4, so 16 bytes where
                // wchar_t is 4 bytes wide.
                const size_t n = std::wcslen(pvarSrc->pwszVal) + 1;
                auto* p = static_cast<wchar_t*>(CoTaskMemAlloc(n * sizeof(wchar_t)));
                if (!p) return E_OUTOFMEMORY;
                std::wmemcpy(p, pvarSrc->pwszVal, n);
                out.pwszVal = p;
            }
            break;
        case VT_CLSID:
            if (pvarSrc->puuid) {
                BYTE* p = nullptr;
                hr = copy_bytes(pvarSrc->puuid, sizeof(CLSID), &p);
                out.puuid = reinterpret_cast<CLSID*>(p);
            }
            break;
        case VT_BLOB: hr = copy_bytes(pvarSrc->blob.pBlobData, pvarSrc->blob.cbSize, &out.blob.pBlobData); break;
        case kByteVector: hr = copy_bytes(pvarSrc->caub.pElems, pvarSrc->caub.cElems, &out.caub.pElems); break;
        case VT_UNKNOWN:
            if (out.punkVal) out.punkVal->AddRef();
            break;
        default: break;
    }
    if (FAILED(hr)) return hr;
    *pvarDest = out;
    return S_OK;
}

namespace vantorel::com {

bool propvariant_equal(const PROPVARIANT& a, const PROPVARIANT& b) noexcept {
    if (a.vt != b.vt) return false;
    switch (a.vt) {
        case VT_EMPTY: return true;
        case VT_I4:
        // Both kinds occupy the same 32 bits, so the unsigned comparison serves the signed one as
        // well.
        case VT_UI4: return a.ulVal == b.ulVal;
        case VT_I8:
        case VT_UI8: return a.uhVal.QuadPart == b.uhVal.QuadPart;
        // A NaN is unequal even to itself here.
        case VT_R8: return a.dblVal == b.dblVal;
        case VT_CLSID:
            // With either pointer null, the values are equal only if both are.
            if (!a.puuid || !b.puuid) return a.puuid == b.puuid;
            return *a.puuid == *b.puuid;
        case VT_LPWSTR:
            if (!a.pwszVal || !b.pwszVal) return a.pwszVal == b.pwszVal;
            return std::wcscmp(a.pwszVal, b.pwszVal) == 0;
        case VT_BLOB:
            // The sizes must match before memcmp reads that many bytes from both, and an empty
            // blob may have a null pointer.
            return a.blob.cbSize == b.blob.cbSize &&
                   (a.blob.cbSize == 0 || std::memcmp(a.blob.pBlobData, b.blob.pBlobData, a.blob.cbSize) == 0);
        case kByteVector:
            return a.caub.cElems == b.caub.cElems &&
                   (a.caub.cElems == 0 || std::memcmp(a.caub.pElems, b.caub.pElems, a.caub.cElems) == 0);
        case VT_UNKNOWN: return a.punkVal == b.punkVal;
        default: return false;
    }
}

}  // namespace vantorel::com
