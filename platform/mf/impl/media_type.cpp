/*
 * Creates media types, each an attribute store with a COM identity: a format is described by the
 * attributes set on it, and creation here sets none.
 */
#include "platform/mf/media_type.hpp"

#include "platform/com/object.hpp"
#include "platform/mf/guids.hpp"
#include "platform/mf/impl/attribute_store.hpp"
#include "platform/mf/mferror.hpp"

namespace {

using vantorel::com::entry;

class MediaType final : public vantorel::com::Object<vantorel::mf::impl::AttributesImpl<IMFMediaType>> {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override {
        return vantorel::com::query_table(riid, ppv,
                                          {entry<IMFMediaType>(this), entry<IMFAttributes>(this),
                                           entry<IUnknown, IMFMediaType>(this)});
    }

    HRESULT GetMajorType(GUID* pguidMajorType) noexcept override {
        if (!pguidMajorType) return E_POINTER;
        // The major type is an ordinary attribute, so a type on which it was never set reports
        // whatever the attribute store returns for it.
        return attributes_.GetGUID(MF_MT_MAJOR_TYPE, pguidMajorType);
    }

    // Comparing and converting formats is left to the real platform; nothing
    // here needs it.
    HRESULT IsCompressedFormat(BOOL*) noexcept override { return E_NOTIMPL; }
    // These refusals do not touch the output parameters, so callers must test the HRESULT before
    // reading them.
    HRESULT IsEqual(IMFMediaType*, DWORD*) noexcept override { return E_NOTIMPL; }
    HRESULT GetRepresentation(GUID, LPVOID*) noexcept override { return E_NOTIMPL; }
    HRESULT FreeRepresentation(GUID, LPVOID) noexcept override { return E_NOTIMPL; }
};

}  // namespace

HRESULT MFCreateMediaType(IMFMediaType** ppMFType) {
    if (!ppMFType) return E_POINTER;
    *ppMFType = nullptr;
    auto type = vantorel::com::make<MediaType>();
    if (!type) return E_OUTOFMEMORY;
    *ppMFType = type.Detach();
    return S_OK;
}
