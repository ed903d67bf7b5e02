/*
 * Implements a media sample: an ordered list of buffers with an optional time, an optional
 * duration and flags, on top of the attribute store. The sample holds references to its buffers,
 * not copies of their bytes. mutex_ guards these fields and is not recursive, so a method must let
 * go of it before calling another that locks. ConvertToContiguousBuffer does so, building its
 * joined buffer through GetTotalLength and CopyToBuffer.
 */
#include "platform/mf/impl/sample.hpp"

#include "platform/mf/mferror.hpp"

#include <cstring>
#include <limits>

namespace vantorel::mf::impl {

using com::ComPtr;
using com::entry;
using Lock = std::lock_guard<std::mutex>;

HRESULT Sample::QueryInterface(REFIID riid, void** ppv) noexcept {
    return com::query_table(riid, ppv,
                            {entry<IMFSample>(this), entry<IMFAttributes>(this), entry<IUnknown, IMFSample>(this)});
}

HRESULT Sample::GetSampleFlags(DWORD* pdwSampleFlags) noexcept {
    if (!pdwSampleFlags) return E_POINTER;
    Lock lock(mutex_);
    *pdwSampleFlags = flags_;
    return S_OK;
}

HRESULT Sample::SetSampleFlags(DWORD dwSampleFlags) noexcept {
    Lock lock(mutex_);
    flags_ = dwSampleFlags;
    return S_OK;
}

HRESULT Sample::GetSampleTime(LONGLONG* phnsSampleTime) noexcept {
    if (!phnsSampleTime) return E_POINTER;
    Lock lock(mutex_);
    // An unset time differs from a time of 0, which is valid and is returned with S_OK.
    if (!time_) return MF_E_NO_SAMPLE_TIMESTAMP;
    *phnsSampleTime = *time_;
    return S_OK;
}

HRESULT Sample::SetSampleTime(LONGLONG hnsSampleTime) noexcept {
    Lock lock(mutex_);
    time_ = hnsSampleTime;
    return S_OK;
}

HRESULT Sample::GetSampleDuration(LONGLONG* phnsSampleDuration) noexcept {
    if (!phnsSampleDuration) return E_POINTER;
    Lock lock(mutex_);
    if (!duration_) return MF_E_NO_SAMPLE_DURATION;
    *phnsSampleDuration = *duration_;
    return S_OK;
}

HRESULT Sample::SetSampleDuration(LONGLONG hnsSampleDuration) noexcept {
    Lock lock(mutex_);
    duration_ = hnsSampleDuration;
    return S_OK;
}

HRESULT Sample::GetBufferCount(DWORD* pdwBufferCount) noexcept {
    if (!pdwBufferCount) return E_POINTER;
    Lock lock(mutex_);
    *pdwBufferCount = static_cast<DWORD>(buffers_.size());
    return S_OK;
}

HRESULT Sample::GetBufferByIndex(DWORD dwIndex, IMFMediaBuffer** ppBuffer) noexcept {
    if (!ppBuffer) return E_POINTER;
    *ppBuffer = nullptr;
    Lock lock(mutex_);
    if (dwIndex >= buffers_.size()) return E_INVALIDARG;
    return buffers_[dwIndex].CopyTo(ppBuffer);
}

HRESULT Sample::ConvertToContiguousBuffer(IMFMediaBuffer** ppBuffer) noexcept {
    if (!ppBuffer) return E_POINTER;
    *ppBuffer = nullptr;
    {
        Lock lock(mutex_);
        if (buffers_.empty()) return E_UNEXPECTED;
        // A lone buffer is handed out as it is, with no copy, so the caller shares its memory with
        // the sample.
        if (buffers_.size() == 1) return buffers_[0].CopyTo(ppBuffer);
    }
    // Several buffers become one holding all their bytes, which replaces them.
    DWORD total = 0;
    // mutex_ was released above because this call and CopyToBuffer both take it. Buffers of 100
    // and 50 bytes give a total of 150.
    HRESULT hr = GetTotalLength(&total);
    if (FAILED(hr)) return hr;
    ComPtr<IMFMediaBuffer> joined;
    hr = MFCreateMemoryBuffer(total, joined.GetAddressOf());
    if (FAILED(hr)) return hr;
    hr = CopyToBuffer(joined.Get());
    if (FAILED(hr)) return hr;
    {
        Lock lock(mutex_);
        try {
            buffers_.assign(1, joined);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
    return joined.CopyTo(ppBuffer);
}

HRESULT Sample::AddBuffer(IMFMediaBuffer* pBuffer) noexcept {
    if (!pBuffer) return E_POINTER;
    Lock lock(mutex_);
    try {
        buffers_.emplace_back(pBuffer);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT Sample::RemoveBufferByIndex(DWORD dwIndex) noexcept {
    Lock lock(mutex_);
    if (dwIndex >= buffers_.size()) return E_INVALIDARG;
    // Later buffers move down one place: removing index 0 of three makes the old index 1 the new
    // index 0.
    buffers_.erase(buffers_.begin() + dwIndex);
    return S_OK;
}

HRESULT Sample::RemoveAllBuffers() noexcept {
    Lock lock(mutex_);
    buffers_.clear();
    return S_OK;
}

HRESULT Sample::GetTotalLength(DWORD* pcbTotalLength) noexcept {
    if (!pcbTotalLength) return E_POINTER;
    Lock lock(mutex_);
    // Summed in 64 bits, so that an overflow is seen instead of wrapping: two buffers of
    // 0x80000000 bytes add up to 0x100000000, past the DWORD limit, and are refused.
    std::uint64_t total = 0;
    for (const auto& buffer : buffers_) {
        DWORD n = 0;
        HRESULT hr = buffer->GetCurrentLength(&n);
        if (FAILED(hr)) return hr;
        total += n;
    }
    if (total > std::numeric_limits<DWORD>::max()) return E_UNEXPECTED;
    *pcbTotalLength = static_cast<DWORD>(total);
    return S_OK;
}

HRESULT Sample::CopyToBuffer(IMFMediaBuffer* pBuffer) noexcept {
    if (!pBuffer) return E_POINTER;
    DWORD total = 0;
    HRESULT hr = GetTotalLength(&total);
    if (FAILED(hr)) return hr;
    BYTE* dst = nullptr;
    DWORD max = 0;
    hr = pBuffer->Lock(&dst, &max, nullptr);
    if (FAILED(hr)) return hr;
    // Nothing is copied into a buffer that is too short, but it must still be unlocked before
    // returning.
    if (max < total) {
        pBuffer->Unlock();
        return MF_E_BUFFERTOOSMALL;
    }
    Lock lock(mutex_);
    DWORD offset = 0;
    for (const auto& buffer : buffers_) {
        BYTE* src = nullptr;
        DWORD current = 0;
        hr = buffer->Lock(&src, nullptr, &current);
        // Leaves the loop instead of returning, so that the destination is unlocked below.
        if (FAILED(hr)) break;
        // With buffers of 100 and 50 bytes the first goes to offset 0 and the second to offset
        // 100.
        std::memcpy(dst + offset, src, current);
        offset += current;
        buffer->Unlock();
    }
    pBuffer->Unlock();
    if (FAILED(hr)) return hr;
    // The length is set last, so a copy that failed leaves the destination's former length in
    // place.
    return pBuffer->SetCurrentLength(total);
}

void Sample::reset(IMFMediaBuffer* buffer) noexcept {
    attributes_.DeleteAllItems();
    Lock lock(mutex_);
    time_.reset();
    duration_.reset();
    flags_ = 0;
    buffers_.clear();
    try {
        buffers_.emplace_back(buffer);
    } catch (...) {
    }
}

}  // namespace vantorel::mf::impl

namespace {

// Adds nothing to Sample; it is the final type behind MFCreateSample, and does not expose the
// protected reset.
class PlainSample final : public vantorel::mf::impl::Sample {};

}  // namespace

HRESULT MFCreateSample(IMFSample** ppIMFSample) {
    if (!ppIMFSample) return E_POINTER;
    *ppIMFSample = nullptr;
    auto sample = vantorel::com::make<PlainSample>();
    if (!sample) return E_OUTOFMEMORY;
    *ppIMFSample = sample.Detach();
    return S_OK;
}
