/*
 * Implements two media buffers and the functions that create them: a flat block of bytes, and an
 * NV12 picture that can also be reached row by row. Both count their locks and use a mutex only
 * for the length of each call, so it does not keep two lock holders apart. The picture buffer has
 * a contiguous view and a 2D view of the same bytes, and while one view is locked the other is
 * refused. Creation of a picture passes through create_nv12_buffer, whose checks the size
 * arithmetic in Buffer2D relies on.
 */
#include "platform/com/object.hpp"
#include "platform/mf/guids.hpp"
#include "platform/mf/impl/sample.hpp"
#include "platform/mf/mferror.hpp"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

using vantorel::com::ComPtr;
using vantorel::com::entry;

class MemoryBuffer final : public vantorel::com::Object<IMFMediaBuffer> {
public:
    // The vector zero-fills the bytes. The current length still starts at 0, so a writer has to
    // call SetCurrentLength before readers see any data as valid.
    explicit MemoryBuffer(DWORD size) : bytes_(size) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override {
        return vantorel::com::query_table(riid, ppv, {entry<IMFMediaBuffer>(this), entry<IUnknown, IMFMediaBuffer>(this)});
    }
    // Locks may nest and all return the same pointer. It stays valid because bytes_ is not resized
    // after construction.
    HRESULT Lock(BYTE** ppbBuffer, DWORD* pcbMaxLength, DWORD* pcbCurrentLength) noexcept override {
        if (!ppbBuffer) return E_POINTER;
        Lock_ lock(mutex_);
        ++locks_;
        *ppbBuffer = bytes_.data();
        if (pcbMaxLength) *pcbMaxLength = static_cast<DWORD>(bytes_.size());
        if (pcbCurrentLength) *pcbCurrentLength = current_;
        return S_OK;
    }
    HRESULT Unlock() noexcept override {
        Lock_ lock(mutex_);
        // An Unlock without a matching Lock is refused; otherwise the unsigned count would wrap to
        // its largest value.
        if (locks_ == 0) return MF_E_INVALIDREQUEST;
        --locks_;
        return S_OK;
    }
    HRESULT GetCurrentLength(DWORD* pcbCurrentLength) noexcept override {
        if (!pcbCurrentLength) return E_POINTER;
        Lock_ lock(mutex_);
        *pcbCurrentLength = current_;
        return S_OK;
    }
    HRESULT SetCurrentLength(DWORD cbCurrentLength) noexcept override {
        Lock_ lock(mutex_);
        // A length equal to the capacity is allowed, one byte more is not. No lock needs to be
        // held to set it.
        if (cbCurrentLength > bytes_.size()) return E_INVALIDARG;
        current_ = cbCurrentLength;
        return S_OK;
    }
    // Takes no mutex because the size of bytes_ is fixed at construction.
    HRESULT GetMaxLength(DWORD* pcbMaxLength) noexcept override {
        if (!pcbMaxLength) return E_POINTER;
        *pcbMaxLength = static_cast<DWORD>(bytes_.size());
        return S_OK;
    }

private:
    using Lock_ = std::lock_guard<std::mutex>;
    std::mutex mutex_;
    std::vector<BYTE> bytes_;
    DWORD current_ = 0;
    unsigned locks_ = 0;
};

// An NV12 picture in rows of |pitch| bytes; bottom-up when pitch < 0.
class Buffer2D final : public vantorel::com::Object<IMFMediaBuffer, IMF2DBuffer2> {
public:
    // NV12 has height rows of luma followed by height / 2 rows of interleaved chroma, all of the
    // same width. For 640x480 with a pitch of 768 that gives 720 rows, 552960 bytes of storage and
    // a current length of 460800, which leaves the padding out. The current length thus starts
    // full, unlike in MemoryBuffer.
    Buffer2D(DWORD width, DWORD height, LONG pitch)
        : width_(width),
          rows_(height + height / 2),
          pitch_(pitch),
          bytes_(static_cast<std::size_t>(rows_) * static_cast<std::size_t>(std::labs(pitch))),
          current_(width * rows_) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override {
        // The class has two interface bases, so IUnknown is reached through IMFMediaBuffer by
        // name. COM compares objects by that pointer, so it must be the same one on every query.
        return vantorel::com::query_table(riid, ppv,
                                          {entry<IMFMediaBuffer>(this), entry<IMF2DBuffer>(this),
                                           entry<IMF2DBuffer2>(this), entry<IUnknown, IMFMediaBuffer>(this)});
    }

