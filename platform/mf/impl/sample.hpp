// The sample object, open to the allocator's pool samples, and the NV12 2D
// buffer. Internal to the platform layers.
#pragma once

#include "platform/com/object.hpp"
#include "platform/mf/impl/attribute_store.hpp"
#include "platform/mf/sample.hpp"

#include <mutex>
#include <optional>
#include <vector>

namespace vantorel::mf::impl {

// Left open for derivation so that a pool sample can call the protected reset. The methods may be
// called from several threads, since each takes mutex_ where it touches the private members.
class Sample : public com::Object<AttributesImpl<IMFSample>> {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override;
    HRESULT GetSampleFlags(DWORD* pdwSampleFlags) noexcept override;
    HRESULT SetSampleFlags(DWORD dwSampleFlags) noexcept override;
    HRESULT GetSampleTime(LONGLONG* phnsSampleTime) noexcept override;
    HRESULT SetSampleTime(LONGLONG hnsSampleTime) noexcept override;
    HRESULT GetSampleDuration(LONGLONG* phnsSampleDuration) noexcept override;
    HRESULT SetSampleDuration(LONGLONG hnsSampleDuration) noexcept override;
    HRESULT GetBufferCount(DWORD* pdwBufferCount) noexcept override;
    HRESULT GetBufferByIndex(DWORD dwIndex, IMFMediaBuffer** ppBuffer) noexcept override;
    HRESULT ConvertToContiguousBuffer(IMFMediaBuffer** ppBuffer) noexcept override;
    HRESULT AddBuffer(IMFMediaBuffer* pBuffer) noexcept override;
    HRESULT RemoveBufferByIndex(DWORD dwIndex) noexcept override;
    HRESULT RemoveAllBuffers() noexcept override;
    HRESULT GetTotalLength(DWORD* pcbTotalLength) noexcept override;
    HRESULT CopyToBuffer(IMFMediaBuffer* pBuffer) noexcept override;

protected:
    // Back to a fresh sample holding just `buffer` (a pool sample's reuse).
    void reset(IMFMediaBuffer* buffer) noexcept;

private:
    // Guards the members below and is not held while attributes_ is cleared. Locking it twice on
    // one thread is undefined behaviour, so no method may call another locking one while holding
    // it.
    std::mutex mutex_;
    // Kept in the order added, which is also the order of their bytes when copied out. Entries are
    // used without a null check: AddBuffer refuses null, and a caller of reset must pass a buffer.
    std::vector<com::ComPtr<IMFMediaBuffer>> buffers_;
    // Empty means not set since creation or the last reset, which the getter reports as an error;
    // 0 is a real value.
    std::optional<LONGLONG> time_;
    std::optional<LONGLONG> duration_;
    DWORD flags_ = 0;
};

HRESULT create_nv12_buffer(DWORD width, DWORD height, LONG pitch, com::ComPtr<IMFMediaBuffer>* out);

}  // namespace vantorel::mf::impl
