// The attribute store: typed values, errors, order, copies, comparison,
// locking, and the size and ratio packing of media types.
#include "tests/support/com_leak_check.hpp"

#include "platform/com/memory.hpp"
#include "platform/mf/mfapi.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <cwchar>
#include <thread>

namespace vantorel {
namespace {

using com::ComPtr;

// Only Data1 varies between keys, so `order` can turn a stored key back into its number by reading
// that one field.
constexpr GUID key(std::uint32_t n) { return {n, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}}; }

// kMissing is the key no test stores, for the not-found paths. The others overlap with plain
// `key(n)` calls (kU32 is `key(1)`), which does no harm because each test starts with empty
// stores.
constexpr GUID kU32 = key(1), kU64 = key(2), kDouble = key(3), kGuid = key(4), kString = key(5), kBlob = key(6),
               kUnknown = key(7), kMissing = key(99);

// Gives each test two empty stores. The base class's set-up runs before they are created and its
// tear-down after they are released, so its check brackets their whole lifetime.
class PlatformMfAttributes : public testing::ComLeakCheck {
protected:
    void SetUp() override {
        testing::ComLeakCheck::SetUp();
        // The last argument is an initial size, not a limit: `other` starts from 0 and still takes
        // all seven kinds in EveryKindRoundTrips.
        ASSERT_EQ(MFCreateAttributes(attrs.GetAddressOf(), 8), S_OK);
        ASSERT_EQ(MFCreateAttributes(other.GetAddressOf(), 0), S_OK);
    }
    void TearDown() override {
        // Released by hand, since the members' own destructors would run only after the base's
        // TearDown, with both stores still alive during its check.
        attrs.Reset();
        other.Reset();
        testing::ComLeakCheck::TearDown();
    }

    // One of every kind.
    void fill() {
        // A local array that is gone when `fill` returns, while the tests read the blob
        // afterwards: the store has to keep its own copy of the bytes.
        const UINT8 blob[] = {9, 8, 7};
        // The top bit is set, so a value passed through a signed or narrower type on the way would
        // be noticed.
        ASSERT_EQ(attrs->SetUINT32(kU32, 0xFFFFFFFE), S_OK);
        ASSERT_EQ(attrs->SetUINT64(kU64, Pack2UINT32AsUINT64(1920, 1080)), S_OK);
        ASSERT_EQ(attrs->SetDouble(kDouble, -2.5), S_OK);
        ASSERT_EQ(attrs->SetGUID(kGuid, MFVideoFormat_NV12), S_OK);
        ASSERT_EQ(attrs->SetString(kString, L"Vantorel \u00e9"), S_OK);
        ASSERT_EQ(attrs->SetBlob(kBlob, blob, 3), S_OK);
        // From here `attrs` holds a reference to `other`, beside the fixture's own.
        ASSERT_EQ(attrs->SetUnknown(kUnknown, other.Get()), S_OK);
    }

