/*
 * Provides an aggregatable marshaler that passes interface pointers within one process by writing
 * the raw pointer into a stream. The creating function returns the marshaler's inner unknown,
 * which has its own reference count; asking that for IMarshal gives the face, whose identity and
 * count belong to the controlling object. Marshaling stores a record, usually with a reference
 * behind it, and unmarshaling or releasing the data reads the record back and settles that
 * reference according to the flags.
 */
#include "platform/com/marshal.hpp"

#include "platform/com/object.hpp"

#include <cstring>

namespace {

using vantorel::com::entry;
using vantorel::com::Object;

// What the marshaler writes into the stream for one marshaled pointer.
struct Record {
    std::uint32_t magic;
    std::uint32_t flags;
    std::uint64_t pointer;
};
constexpr std::uint32_t kMagic = 0x4D544656;  // "VFTM"

// A raw pointer means something only in the address space that wrote it, so other contexts are
// refused with E_NOTIMPL.
bool in_process(DWORD context) { return context == MSHCTX_INPROC || context == MSHCTX_CROSSCTX; }

HRESULT read_record(IStream* stream, Record* out) {
    if (!stream) return E_POINTER;
    ULONG got = 0;
    HRESULT hr = stream->Read(out, sizeof *out, &got);
    if (FAILED(hr)) return hr;
    // A stream may report success for a short read, so the length is checked as well. All three
    // tests come before a caller turns the number back into a pointer.
    if (got != sizeof *out || out->magic != kMagic || out->pointer == 0) return STG_E_READFAULT;
    return S_OK;
}

class FreeThreadedMarshaler;

// The IMarshal face: its IUnknown methods go to the controlling object.
class MarshalFace final : public IMarshal {
public:
    // Keeps the controlling pointer without a reference: the outer object owns the marshaler, and
    // a counted pointer back would form a cycle that is never freed.
    explicit MarshalFace(IUnknown* controlling) : controlling_(controlling) {}
    ~MarshalFace() = default;

    HRESULT QueryInterface(REFIID riid, void** ppv) override { return controlling_->QueryInterface(riid, ppv); }
    ULONG AddRef() override { return controlling_->AddRef(); }
    ULONG Release() override { return controlling_->Release(); }

    HRESULT GetUnmarshalClass(REFIID, void*, DWORD context, void*, DWORD, CLSID* pCid) override {
        if (!pCid) return E_POINTER;
        if (!in_process(context)) return E_NOTIMPL;
        *pCid = CLSID_InProcFreeMarshaler;
        return S_OK;
    }

    HRESULT GetMarshalSizeMax(REFIID, void*, DWORD context, void*, DWORD, DWORD* pSize) override {
        if (!pSize) return E_POINTER;
        if (!in_process(context)) return E_NOTIMPL;
        *pSize = sizeof(Record);
        return S_OK;
    }

    HRESULT MarshalInterface(IStream* pStm, REFIID riid, void* pv, DWORD context, void*, DWORD flags) override {
        if (!pStm || !pv) return E_POINTER;
        if (!in_process(context)) return E_NOTIMPL;
        IUnknown* itf = nullptr;
        // Yields the exact interface asked for and takes the reference that the stream record will
        // stand for.
        HRESULT hr = static_cast<IUnknown*>(pv)->QueryInterface(riid, reinterpret_cast<void**>(&itf));
        if (FAILED(hr)) return hr;
        Record record{kMagic, flags, reinterpret_cast<std::uintptr_t>(itf)};
        ULONG written = 0;
        hr = pStm->Write(&record, sizeof record, &written);
        if (SUCCEEDED(hr) && written != sizeof record) hr = STG_E_READFAULT;
        // A weak table entry holds no reference; the others keep the one taken
        // above until the data is unmarshaled or released.
        if (FAILED(hr) || flags == MSHLFLAGS_TABLEWEAK) itf->Release();
        return hr;
    }

    HRESULT UnmarshalInterface(IStream* pStm, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        Record record{};
        HRESULT hr = read_record(pStm, &record);
        if (FAILED(hr)) return hr;
        // The record holds an interface pointer for the marshaled riid; since COM interfaces begin
        // with the IUnknown methods, it can be used as one here.
        auto* itf = reinterpret_cast<IUnknown*>(static_cast<std::uintptr_t>(record.pointer));
        hr = itf->QueryInterface(riid, ppv);
        // A normal record is used up by one unmarshal, so its reference is dropped, even when the
        // query failed. Table records may be unmarshaled repeatedly and keep theirs. The query
        // must come first, as this may be the last reference.
        if ((record.flags & (MSHLFLAGS_TABLESTRONG | MSHLFLAGS_TABLEWEAK)) == 0) itf->Release();
        return hr;
    }

    HRESULT ReleaseMarshalData(IStream* pStm) override {
        Record record{};
        HRESULT hr = read_record(pStm, &record);
        if (FAILED(hr)) return hr;
        // Strong table entries give up their reference here; weak ones hold none, so a Release
        // would be one too many.
        if ((record.flags & MSHLFLAGS_TABLEWEAK) == 0) {
            reinterpret_cast<IUnknown*>(static_cast<std::uintptr_t>(record.pointer))->Release();
        }
        return S_OK;
    }

    HRESULT DisconnectObject(DWORD) override { return S_OK; }

private:
    IUnknown* controlling_;
};

// The inner, non-delegating unknown: its own count, and the IMarshal face.
class FreeThreadedMarshaler final : public Object<IUnknown> {
public:
    // Without an outer object the marshaler controls itself, and references on the face then count
    // on the marshaler.
    explicit FreeThreadedMarshaler(IUnknown* outer) : face_(outer ? outer : static_cast<IUnknown*>(this)) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid == IID_IUnknown) {
            AddRef();
            *ppv = static_cast<IUnknown*>(this);
            return S_OK;
        }
        if (riid == IID_IMarshal) {
            // Counts on the controlling object, not on this one, because the caller will later
            // release through the face.
            face_.AddRef();
            *ppv = static_cast<IMarshal*>(&face_);
            return S_OK;
        }
        return E_NOINTERFACE;
    }

private:
    MarshalFace face_;
};

}  // namespace

HRESULT CoCreateFreeThreadedMarshaler(IUnknown* punkOuter, IUnknown** ppunkMarshal) {
    if (!ppunkMarshal) return E_POINTER;
    *ppunkMarshal = nullptr;
    auto marshaler = vantorel::com::make<FreeThreadedMarshaler>(punkOuter);
    if (!marshaler) return E_OUTOFMEMORY;
    *ppunkMarshal = static_cast<IUnknown*>(marshaler.Detach());
    return S_OK;
}
