#include "platform/mf/allocator.hpp"

#include "platform/mf/guids.hpp"
#include "platform/mf/impl/sample.hpp"
#include "platform/mf/mferror.hpp"

#include <memory>
#include <mutex>
#include <vector>

namespace {

using vantorel::com::ComPtr;
using vantorel::com::entry;

class PoolSample;

// What the allocator and its samples share: samples come back here on their
// last release, also after the allocator itself is gone.
struct Pool {
    std::mutex mutex;
    bool initialized = false;
    std::uint64_t generation = 0;  // bumped when the pool is set up anew or torn down
    DWORD width = 0;
    DWORD height = 0;
    LONG pitch = 0;
    DWORD maximum = 0;
    DWORD made = 0;                 // samples of this generation in existence
    std::vector<PoolSample*> free;  // at a count of zero, owned by the pool
};

class PoolSample final : public vantorel::mf::impl::Sample {
public:
    PoolSample(std::shared_ptr<Pool> pool, std::uint64_t generation, ComPtr<IMFMediaBuffer> buffer)
        : pool_(std::move(pool)), generation_(generation), buffer_(std::move(buffer)) {
        reset(buffer_.Get());
    }

    // Taken from the free list for a new owner.
    void reuse() noexcept { set_ref_count(1); }
    // Put to rest in the free list (or handed out at once).
    void zero_count() noexcept { set_ref_count(0); }
    // Freed by the pool (uninitialised, or the allocator gone).
    void destroy() noexcept { delete this; }

private:
    // The last reference went: back to the pool, clean, unless the pool has
    // moved on; then the sample is freed.
    void final_release() noexcept override {
        reset(buffer_.Get());
        {
            std::lock_guard lock(pool_->mutex);
            if (pool_->initialized && pool_->generation == generation_) {
                try {
                    pool_->free.push_back(this);
                    return;
                } catch (...) {
                }
                --pool_->made;
            }
        }
        delete this;
    }

    const std::shared_ptr<Pool> pool_;
    const std::uint64_t generation_;
    const ComPtr<IMFMediaBuffer> buffer_;
};

class VideoSampleAllocator final : public vantorel::com::Object<IMFVideoSampleAllocatorEx> {
public:
    // A pitch of 0 takes the media type's default stride.
    explicit VideoSampleAllocator(LONG pitch) : forced_pitch_(pitch), pool_(std::make_shared<Pool>()) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override {
        return vantorel::com::query_table(riid, ppv,
                                          {entry<IMFVideoSampleAllocatorEx>(this), entry<IMFVideoSampleAllocator>(this),
                                           entry<IUnknown, IMFVideoSampleAllocatorEx>(this)});
    }

    // No Direct3D here: only "no device" is accepted.
    HRESULT SetDirectXManager(IUnknown* pManager) noexcept override { return pManager ? E_NOTIMPL : S_OK; }

    HRESULT UninitializeSampleAllocator() noexcept override {
        std::vector<PoolSample*> gone;
        {
            std::lock_guard lock(pool_->mutex);
            pool_->initialized = false;
            ++pool_->generation;
            pool_->made = 0;
            gone.swap(pool_->free);
        }
        for (PoolSample* sample : gone) sample->destroy();
        return S_OK;
    }

    HRESULT InitializeSampleAllocator(DWORD cRequestedFrames, IMFMediaType* pMediaType) noexcept override {
        return InitializeSampleAllocatorEx(cRequestedFrames, cRequestedFrames, nullptr, pMediaType);
    }

