// The stream's three NV12 media types.
#include "camera/stream.hpp"
#include "platform/mf/guids.hpp"
#include "platform/mf/media_type.hpp"

namespace vantorel::wincam::stream {
namespace {

struct Size {
    UINT32 width;
    UINT32 height;
};

// A new size must keep width × height × 360 within UINT32 for the bit rate below: 1920 × 1080 ×
// 360 is 746,496,000, against a limit of about 4.29 billion.
constexpr Size kSizes[kTypeCount] = {{1920, 1080}, {1280, 720}, {640, 360}};
constexpr UINT32 kFrameRate = 30;

// Each step runs only while the earlier ones succeeded, so hr carries the first error to the end,
// and *out is written only with a complete type.
HRESULT make_type(Size size, com::ComPtr<IMFMediaType>* out) {
    com::ComPtr<IMFMediaType> type;
    HRESULT hr = MFCreateMediaType(type.GetAddressOf());
    if (SUCCEEDED(hr)) hr = type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    if (SUCCEEDED(hr)) hr = type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12);
    if (SUCCEEDED(hr)) hr = MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, size.width, size.height);
    if (SUCCEEDED(hr)) hr = MFSetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, kFrameRate, 1);
    if (SUCCEEDED(hr)) hr = MFSetAttributeRatio(type.Get(), MF_MT_PIXEL_ASPECT_RATIO, 1, 1);
    if (SUCCEEDED(hr)) hr = type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    if (SUCCEEDED(hr)) hr = type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
    // A positive stride: rows run top-down.
    if (SUCCEEDED(hr)) hr = type->SetUINT32(MF_MT_DEFAULT_STRIDE, size.width);
    // 12 bits a pixel at 30 frames a second.
    if (SUCCEEDED(hr)) hr = type->SetUINT32(MF_MT_AVG_BITRATE, size.width * size.height * 360);
    if (FAILED(hr)) return hr;
    *out = std::move(type);
    return S_OK;
}

}  // namespace

// Entry i always describes kSizes[i]. The first failure stops the loop and leaves the types
// already made in the array, so its contents count only when the result is a success.
HRESULT media_types(std::array<com::ComPtr<IMFMediaType>, kTypeCount>* out) noexcept {
    for (std::size_t i = 0; i < kTypeCount; ++i) {
        const HRESULT hr = make_type(kSizes[i], &(*out)[i]);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

}  // namespace vantorel::wincam::stream
