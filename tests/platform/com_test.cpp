// COM base layer: HRESULT and GUID text, PROPVARIANT, reference counting,
// weak references and the free-threaded marshaler.
#include "tests/support/com_leak_check.hpp"

#include "platform/com/marshal.hpp"
#include "platform/com/memory.hpp"
#include "platform/com/object.hpp"
#include "platform/com/propvariant.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <vector>

namespace vantorel {
namespace {

using com::ComPtr;
using com::entry;

// Covers the three shapes of text: a known code gives its message with the number in parentheses,
// and a code without a message, such as 0x8004DEAD, gives the bare number. The number is printed
// as eight uppercase hex digits in each case.
TEST(PlatformCom, HresultText) {
    struct Case {
        HRESULT hr;
        const char* text;
    };
    const Case cases[] = {
        {REGDB_E_CLASSNOTREG, "Class not registered (0x80040154)"},
        {E_ACCESSDENIED, "Access is denied (0x80070005)"},
        {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "The system cannot find the file specified (0x80070002)"},
        {com::hresult(0x8004DEAD), "0x8004DEAD"},
        {com::hresult(0xC00D3E85), "The object was shut down (0xC00D3E85)"},
    };
    for (const auto& c : cases) EXPECT_EQ(com::hresult_text(c.hr), c.text);
    // HRESULT_FROM_WIN32 puts the Win32 code in the low word under 0x8007, so code 5 becomes
    // 0x80070005. Zero must pass through unchanged, or success would turn into the failure
    // 0x80070000.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), E_ACCESSDENIED);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_SUCCESS), S_OK);
    // S_FALSE is 1. Success is a matter of the sign bit, not of being equal to S_OK.
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
    EXPECT_TRUE(FAILED(E_FAIL));
}

TEST(PlatformCom, GuidText) {
    constexpr GUID clsid = {0xF87BC1A7, 0x82EC, 0x4DCF, {0xB4, 0x75, 0x3F, 0x18, 0x3A, 0x2F, 0x2F, 0x83}};
    EXPECT_EQ(com::to_string(clsid), "{F87BC1A7-82EC-4DCF-B475-3F183A2F2F83}");
    EXPECT_EQ(com::to_lower_string(clsid), "{f87bc1a7-82ec-4dcf-b475-3f183a2f2f83}");
    // Parsing takes upper and lower case digits, even mixed in one text.
    EXPECT_EQ(com::parse_guid("{f87bc1a7-82ec-4dcf-B475-3f183a2f2f83}"), clsid);
    // One fault per text: nothing at all, no braces, one digit short, an underscore where a dash
    // belongs, and a letter that is not a hex digit.
    for (const char* bad : {"", "f87bc1a7-82ec-4dcf-b475-3f183a2f2f83", "{f87bc1a7-82ec-4dcf-b475-3f183a2f2f8}",
                            "{f87bc1a7-82ec-4dcf-b475_3f183a2f2f83}", "{g87bc1a7-82ec-4dcf-b475-3f183a2f2f83}"}) {
        EXPECT_FALSE(com::parse_guid(std::string_view(bad))) << bad;
    }
    // The text form is 38 characters, braces included, plus the terminator. The returned length
    // counts the terminator, so 39 is the smallest buffer that works and 38 gives 0.
    wchar_t text[39];
    EXPECT_EQ(StringFromGUID2(clsid, text, 39), 39);
    EXPECT_STREQ(text, L"{F87BC1A7-82EC-4DCF-B475-3F183A2F2F83}");
    EXPECT_EQ(StringFromGUID2(clsid, text, 38), 0);
    CLSID parsed{};
    EXPECT_EQ(CLSIDFromString(text, &parsed), S_OK);
    EXPECT_EQ(parsed, clsid);
    EXPECT_EQ(CLSIDFromString(L"{nope}", &parsed), CO_E_CLASSSTRING);
}

// A small object of the test's own: two interfaces, a weak-reference source,
// and IMarshal through an aggregated free-threaded marshaler.
class Probe final : public com::Object<IClassFactory, IAgileObject, IWeakReferenceSource> {
public:
    // The probe is the outer object of the aggregation. It has several IUnknown bases, so the cast
    // names the one to use. marshaler_ holds the inner object and must not add to the probe's own
    // count, or the probe would keep itself alive.
    Probe() { CoCreateFreeThreadedMarshaler(static_cast<IClassFactory*>(this), marshaler_.GetAddressOf()); }

    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override {
        // IMarshal is not in the table below because the marshaler implements it, not this class.
        // A null ppv skips this branch and is left to query_table, which answers E_POINTER.
        if (ppv && riid == IID_IMarshal) return marshaler_->QueryInterface(riid, ppv);
        // The IUnknown entry goes through IClassFactory, so whichever interface is asked, the same
        // IUnknown address comes back. COM compares objects by that address.
        return com::query_table(riid, ppv,
                                {entry<IUnknown, IClassFactory>(this), entry<IClassFactory>(this),
                                 entry<IAgileObject>(this), entry<IWeakReferenceSource>(this)});
    }
    HRESULT CreateInstance(IUnknown*, REFIID, void**) noexcept override { return E_NOTIMPL; }
    HRESULT LockServer(BOOL) noexcept override { return S_OK; }