    HRESULT InitializeSampleAllocatorEx(DWORD cInitialSamples, DWORD cMaximumSamples, IMFAttributes*,
                                        IMFMediaType* pMediaType) noexcept override {
        if (!pMediaType) return E_POINTER;
        if (cMaximumSamples == 0 || cInitialSamples > cMaximumSamples) return E_INVALIDARG;
        GUID subtype{};
        if (FAILED(pMediaType->GetGUID(MF_MT_SUBTYPE, &subtype)) || subtype != MFVideoFormat_NV12) {
            return MF_E_INVALIDMEDIATYPE;
        }
        UINT32 width = 0, height = 0;
        if (FAILED(MFGetAttributeSize(pMediaType, MF_MT_FRAME_SIZE, &width, &height))) return MF_E_INVALIDMEDIATYPE;
        LONG pitch = forced_pitch_;
        if (pitch == 0) {
            UINT32 stride = 0;
            pitch = SUCCEEDED(pMediaType->GetUINT32(MF_MT_DEFAULT_STRIDE, &stride)) ? static_cast<LONG>(stride)
                                                                                    : static_cast<LONG>(width);
        }
        // Check the layout once by making the first buffer.
        ComPtr<IMFMediaBuffer> probe;
        HRESULT hr = vantorel::mf::impl::create_nv12_buffer(width, height, pitch, &probe);
        if (FAILED(hr)) return hr;

        UninitializeSampleAllocator();
        std::uint64_t generation = 0;
        {
            std::lock_guard lock(pool_->mutex);
            pool_->initialized = true;
            generation = pool_->generation;
            pool_->width = width;
            pool_->height = height;
            pool_->pitch = pitch;
            pool_->maximum = cMaximumSamples;
        }
        for (DWORD i = 0; i < cInitialSamples; ++i) {
            PoolSample* sample = nullptr;
            hr = make_sample(generation, i == 0 ? probe : nullptr, &sample);
            if (FAILED(hr)) {
                UninitializeSampleAllocator();
                return hr;
            }
            std::lock_guard lock(pool_->mutex);
            pool_->free.push_back(sample);
        }
        return S_OK;
    }

    HRESULT AllocateSample(IMFSample** ppSample) noexcept override {
        if (!ppSample) return E_POINTER;
        *ppSample = nullptr;
        std::uint64_t generation = 0;
        {
            std::lock_guard lock(pool_->mutex);
            if (!pool_->initialized) return MF_E_NOT_INITIALIZED;
            if (!pool_->free.empty()) {
                PoolSample* sample = pool_->free.back();
                pool_->free.pop_back();
                sample->reuse();
                *ppSample = sample;
                return S_OK;
            }
            if (pool_->made >= pool_->maximum) return MF_E_SAMPLEALLOCATOR_EMPTY;
            generation = pool_->generation;
        }
        PoolSample* sample = nullptr;
        HRESULT hr = make_sample(generation, nullptr, &sample);
        if (FAILED(hr)) return hr;
        sample->reuse();
        *ppSample = sample;
        return S_OK;
    }

private:
    ~VideoSampleAllocator() override { UninitializeSampleAllocator(); }

    // A new pool sample at a count of zero, counted as made.
    HRESULT make_sample(std::uint64_t generation, ComPtr<IMFMediaBuffer> buffer, PoolSample** out) {
        DWORD width, height;
        LONG pitch;
        {
            std::lock_guard lock(pool_->mutex);
            width = pool_->width;
            height = pool_->height;
            pitch = pool_->pitch;
        }
        if (!buffer) {
            HRESULT hr = vantorel::mf::impl::create_nv12_buffer(width, height, pitch, &buffer);
            if (FAILED(hr)) return hr;
        }
        auto sample = vantorel::com::make<PoolSample>(pool_, generation, buffer);
        if (!sample) return E_OUTOFMEMORY;
        {
            std::lock_guard lock(pool_->mutex);
            if (pool_->generation == generation) ++pool_->made;
        }
        // Drop the creation reference without the sample going back to the
        // pool: the caller places it.
        *out = sample.Detach();
        (*out)->zero_count();
        return S_OK;
    }

    const LONG forced_pitch_;
    const std::shared_ptr<Pool> pool_;
};

}  // namespace

HRESULT MFCreateVideoSampleAllocatorEx(REFIID riid, void** ppSampleAllocator) {
    if (!ppSampleAllocator) return E_POINTER;
    *ppSampleAllocator = nullptr;
    auto allocator = vantorel::com::make<VideoSampleAllocator>(0);
    if (!allocator) return E_OUTOFMEMORY;
    return allocator->QueryInterface(riid, ppSampleAllocator);
}

namespace vantorel::mf {

HRESULT create_video_sample_allocator(LONG pitch, IMFVideoSampleAllocatorEx** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto allocator = com::make<VideoSampleAllocator>(pitch);
    if (!allocator) return E_OUTOFMEMORY;
    *out = allocator.Detach();
    return S_OK;
}

}  // namespace vantorel::mf
