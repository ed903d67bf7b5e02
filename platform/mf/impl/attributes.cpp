/*
 * Provides the plain attribute object, which is nothing but an attribute store behind
 * IMFAttributes. The factory clears the output first, then hands over the new object's reference
 * by Detach, so the caller owns it. The initial size is accepted but has no effect.
 */
#include "platform/com/object.hpp"
#include "platform/mf/attributes.hpp"
#include "platform/mf/impl/attribute_store.hpp"

namespace {

class Attributes final : public vantorel::com::Object<vantorel::mf::impl::AttributesImpl<IMFAttributes>> {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override {
        using vantorel::com::entry;
        return vantorel::com::query_table(riid, ppv,
                                          {entry<IMFAttributes>(this), entry<IUnknown, IMFAttributes>(this)});
    }
};

}  // namespace

HRESULT MFCreateAttributes(IMFAttributes** ppMFAttributes, UINT32 /*cInitialSize*/) {
    if (!ppMFAttributes) return E_POINTER;
    *ppMFAttributes = nullptr;
    auto attributes = vantorel::com::make<Attributes>();
    if (!attributes) return E_OUTOFMEMORY;
    *ppMFAttributes = attributes.Detach();
    return S_OK;
}