    // Lets the tests check references exactly, without an AddRef and Release pair.
    ULONG count() { return ref_count(); }

private:
    ComPtr<IUnknown> marshaler_;
};

using PlatformComObjects = testing::ComLeakCheck;

TEST_F(PlatformComObjects, QueryInterfaceSharesOneCountAndOneIdentity) {
    auto probe = com::make<Probe>();
    ASSERT_TRUE(probe);
    ComPtr<IClassFactory> factory(probe.Get());
    ComPtr<IAgileObject> agile;
    ASSERT_EQ(factory.As(&agile), S_OK);
    // The three are probe, factory and agile; the marshaler made in the constructor adds none.
    EXPECT_EQ(probe->count(), 3u);

    ComPtr<IUnknown> a, b;
    ASSERT_EQ(factory.As(&a), S_OK);
    ASSERT_EQ(agile.As(&b), S_OK);
    EXPECT_EQ(a.Get(), b.Get()) << "IUnknown is the object's identity";

    // Differs from the real IMarshal id only in its last byte, 0x47 instead of 0x46, so a
    // comparison that stops early would wrongly match.
    constexpr IID IID_IMarshalLike = {0x00000003, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x47}};
    // Starts as a non-null value, so the check below proves that a failed query clears the
    // pointer.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->QueryInterface(IID_IMarshalLike, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(factory->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

    // Five pointers are held by now: probe, factory, agile, a and b. The Release must follow to
    // give back this extra reference.
    EXPECT_EQ(factory->AddRef(), 6u);
    EXPECT_EQ(factory->Release(), 5u);
}

TEST_F(PlatformComObjects, WeakReferenceResolvesOnlyWhileTheObjectLives) {
    // Taken before the probe exists, so the final check counts just what this test leaves alive.
    const std::size_t before = com::live_objects();
    ComPtr<IWeakReference> weak;
    {
        auto probe = com::make<Probe>();
        ComPtr<IWeakReferenceSource> source;
        ASSERT_EQ(ComPtr<IClassFactory>(probe.Get()).As(&source), S_OK);
        ASSERT_EQ(source->GetWeakReference(weak.GetAddressOf()), S_OK);

        // Resolve's signature says IInspectable, but the pointer is really the interface asked
        // for, here IClassFactory. Only the IUnknown part, such as Release, may be called through
        // this type.
        IInspectable* strong = nullptr;
        ASSERT_EQ(weak->Resolve(IID_IClassFactory, &strong), S_OK);
        ASSERT_NE(strong, nullptr);
        EXPECT_EQ(static_cast<void*>(strong), static_cast<void*>(static_cast<IClassFactory*>(probe.Get())));
        strong->Release();
    }
    IInspectable* gone = reinterpret_cast<IInspectable*>(1);
    // A dead object is not an error: Resolve succeeds and sets the pointer to null, so callers
    // have to test the pointer as well as the result.
    EXPECT_EQ(weak->Resolve(IID_IClassFactory, &gone), S_OK);
    EXPECT_EQ(gone, nullptr);
    EXPECT_EQ(com::live_objects(), before + 1) << "only the weak reference is left";
}

// An IStream over a vector, on the stack: enough for marshaling.
class MemoryStream final : public IStream {
public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOTIMPL; }
    // The counts are fixed because the stack owns the stream; Release must not delete it.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override {
        // Reads stop at the end of the data and still return S_OK, with the shorter length in
        // pcbRead. position never passes bytes.size(), which keeps the subtraction from wrapping.
        const ULONG n = static_cast<ULONG>(std::min<std::size_t>(cb, bytes.size() - position));
        std::memcpy(pv, bytes.data() + position, n);
        position += n;
        if (pcbRead) *pcbRead = n;
        return S_OK;
    }
    HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
        const auto* p = static_cast<const BYTE*>(pv);
        // Writing appends and leaves position alone, so data just written can be read from its
        // first byte without a Seek.
        bytes.insert(bytes.end(), p, p + cb);
        if (pcbWritten) *pcbWritten = cb;
        return S_OK;
    }
    HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT Commit(DWORD) override { return E_NOTIMPL; }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }

    std::vector<BYTE> bytes;
    // Offset of the next read only.
    std::size_t position = 0;
};