    // IMFMediaBuffer: the picture as contiguous rows of `width` bytes. When
    // the rows are padded or bottom-up, Lock hands out a contiguous copy that
    // Unlock writes back.
    HRESULT Lock(BYTE** ppbBuffer, DWORD* pcbMaxLength, DWORD* pcbCurrentLength) noexcept override {
        if (!ppbBuffer) return E_POINTER;
        Lock_ lock(mutex_);
        // A 2D lock gives direct access to bytes_, and writing back the contiguous copy would
        // overwrite what its holder wrote.
        if (locks_2d_) return MF_E_INVALIDREQUEST;
        // Only the first of nested locks fills the copy. Filling it again would discard what an
        // earlier holder has written, and resizing it could move the memory under that holder's
        // pointer.
        if (locks_1d_ == 0 && !contiguous()) {
            try {
                // The method is noexcept, so an allocation failure has to be caught here. The lock
                // count has not been raised yet, so the caller owes no Unlock.
                copy_.resize(contiguous_length());
            } catch (...) {
                return E_OUTOFMEMORY;
            }
            copy_rows(copy_.data(), scanline0(), static_cast<std::ptrdiff_t>(width_), pitch_);
        }
        ++locks_1d_;
        *ppbBuffer = contiguous() ? bytes_.data() : copy_.data();
        if (pcbMaxLength) *pcbMaxLength = contiguous_length();
        if (pcbCurrentLength) *pcbCurrentLength = current_;
        return S_OK;
    }

    HRESULT Unlock() noexcept override {
        Lock_ lock(mutex_);
        if (locks_1d_ == 0) return MF_E_INVALIDREQUEST;
        // Only the last Unlock writes the copy back, and it does so even if the holders merely
        // read. Padding bytes between the rows are left as they were.
        if (--locks_1d_ == 0 && !contiguous()) {
            copy_rows(scanline0(), copy_.data(), pitch_, static_cast<std::ptrdiff_t>(width_));
            copy_.clear();
            // clear alone keeps the capacity; this asks for the memory of a whole picture to be
            // given back between locks.
            copy_.shrink_to_fit();
        }
        return S_OK;
    }

    HRESULT GetCurrentLength(DWORD* pcbCurrentLength) noexcept override {
        if (!pcbCurrentLength) return E_POINTER;
        Lock_ lock(mutex_);
        *pcbCurrentLength = current_;
        return S_OK;
    }
    HRESULT SetCurrentLength(DWORD cbCurrentLength) noexcept override {
        Lock_ lock(mutex_);
        // The limit is the unpadded size, not that of the storage: 460800 rather than 552960 for
        // 640x480 with a pitch of 768.
        if (cbCurrentLength > contiguous_length()) return E_INVALIDARG;
        current_ = cbCurrentLength;
        return S_OK;
    }
    HRESULT GetMaxLength(DWORD* pcbMaxLength) noexcept override {
        if (!pcbMaxLength) return E_POINTER;
        *pcbMaxLength = contiguous_length();
        return S_OK;
    }