    ComPtr<IMFAttributes> attrs;
    ComPtr<IMFAttributes> other;
};

TEST_F(PlatformMfAttributes, EveryKindRoundTrips) {
    fill();
    UINT32 u32 = 0;
    UINT64 u64 = 0;
    double d = 0;
    GUID g{};
    EXPECT_EQ(attrs->GetUINT32(kU32, &u32), S_OK);
    EXPECT_EQ(u32, 0xFFFFFFFEu);
    EXPECT_EQ(attrs->GetUINT64(kU64, &u64), S_OK);
    // The first number packed is the high half: 1920 is 0x780 and 1080 is 0x438.
    EXPECT_EQ(u64, 0x0000078000000438ull);
    EXPECT_EQ(attrs->GetDouble(kDouble, &d), S_OK);
    EXPECT_EQ(d, -2.5);
    EXPECT_EQ(attrs->GetGUID(kGuid, &g), S_OK);
    EXPECT_EQ(g, MFVideoFormat_NV12);

    UINT32 length = 0;
    EXPECT_EQ(attrs->GetStringLength(kString, &length), S_OK);
    // Eight letters, a blank and the é; the terminator is not counted.
    EXPECT_EQ(length, 10u);
    wchar_t text[11];
    // The buffer size does count the terminator: 11 is the least that holds these 10 characters,
    // and 10 is refused below.
    EXPECT_EQ(attrs->GetString(kString, text, 11, &length), S_OK);
    EXPECT_STREQ(text, L"Vantorel \u00e9");
    EXPECT_EQ(attrs->GetString(kString, text, 10, &length), E_NOT_SUFFICIENT_BUFFER);
    LPWSTR allocated = nullptr;
    // The store allocates this copy and the caller owns it, so it goes back through CoTaskMemFree,
    // as does the allocated blob below.
    EXPECT_EQ(attrs->GetAllocatedString(kString, &allocated, &length), S_OK);
    EXPECT_STREQ(allocated, L"Vantorel \u00e9");
    CoTaskMemFree(allocated);

    UINT8 blob[3] = {};
    UINT32 size = 0;
    EXPECT_EQ(attrs->GetBlobSize(kBlob, &size), S_OK);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(attrs->GetBlob(kBlob, blob, 3, &size), S_OK);
    EXPECT_EQ(blob[2], 7);
    // A blob has no terminator, so 3 bytes were exactly enough above and 2 are one short.
    EXPECT_EQ(attrs->GetBlob(kBlob, blob, 2, &size), E_NOT_SUFFICIENT_BUFFER);
    UINT8* allocated_blob = nullptr;
    EXPECT_EQ(attrs->GetAllocatedBlob(kBlob, &allocated_blob, &size), S_OK);
    EXPECT_EQ(allocated_blob[0], 9);
    CoTaskMemFree(allocated_blob);

    ComPtr<IMFAttributes> unknown;
    // Hands out a new reference, which the ComPtr releases. The pointer is that of `other` itself:
    // interfaces are shared, not cloned.
    EXPECT_EQ(attrs->GetUnknown(kUnknown, IID_IMFAttributes, reinterpret_cast<void**>(unknown.GetAddressOf())), S_OK);
    EXPECT_EQ(unknown.Get(), other.Get());
    ComPtr<IMFMediaType> not_a_type;
    // The key exists and has the right kind; what fails is asking the object behind it, a plain
    // attribute store, for the media type interface.
    EXPECT_EQ(attrs->GetUnknown(kUnknown, IID_IMFMediaType, reinterpret_cast<void**>(not_a_type.GetAddressOf())),
              E_NOINTERFACE);

    const std::pair<GUID, MF_ATTRIBUTE_TYPE> types[] = {
        {kU32, MF_ATTRIBUTE_UINT32}, {kU64, MF_ATTRIBUTE_UINT64},     {kDouble, MF_ATTRIBUTE_DOUBLE},
        {kGuid, MF_ATTRIBUTE_GUID},  {kString, MF_ATTRIBUTE_STRING},  {kBlob, MF_ATTRIBUTE_BLOB},
        {kUnknown, MF_ATTRIBUTE_IUNKNOWN}};
    for (const auto& [k, type] : types) {
        MF_ATTRIBUTE_TYPE got{};
        EXPECT_EQ(attrs->GetItemType(k, &got), S_OK);
        EXPECT_EQ(got, type);
        PROPVARIANT value;
        // The caller owns what GetItem puts in `value`, such as a string, a blob or a reference,
        // until PropVariantClear at the end of the round. `other` must therefore keep copies of
        // its own.
        ASSERT_EQ(attrs->GetItem(k, &value), S_OK);
        BOOL same = FALSE;
        EXPECT_EQ(attrs->CompareItem(k, value, &same), S_OK);
        EXPECT_TRUE(same);
        // Set back through SetItem: the same value again.
        EXPECT_EQ(other->SetItem(k, value), S_OK);
        PropVariantClear(&value);
    }
    // Left in place, that reference would keep the count of `other` above zero after TearDown's
    // Reset, and the store would never be freed.
    other->DeleteAllItems();  // it held a reference to itself via kUnknown
}

TEST_F(PlatformMfAttributes, WrongKindAndMissingKeyErrors) {
    fill();
    // The outputs stay uninitialised and `s`, `b` and `p` are never released, because every getter
    // call below is expected to fail.
    UINT32 u32;
    UINT64 u64;
    double d;
    GUID g;
    UINT32 n;
    wchar_t text[64];
    UINT8 blob[64];
    LPWSTR s;
    UINT8* b;
    void* p;
    // Each getter, on a key of another kind and on a missing key.
    const std::vector<std::pair<const char*, std::function<HRESULT(REFGUID)>>> getters = {
        {"GetUINT32", [&](REFGUID k) { return attrs->GetUINT32(k, &u32); }},
        {"GetUINT64", [&](REFGUID k) { return attrs->GetUINT64(k, &u64); }},
        {"GetDouble", [&](REFGUID k) { return attrs->GetDouble(k, &d); }},
        {"GetGUID", [&](REFGUID k) { return attrs->GetGUID(k, &g); }},
        {"GetStringLength", [&](REFGUID k) { return attrs->GetStringLength(k, &n); }},
        {"GetString", [&](REFGUID k) { return attrs->GetString(k, text, 64, &n); }},
        {"GetAllocatedString", [&](REFGUID k) { return attrs->GetAllocatedString(k, &s, &n); }},
        {"GetBlobSize", [&](REFGUID k) { return attrs->GetBlobSize(k, &n); }},
        {"GetBlob", [&](REFGUID k) { return attrs->GetBlob(k, blob, 64, &n); }},
        {"GetAllocatedBlob", [&](REFGUID k) { return attrs->GetAllocatedBlob(k, &b, &n); }},
        {"GetUnknown", [&](REFGUID k) { return attrs->GetUnknown(k, IID_IUnknown, &p); }},
    };
    for (const auto& [name, get] : getters) {
        SCOPED_TRACE(name);
        // kU32 is the wrong kind for every getter but GetUINT32, which gets kU64 instead.
        const GUID wrong = std::string_view(name) == "GetUINT32" ? kU64 : kU32;
        EXPECT_EQ(get(wrong), MF_E_INVALIDTYPE);
        EXPECT_EQ(get(kMissing), MF_E_ATTRIBUTENOTFOUND);
    }
    MF_ATTRIBUTE_TYPE type;
    EXPECT_EQ(attrs->GetItemType(kMissing, &type), MF_E_ATTRIBUTENOTFOUND);
    EXPECT_EQ(attrs->GetItem(kMissing, nullptr), MF_E_ATTRIBUTENOTFOUND);
    EXPECT_EQ(attrs->GetItem(kU32, nullptr), S_OK) << "a null value asks whether the key is there";
    EXPECT_EQ(attrs->DeleteItem(kMissing), S_OK);

    PROPVARIANT i8;
    PropVariantInit(&i8);
    // As wide as the unsigned 64-bit kind the store does hold, but the type tag decides, not the
    // size.
    i8.vt = VT_I8;
    EXPECT_EQ(attrs->SetItem(key(50), i8), MF_E_INVALIDTYPE) << "not a kind attributes hold";
    EXPECT_EQ(attrs->SetString(key(51), nullptr), E_POINTER);
}

// Lists the keys by index, each as its `key(n)` number; an empty store gives an empty list. The
// null value pointer asks for the key alone, so there is no PROPVARIANT to clear.
std::vector<std::uint32_t> order(IMFAttributes* attrs) {
    UINT32 count = 0;
    attrs->GetCount(&count);
    std::vector<std::uint32_t> out;
    for (UINT32 i = 0; i < count; ++i) {
        GUID k{};
        // EXPECT rather than ASSERT, which gtest allows only in functions returning void.
        EXPECT_EQ(attrs->GetItemByIndex(i, &k, nullptr), S_OK);
        out.push_back(k.Data1);
    }
    return out;
}

TEST_F(PlatformMfAttributes, IndexOrderAndCopy) {
    // Stored as 3, 1, 2 so that insertion order can be told from sorted order.
    ASSERT_EQ(attrs->SetUINT32(key(3), 1), S_OK);
    ASSERT_EQ(attrs->SetUINT32(key(1), 2), S_OK);
    ASSERT_EQ(attrs->SetUINT32(key(2), 3), S_OK);
    ASSERT_EQ(attrs->SetDouble(key(1), 4.0), S_OK);  // replacing keeps the place, even with another kind
    EXPECT_EQ(order(attrs.Get()), (std::vector<std::uint32_t>{3, 1, 2}));
    GUID k{};
    PROPVARIANT v;
    ASSERT_EQ(attrs->GetItemByIndex(1, &k, &v), S_OK);
    EXPECT_EQ(v.vt, VT_R8);
    // Three items have the indexes 0 to 2, so 3 is the first one out of range.
    EXPECT_EQ(attrs->GetItemByIndex(3, &k, &v), E_INVALIDARG);
    ASSERT_EQ(attrs->DeleteItem(key(3)), S_OK);
    // The items behind a deleted one move up: key 1 goes from index 1 to 0.
    EXPECT_EQ(order(attrs.Get()), (std::vector<std::uint32_t>{1, 2}));

    ASSERT_EQ(other->SetUINT32(key(9), 9), S_OK);
    ASSERT_EQ(attrs->SetUnknown(key(4), other.Get()), S_OK);
    ComPtr<IMFAttributes> copy;
    ASSERT_EQ(MFCreateAttributes(copy.GetAddressOf(), 0), S_OK);
    // An item of the copy's own, to show that CopyAllItems replaces the contents and does not
    // merge into them.
    ASSERT_EQ(copy->SetUINT32(key(8), 8), S_OK);
    ASSERT_EQ(attrs->CopyAllItems(copy.Get()), S_OK);
    EXPECT_EQ(order(copy.Get()), (std::vector<std::uint32_t>{1, 2, 4})) << "the copy's own items are gone";
    BOOL same = FALSE;
    EXPECT_EQ(attrs->Compare(copy.Get(), MF_ATTRIBUTES_MATCH_ALL_ITEMS, &same), S_OK);
    EXPECT_TRUE(same);
    EXPECT_EQ(attrs->CopyAllItems(nullptr), E_POINTER);
}

TEST_F(PlatformMfAttributes, CompareByMatchType) {
    // ours: 1, 2, 3; theirs: 2, 3 (3 differs), 4
    attrs->SetUINT32(key(1), 1);
    attrs->SetUINT32(key(2), 2);
    attrs->SetUINT32(key(3), 3);
    other->SetUINT32(key(2), 2);
    other->SetUINT32(key(3), 30);
    other->SetUINT32(key(4), 4);
    struct Case {
        MF_ATTRIBUTES_MATCH_TYPE match;
        bool before;  // with key 3 differing
        bool after;   // with key 3 equal
    };
    // Key 1 is missing from theirs and key 4 from ours, which fails our items, their items and all
    // items. The intersection looks only at the shared keys 2 and 3, and fails on 3 against 30.
    const Case cases[] = {
        {MF_ATTRIBUTES_MATCH_OUR_ITEMS, false, false},    {MF_ATTRIBUTES_MATCH_THEIR_ITEMS, false, false},
        {MF_ATTRIBUTES_MATCH_ALL_ITEMS, false, false},    {MF_ATTRIBUTES_MATCH_INTERSECTION, false, true},
        {MF_ATTRIBUTES_MATCH_SMALLER, false, false},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of what is expected, so a Compare that wrote nothing would be
        // caught.
        BOOL result = TRUE;
        EXPECT_EQ(attrs->Compare(other.Get(), c.match, &result), S_OK);
        EXPECT_EQ(result != FALSE, c.before) << c.match;
    }
    other->SetUINT32(key(3), 3);
    other->DeleteItem(key(4));  // theirs: 2, 3 — a subset of ours
    // Key 1, which only ours has, still fails our items and all items. The smaller store is now
    // theirs, with two items against three, so that match gives the same answer as their items.
    const Case subset[] = {
        {MF_ATTRIBUTES_MATCH_OUR_ITEMS, false, false},   {MF_ATTRIBUTES_MATCH_THEIR_ITEMS, true, true},
        {MF_ATTRIBUTES_MATCH_ALL_ITEMS, false, false},   {MF_ATTRIBUTES_MATCH_INTERSECTION, true, true},
        {MF_ATTRIBUTES_MATCH_SMALLER, true, true},
    };
    for (const auto& c : subset) {
        BOOL result = FALSE;
        EXPECT_EQ(attrs->Compare(other.Get(), c.match, &result), S_OK);
        EXPECT_EQ(result != FALSE, c.after) << c.match;
    }
}

TEST_F(PlatformMfAttributes, LockStoreHoldsOffOtherThreads) {
    ASSERT_EQ(attrs->LockStore(), S_OK);
    // The setter needs the lock LockStore already took, so the lock must be re-entrant for its
    // thread.
    ASSERT_EQ(attrs->SetUINT32(kU32, 1), S_OK) << "the locking thread itself goes on";
    std::atomic<bool> done{false};
    std::thread writer([&] {
        attrs->SetUINT32(kU32, 2);
        done = true;
    });
    // Time for the writer to reach the lock. If it has not even started by then, `done` is false
    // as well, so a slow machine cannot fail the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done);
    // Must come before the join: the writer waits for this lock, and joining first would wait
    // forever.
    ASSERT_EQ(attrs->UnlockStore(), S_OK);
    writer.join();
    UINT32 value = 0;
    attrs->GetUINT32(kU32, &value);
    // The writer's 2 lands after this thread's 1, since it could only be stored once the lock was
    // released.
    EXPECT_EQ(value, 2u);
}

TEST_F(PlatformMfAttributes, SizeAndRatioPacking) {
    ComPtr<IMFMediaType> type;
    ASSERT_EQ(MFCreateMediaType(type.GetAddressOf()), S_OK);
    ASSERT_EQ(MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, 1280, 720), S_OK);
    ASSERT_EQ(MFSetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, 30, 1), S_OK);
    UINT64 packed = 0;
    ASSERT_EQ(type->GetUINT64(MF_MT_FRAME_SIZE, &packed), S_OK);
    // Widened before the shift, as shifting a 32-bit value by 32 is undefined. Width is the high
    // half, height the low.
    EXPECT_EQ(packed, (UINT64{1280} << 32) | 720);
    UINT32 w = 0, h = 0;
    EXPECT_EQ(MFGetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, &w, &h), S_OK);
    EXPECT_EQ(w, 1280u);
    EXPECT_EQ(h, 720u);
    // A ratio is packed like a size, so the same two variables now take the numerator and the
    // denominator.
    EXPECT_EQ(MFGetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, &w, &h), S_OK);
    EXPECT_EQ(w, 30u);
    EXPECT_EQ(h, 1u);
    EXPECT_EQ(MFGetAttributeSize(type.Get(), MF_MT_PIXEL_ASPECT_RATIO, &w, &h), MF_E_ATTRIBUTENOTFOUND);

    GUID major{};
    // The major type is an ordinary attribute: a new media type has none, and GetMajorType finds
    // it once MF_MT_MAJOR_TYPE is set.
    EXPECT_EQ(type->GetMajorType(&major), MF_E_ATTRIBUTENOTFOUND);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    EXPECT_EQ(type->GetMajorType(&major), S_OK);
    EXPECT_EQ(major, MFMediaType_Video);
}

}  // namespace
}  // namespace vantorel