TEST_F(PlatformComObjects, FreeThreadedMarshalerPassesThePointerWithinTheProcess) {
    auto probe = com::make<Probe>();
    ComPtr<IMarshal> marshal;
    ASSERT_EQ(ComPtr<IClassFactory>(probe.Get()).As(&marshal), S_OK);
    // One reference is probe's and one is marshal's: the aggregated interface passes its counting
    // on to the outer object.
    EXPECT_EQ(probe->count(), 2u) << "the marshaler's interface counts on the object";

    CLSID unmarshaler{};
    EXPECT_EQ(marshal->GetUnmarshalClass(IID_IClassFactory, probe.Get(), MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL,
                                         &unmarshaler),
              S_OK);
    EXPECT_EQ(unmarshaler, CLSID_InProcFreeMarshaler);
    // Another process cannot use a raw pointer, so the free-threaded marshaler refuses the local
    // context.
    EXPECT_EQ(marshal->GetUnmarshalClass(IID_IClassFactory, probe.Get(), MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL,
                                         &unmarshaler),
              E_NOTIMPL);

    MemoryStream stream;
    IUnknown* object = static_cast<IClassFactory*>(probe.Get());
    ASSERT_EQ(marshal->MarshalInterface(&stream, IID_IClassFactory, object, MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL),
              S_OK);
    EXPECT_EQ(probe->count(), 3u) << "marshaled data holds a reference";
    IAgileObject* agile = nullptr;
    // Asks for a different interface than the one marshaled, and the address check shows that it
    // is the object itself and not a proxy.
    ASSERT_EQ(marshal->UnmarshalInterface(&stream, IID_IAgileObject, reinterpret_cast<void**>(&agile)), S_OK);
    EXPECT_EQ(static_cast<void*>(agile), static_cast<void*>(static_cast<IAgileObject*>(probe.Get())));
    EXPECT_EQ(probe->count(), 3u) << "unmarshaling hands that reference on";
    agile->Release();

    MemoryStream table;
    // Table-strong data keeps its reference until ReleaseMarshalData is called, so the count goes
    // from 2 to 3 and back to 2.
    ASSERT_EQ(marshal->MarshalInterface(&table, IID_IUnknown, object, MSHCTX_INPROC, nullptr, MSHLFLAGS_TABLESTRONG),
              S_OK);
    EXPECT_EQ(probe->count(), 3u);
    EXPECT_EQ(marshal->ReleaseMarshalData(&table), S_OK);
    EXPECT_EQ(probe->count(), 2u);
}

TEST_F(PlatformComObjects, PropVariantCopiesAndClearsEveryKind) {
    auto probe = com::make<Probe>();
    GUID guid = IID_IMarshal;
    wchar_t text[] = L"Vantorel";
    UCHAR blob[] = {1, 2, 3};
    // These values only borrow the local guid, text and blob and take no reference on the probe.
    // They must not be passed to PropVariantClear, which would free stack memory and release a
    // reference nobody took.
    std::vector<PROPVARIANT> values(6);
    for (auto& v : values) PropVariantInit(&v);
    values[0].vt = VT_UI4, values[0].ulVal = 7;
    values[1].vt = VT_I8, values[1].hVal.QuadPart = -5;
    values[2].vt = VT_CLSID, values[2].puuid = &guid;
    values[3].vt = VT_LPWSTR, values[3].pwszVal = text;
    values[4].vt = VT_VECTOR | VT_UI1, values[4].caub = {3, blob};
    values[5].vt = VT_UNKNOWN, values[5].punkVal = static_cast<IClassFactory*>(probe.Get());

    for (const auto& v : values) {
        // Left uninitialized on purpose: PropVariantCopy treats the destination as plain output
        // and does not clear it first.
        PROPVARIANT copy;
        ASSERT_EQ(PropVariantCopy(&copy, &v), S_OK);
        EXPECT_TRUE(com::propvariant_equal(copy, v)) << copy.vt;
        if (v.vt == VT_LPWSTR) {
            EXPECT_NE(copy.pwszVal, v.pwszVal) << "strings are copied";
        }
        if (v.vt == VT_UNKNOWN) {
            // The copy took its own reference; clearing it brings the count back to 1, as checked
            // after the loop.
            EXPECT_EQ(probe->count(), 2u);
        }
        EXPECT_EQ(PropVariantClear(&copy), S_OK);
        EXPECT_EQ(copy.vt, VT_EMPTY);
    }
    EXPECT_EQ(probe->count(), 1u);
    PROPVARIANT odd;
    PropVariantInit(&odd);
    odd.vt = 8;  // a BSTR, not a kind this layer carries
    EXPECT_EQ(PropVariantClear(&odd), DISP_E_BADVARTYPE);
}

}  // namespace
}  // namespace vantorel
