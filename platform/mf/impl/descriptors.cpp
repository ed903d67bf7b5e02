/*
 * Implements the descriptors with which a media source presents its streams: a handler holding the
 * media types, a stream descriptor owning that handler, and a presentation descriptor listing
 * streams with a selected flag for each. They are built from the bottom up, and the lists of types
 * and streams keep their length afterwards. What changes is the current type and the selection,
 * each under its own object's mutex. Both descriptors are attribute stores as well.
 */
#include "platform/com/object.hpp"
#include "platform/mf/guids.hpp"
#include "platform/mf/impl/attribute_store.hpp"
#include "platform/mf/media_type.hpp"
#include "platform/mf/mferror.hpp"

#include <mutex>
#include <vector>

namespace {

using vantorel::com::ComPtr;
using vantorel::com::entry;
using vantorel::mf::impl::AttributesImpl;

// The types a stream offers and the one in use.
class MediaTypeHandler final : public vantorel::com::Object<IMFMediaTypeHandler> {
public:
    // Takes over the list, which must not be empty because GetMajorType falls back on its first
    // entry. MFCreateStreamDescriptor ensures this.
    explicit MediaTypeHandler(std::vector<ComPtr<IMFMediaType>> types) : types_(std::move(types)) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override {
        return vantorel::com::query_table(riid, ppv,
                                          {entry<IMFMediaTypeHandler>(this), entry<IUnknown, IMFMediaTypeHandler>(this)});
    }

    // Supported: every item of the type is found, with the same value, in
    // one of the offered types.
    HRESULT IsMediaTypeSupported(IMFMediaType* pMediaType, IMFMediaType** ppMediaType) noexcept override {
        // No closest match is proposed, so a caller that passes this pointer gets null whatever
        // the result.
        if (ppMediaType) *ppMediaType = nullptr;
        if (!pMediaType) return E_POINTER;
        for (const auto& offered : types_) {
            BOOL match = FALSE;
            // The direction of the comparison matters. If an offered type has a major type,
            // subtype and frame size, asking with only the first two matches; asking with a
            // further item that the offer lacks does not.
            HRESULT hr = pMediaType->Compare(offered.Get(), MF_ATTRIBUTES_MATCH_OUR_ITEMS, &match);
            if (FAILED(hr)) return hr;
            if (match) return S_OK;
        }
        return MF_E_INVALIDMEDIATYPE;
    }

    HRESULT GetMediaTypeCount(DWORD* pdwTypeCount) noexcept override {
        if (!pdwTypeCount) return E_POINTER;
        *pdwTypeCount = static_cast<DWORD>(types_.size());
        return S_OK;
    }

    HRESULT GetMediaTypeByIndex(DWORD dwIndex, IMFMediaType** ppType) noexcept override {
        if (!ppType) return E_POINTER;
        *ppType = nullptr;
        // A caller can count the index up from 0 until this code comes back, without asking for
        // the count first.
        if (dwIndex >= types_.size()) return MF_E_NO_MORE_TYPES;
        return types_[dwIndex].CopyTo(ppType);
    }

    HRESULT SetCurrentMediaType(IMFMediaType* pMediaType) noexcept override {
        if (!pMediaType) return E_POINTER;
        // Runs before the mutex is taken: types_ is const and needs no lock, and calls into the
        // caller's object stay outside it.
        HRESULT hr = IsMediaTypeSupported(pMediaType, nullptr);
        if (FAILED(hr)) return hr;
        std::lock_guard lock(mutex_);
        // Keeps the caller's own object, not the offered type it matched, so the current type may
        // hold fewer items than the offer. A rejected type leaves the earlier one in place.
        current_ = pMediaType;
        return S_OK;
    }

    HRESULT GetCurrentMediaType(IMFMediaType** ppMediaType) noexcept override {
        if (!ppMediaType) return E_POINTER;
        std::lock_guard lock(mutex_);
        *ppMediaType = nullptr;
        // There is no default: until a type has been set, this fails even though the offered types
        // are known.
        if (!current_) return MF_E_NOT_INITIALIZED;
        return current_.CopyTo(ppMediaType);
    }