    // IMF2DBuffer
    HRESULT Lock2D(BYTE** ppbScanline0, LONG* plPitch) noexcept override {
        // Lock2DSize insists on all four outputs, so the two that this interface lacks go into
        // locals. Null checks on the caller's pointers happen there too.
        BYTE* start = nullptr;
        DWORD length = 0;
        return Lock2DSize(MF2DBuffer_LockFlags_ReadWrite, ppbScanline0, plPitch, &start, &length);
    }
    // Nothing is copied back, as a 2D lock works on bytes_ itself.
    HRESULT Unlock2D() noexcept override {
        Lock_ lock(mutex_);
        if (locks_2d_ == 0) return MF_E_INVALIDREQUEST;
        --locks_2d_;
        return S_OK;
    }
    HRESULT GetScanline0AndPitch(BYTE** pbScanline0, LONG* plPitch) noexcept override {
        if (!pbScanline0 || !plPitch) return E_POINTER;
        Lock_ lock(mutex_);
        // Needs a 2D lock in force; a contiguous Lock does not count.
        if (locks_2d_ == 0) return MF_E_INVALIDREQUEST;
        *pbScanline0 = scanline0();
        *plPitch = pitch_;
        return S_OK;
    }
    HRESULT IsContiguousFormat(BOOL* pfIsContiguous) noexcept override {
        if (!pfIsContiguous) return E_POINTER;
        *pfIsContiguous = contiguous() ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT GetContiguousLength(DWORD* pcbLength) noexcept override {
        if (!pcbLength) return E_POINTER;
        *pcbLength = contiguous_length();
        return S_OK;
    }
    // Writes the rows top first and without padding, whatever the pitch or its sign. The
    // destination may be larger; bytes past the contiguous length are not touched.
    HRESULT ContiguousCopyTo(BYTE* pbDestBuffer, DWORD cbDestBuffer) noexcept override {
        if (!pbDestBuffer) return E_POINTER;
        if (cbDestBuffer < contiguous_length()) return E_INVALIDARG;
        Lock_ lock(mutex_);
        copy_rows(pbDestBuffer, scanline0(), static_cast<std::ptrdiff_t>(width_), pitch_);
        return S_OK;
    }
    // The reverse of ContiguousCopyTo: the first source row goes to scanline 0, which is the last
    // row in memory when the picture is bottom-up. The current length is not changed.
    HRESULT ContiguousCopyFrom(const BYTE* pbSrcBuffer, DWORD cbSrcBuffer) noexcept override {
        if (!pbSrcBuffer) return E_POINTER;
        if (cbSrcBuffer < contiguous_length()) return E_INVALIDARG;
        Lock_ lock(mutex_);
        copy_rows(scanline0(), pbSrcBuffer, pitch_, static_cast<std::ptrdiff_t>(width_));
        return S_OK;
    }

    // IMF2DBuffer2
    HRESULT Lock2DSize(MF2DBuffer_LockFlags lockFlags, BYTE** ppbScanline0, LONG* plPitch, BYTE** ppbBufferStart,
                       DWORD* pcbBufferLength) noexcept override {
        if (!ppbScanline0 || !plPitch || !ppbBufferStart || !pcbBufferLength) return E_POINTER;
        // The flags are checked but not stored, so read and write locks behave alike and can nest
        // in any mix.
        if (lockFlags != MF2DBuffer_LockFlags_Read && lockFlags != MF2DBuffer_LockFlags_Write &&
            lockFlags != MF2DBuffer_LockFlags_ReadWrite) {
            return E_INVALIDARG;
        }
        Lock_ lock(mutex_);
        // The counterpart of the check in Lock. Together they keep at least one of the two counts
        // at zero.
        if (locks_1d_) return MF_E_INVALIDREQUEST;
        ++locks_2d_;
        *ppbScanline0 = scanline0();
        *plPitch = pitch_;
        *ppbBufferStart = bytes_.data();
        *pcbBufferLength = static_cast<DWORD>(bytes_.size());
        return S_OK;
    }

    HRESULT Copy2DTo(IMF2DBuffer2* pDestBuffer) noexcept override {
        if (!pDestBuffer) return E_POINTER;
        // The copy needs the other buffer's private rows and mutex, so only another Buffer2D is
        // accepted, not just any IMF2DBuffer2.
        auto* dest = dynamic_cast<Buffer2D*>(pDestBuffer);
        // Copying onto itself must be refused before the locks are taken, since locking one
        // std::mutex twice is undefined. The pitches may differ, so a top-down picture can be
        // copied to a bottom-up one.
        if (!dest || dest == this || dest->width_ != width_ || dest->rows_ != rows_) return E_INVALIDARG;
        // Takes both mutexes with deadlock avoidance, so one thread copying A to B and another
        // copying B to A cannot block each other for good.
        std::scoped_lock lock(mutex_, dest->mutex_);
        copy_rows(dest->scanline0(), scanline0(), dest->pitch_, pitch_);
        return S_OK;
    }

private:
    using Lock_ = std::lock_guard<std::mutex>;

    // A negative pitch does not compare equal, so a bottom-up picture goes through the copy even
    // when its rows have no padding.
    bool contiguous() const { return pitch_ == static_cast<LONG>(width_); }
    // The product fits a DWORD because create_nv12_buffer limits rows times pitch to 0x7FFFFFFF
    // and width is at most the size of the pitch.
    DWORD contiguous_length() const { return width_ * rows_; }
    BYTE* scanline0() {
        // In a bottom-up picture the top row lies last in memory. With 6 rows and a pitch of -8 it
        // starts at offset 40, the next at 32, and the sixth at 0.
        return pitch_ > 0 ? bytes_.data() : bytes_.data() + static_cast<std::size_t>(rows_ - 1) * std::labs(pitch_);
    }
    // Copies `width` bytes of every row, rows `to_step` and `from_step` apart.
    void copy_rows(BYTE* to, const BYTE* from, std::ptrdiff_t to_step, std::ptrdiff_t from_step) const {
        // The steps are signed, so a negative one walks back through memory. Callers hold mutex_,
        // and the two ranges must not overlap, as memcpy requires.
        for (DWORD r = 0; r < rows_; ++r) std::memcpy(to + r * to_step, from + r * from_step, width_);
    }

    const DWORD width_;
    // Must stay declared before bytes_ and current_: members are initialised in declaration order,
    // and both are computed from it.
    const DWORD rows_;
    const LONG pitch_;
    std::mutex mutex_;
    std::vector<BYTE> bytes_;
    // Filled only while a contiguous Lock is held on a padded or bottom-up picture; otherwise
    // empty.
    std::vector<BYTE> copy_;
    DWORD current_;
    unsigned locks_1d_ = 0;
    unsigned locks_2d_ = 0;
};

}  // namespace

