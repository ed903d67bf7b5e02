// The video sample allocator (IMFVideoSampleAllocator, ...Ex): a pool of
// samples, each with one NV12 2D buffer of the initialised type. A sample
// goes back to the pool when its last reference is released; with every
// sample out, AllocateSample answers MF_E_SAMPLEALLOCATOR_EMPTY, and before
// initialisation (or after uninitialising) MF_E_NOT_INITIALIZED.
#pragma once

#include "platform/mf/media_type.hpp"
#include "platform/mf/sample.hpp"

VANTOREL_COM_INTERFACE(IMFVideoSampleAllocator, 0x86CBC910, 0xE533, 0x4751, 0x8E, 0x3B, 0xF1, 0x9B, 0x5B, 0x80, 0x6A, 0x03);
struct IMFVideoSampleAllocator : IUnknown {
    virtual HRESULT SetDirectXManager(IUnknown* pManager) = 0;
    virtual HRESULT UninitializeSampleAllocator() = 0;
    virtual HRESULT InitializeSampleAllocator(DWORD cRequestedFrames, IMFMediaType* pMediaType) = 0;
    virtual HRESULT AllocateSample(IMFSample** ppSample) = 0;

protected:
    ~IMFVideoSampleAllocator() = default;
};

VANTOREL_COM_INTERFACE(IMFVideoSampleAllocatorEx, 0x545B3A48, 0x3283, 0x4F62, 0x86, 0x6F, 0xA6, 0x2D, 0x8F, 0x59, 0x8F, 0x9F);
struct IMFVideoSampleAllocatorEx : IMFVideoSampleAllocator {
    virtual HRESULT InitializeSampleAllocatorEx(DWORD cInitialSamples, DWORD cMaximumSamples,
                                                IMFAttributes* pAttributes, IMFMediaType* pMediaType) = 0;

protected:
    ~IMFVideoSampleAllocatorEx() = default;
};

// The buffers' pitch is the type's MF_MT_DEFAULT_STRIDE, or its width when
// the type has none.
HRESULT MFCreateVideoSampleAllocatorEx(REFIID riid, void** ppSampleAllocator);

namespace vantorel::mf {

// An allocator whose buffers have the given pitch whatever the type says (a
// host that pads its rows, or stores them bottom-up).
HRESULT create_video_sample_allocator(LONG pitch, IMFVideoSampleAllocatorEx** out);

}  // namespace vantorel::mf