    HRESULT GetMajorType(GUID* pguidMajorType) noexcept override {
        if (!pguidMajorType) return E_POINTER;
        ComPtr<IMFMediaType> type;
        {
            std::lock_guard lock(mutex_);
            // Before a type is chosen, the first offered one answers. The local reference keeps
            // the type alive if another thread replaces current_ after the lock is released.
            type = current_ ? current_ : types_.front();
        }
        return type->GetMajorType(pguidMajorType);
    }

private:
    const std::vector<ComPtr<IMFMediaType>> types_;  // at least one
    std::mutex mutex_;
    ComPtr<IMFMediaType> current_;
};

// Joins a fixed stream number and a shared type handler to an attribute store. There is no mutex
// here because both members are const.
class StreamDescriptor final : public vantorel::com::Object<AttributesImpl<IMFStreamDescriptor>> {
public:
    StreamDescriptor(DWORD id, ComPtr<IMFMediaTypeHandler> handler) : id_(id), handler_(std::move(handler)) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override {
        return vantorel::com::query_table(riid, ppv,
                                          {entry<IMFStreamDescriptor>(this), entry<IMFAttributes>(this),
                                           entry<IUnknown, IMFStreamDescriptor>(this)});
    }

    HRESULT GetStreamIdentifier(DWORD* pdwStreamIdentifier) noexcept override {
        if (!pdwStreamIdentifier) return E_POINTER;
        *pdwStreamIdentifier = id_;
        return S_OK;
    }

    HRESULT GetMediaTypeHandler(IMFMediaTypeHandler** ppMediaTypeHandler) noexcept override {
        // Each caller gets the same handler, so a type set through one reference is seen through
        // all others.
        return handler_.CopyTo(ppMediaTypeHandler);
    }

private:
    const DWORD id_;
    const ComPtr<IMFMediaTypeHandler> handler_;
};

class PresentationDescriptor final : public vantorel::com::Object<AttributesImpl<IMFPresentationDescriptor>> {
public:
    // The selection belongs to the presentation, not to the stream descriptor, so two
    // presentations can share a stream and select it differently.
    struct Stream {
        ComPtr<IMFStreamDescriptor> descriptor;
        bool selected = false;
    };

    explicit PresentationDescriptor(std::vector<Stream> streams) : streams_(std::move(streams)) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override {
        return vantorel::com::query_table(riid, ppv,
                                          {entry<IMFPresentationDescriptor>(this), entry<IMFAttributes>(this),
                                           entry<IUnknown, IMFPresentationDescriptor>(this)});
    }

    HRESULT GetStreamDescriptorCount(DWORD* pdwDescriptorCount) noexcept override {
        if (!pdwDescriptorCount) return E_POINTER;
        *pdwDescriptorCount = static_cast<DWORD>(streams_.size());
        return S_OK;
    }

    HRESULT GetStreamDescriptorByIndex(DWORD dwIndex, BOOL* pfSelected,
                                       IMFStreamDescriptor** ppDescriptor) noexcept override {
        if (!pfSelected || !ppDescriptor) return E_POINTER;
        *ppDescriptor = nullptr;
        std::lock_guard lock(mutex_);
        // On a bad index the descriptor output is null and pfSelected keeps its old value.
        if (dwIndex >= streams_.size()) return E_INVALIDARG;
        *pfSelected = streams_[dwIndex].selected ? TRUE : FALSE;
        return streams_[dwIndex].descriptor.CopyTo(ppDescriptor);
    }

    HRESULT SelectStream(DWORD dwDescriptorIndex) noexcept override { return select(dwDescriptorIndex, true); }
    HRESULT DeselectStream(DWORD dwDescriptorIndex) noexcept override { return select(dwDescriptorIndex, false); }