namespace vantorel::mf {

HRESULT impl::create_nv12_buffer(DWORD width, DWORD height, LONG pitch, ComPtr<IMFMediaBuffer>* out) {
    // NV12 shares one chroma pair among 2x2 pixels, so both sides must be even.
    if (width == 0 || height == 0 || width % 2 || height % 2) return E_INVALIDARG;
    // The sign only gives the direction of the rows; its size must cover at least one row. For a
    // width of 640, -640 passes and 600 does not.
    if (pitch == 0 || static_cast<std::uint64_t>(std::labs(pitch)) < width) return E_INVALIDARG;
    const std::uint64_t bytes = std::uint64_t{height + height / 2} * static_cast<std::uint64_t>(std::labs(pitch));
    // Keeps the storage size within what the DWORD lengths can report.
    if (bytes > 0x7FFFFFFF) return E_INVALIDARG;
    auto buffer = com::make<Buffer2D>(width, height, pitch);
    if (!buffer) return E_OUTOFMEMORY;
    // Attach takes over the reference that Detach gives up, so the count stays right without an
    // extra AddRef. The caller must pass a valid out.
    out->Attach(static_cast<IMFMediaBuffer*>(buffer.Detach()));
    return S_OK;
}

HRESULT create_2d_buffer(DWORD width, DWORD height, DWORD fourcc, LONG pitch, IMFMediaBuffer** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Media Foundation video subtypes carry the FOURCC in the first field of the GUID, so
    // comparing Data1 is enough.
    if (fourcc != MFVideoFormat_NV12.Data1) return MF_E_INVALIDMEDIATYPE;
    ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = impl::create_nv12_buffer(width, height, pitch, &buffer);
    if (SUCCEEDED(hr)) *out = buffer.Detach();
    return hr;
}

}  // namespace vantorel::mf

HRESULT MFCreateMemoryBuffer(DWORD cbMaxLength, IMFMediaBuffer** ppBuffer) {
    if (!ppBuffer) return E_POINTER;
    *ppBuffer = nullptr;
    auto buffer = vantorel::com::make<MemoryBuffer>(cbMaxLength);
    if (!buffer) return E_OUTOFMEMORY;
    *ppBuffer = buffer.Detach();
    return S_OK;
}

HRESULT MFCreate2DMediaBuffer(DWORD dwWidth, DWORD dwHeight, DWORD dwFourCC, BOOL fBottomUp,
                              IMFMediaBuffer** ppBuffer) {
    // Ensures the width fits a LONG as a positive number, so that it can also be negated for a
    // bottom-up picture.
    if (dwWidth > 0x7FFFFFFF) return E_INVALIDARG;
    const LONG pitch = static_cast<LONG>(dwWidth);
    return vantorel::mf::create_2d_buffer(dwWidth, dwHeight, dwFourCC, fBottomUp ? -pitch : pitch, ppBuffer);
}
