// IUnknown and IClassFactory, and the way every interface of our layers is
// declared: its IID_ constant plus a trait, so that ComPtr and QueryInterface
// helpers find the identifier from the type (Windows spells this __uuidof).
//
// Interfaces are structs of pure virtual methods in Windows' vtable order,
// without a virtual destructor (which would add a vtable slot); objects free
// themselves in Release.
#pragma once

#include "platform/com/guid.hpp"
#include "platform/com/hresult.hpp"
#include "platform/com/types.hpp"

namespace vantorel::com {
template <class Interface>
struct InterfaceTraits;

template <class Interface>
constexpr const IID& uuidof() noexcept {
    return InterfaceTraits<Interface>::iid;
}
}  // namespace vantorel::com

// Declares interface Name with its identifier. The bytes are the GUID's parts
// as Windows writes them: Data1, Data2, Data3, then the eight bytes of Data4.
#define VANTOREL_COM_INTERFACE(Name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)          \
    struct Name;                                                                      \
    inline constexpr IID IID_##Name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}};  \
    template <>                                                                       \
    struct vantorel::com::InterfaceTraits<Name> {                                     \
        static constexpr const IID& iid = IID_##Name;                                 \
    }

VANTOREL_COM_INTERFACE(IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
struct IUnknown {
    virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

VANTOREL_COM_INTERFACE(IClassFactory, 0x00000001, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
struct IClassFactory : IUnknown {
    virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
    virtual HRESULT LockServer(BOOL fLock) = 0;

protected:
    ~IClassFactory() = default;
};