    HRESULT Clone(IMFPresentationDescriptor** ppPresentationDescriptor) noexcept override {
        if (!ppPresentationDescriptor) return E_POINTER;
        *ppPresentationDescriptor = nullptr;
        ComPtr<PresentationDescriptor> copy;
        {
            std::lock_guard lock(mutex_);
            // Copies the list under the lock, so the flags are from one moment. The clone has its
            // own flags from then on but shares the stream descriptors, and with them their
            // current types.
            copy = vantorel::com::make<PresentationDescriptor>(streams_);
        }
        if (!copy) return E_OUTOFMEMORY;
        // Done after mutex_ is released, as the attributes are not part of what it guards. If the
        // copy fails, the ComPtr drops the half-filled clone and the caller's pointer stays null.
        HRESULT hr = attributes_.CopyAllItems(static_cast<IMFPresentationDescriptor*>(copy.Get()));
        if (FAILED(hr)) return hr;
        *ppPresentationDescriptor = copy.Detach();
        return S_OK;
    }

private:
    // Sets the flag outright, so selecting a stream that is already selected also succeeds.
    HRESULT select(DWORD index, bool on) {
        std::lock_guard lock(mutex_);
        if (index >= streams_.size()) return E_INVALIDARG;
        streams_[index].selected = on;
        return S_OK;
    }

    // Guards the selected flags in streams_, which Clone and GetStreamDescriptorByIndex read while
    // another thread may be changing them.
    std::mutex mutex_;
    std::vector<Stream> streams_;
};

}  // namespace

HRESULT MFCreateStreamDescriptor(DWORD dwStreamIdentifier, DWORD cMediaTypes, IMFMediaType** apMediaTypes,
                                 IMFStreamDescriptor** ppDescriptor) {
    if (!ppDescriptor) return E_POINTER;
    *ppDescriptor = nullptr;
    // The handler needs at least one type, so an empty list is refused here.
    if (cMediaTypes == 0) return E_INVALIDARG;
    if (!apMediaTypes) return E_POINTER;
    // Growing the vector can throw, and an exception must not cross this HRESULT interface.
    try {
        std::vector<ComPtr<IMFMediaType>> types;
        for (DWORD i = 0; i < cMediaTypes; ++i) {
            // Returning here lets the vector release the references taken for the earlier entries.
            if (!apMediaTypes[i]) return E_INVALIDARG;
            types.emplace_back(apMediaTypes[i]);
        }
        auto handler = vantorel::com::make<MediaTypeHandler>(std::move(types));
        if (!handler) return E_OUTOFMEMORY;
        auto descriptor = vantorel::com::make<StreamDescriptor>(dwStreamIdentifier, ComPtr<IMFMediaTypeHandler>(handler));
        if (!descriptor) return E_OUTOFMEMORY;
        *ppDescriptor = descriptor.Detach();
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT MFCreatePresentationDescriptor(DWORD cStreamDescriptors, IMFStreamDescriptor** apStreamDescriptors,
                                       IMFPresentationDescriptor** ppPresentationDescriptor) {
    if (!ppPresentationDescriptor) return E_POINTER;
    *ppPresentationDescriptor = nullptr;
    // Unlike a stream without types, a presentation without streams is allowed, and the array may
    // then be null.
    if (cStreamDescriptors && !apStreamDescriptors) return E_POINTER;
    try {
        std::vector<PresentationDescriptor::Stream> streams;
        for (DWORD i = 0; i < cStreamDescriptors; ++i) {
            if (!apStreamDescriptors[i]) return E_INVALIDARG;
            // Streams start out deselected; whoever builds the presentation has to call
            // SelectStream for those it wants active.
            streams.push_back({ComPtr<IMFStreamDescriptor>(apStreamDescriptors[i]), false});
        }
        auto descriptor = vantorel::com::make<PresentationDescriptor>(std::move(streams));
        if (!descriptor) return E_OUTOFMEMORY;
        *ppPresentationDescriptor = descriptor.Detach();
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}
