// Samples and buffers: IMFSample, IMFMediaBuffer, IMF2DBuffer, IMF2DBuffer2.
//
// A 2D buffer holds an NV12 picture as rows of `pitch` bytes (height luma
// rows, then height / 2 chroma rows). A negative pitch is a bottom-up
// buffer: the first scan line is the last row in memory and each next row
// lies `pitch` bytes further on, so rows run towards the buffer's start.
#pragma once

#include "platform/mf/attributes.hpp"

enum MF2DBuffer_LockFlags : DWORD {
    MF2DBuffer_LockFlags_LockTypeMask = 0x1 | 0x2 | 0x3,
    MF2DBuffer_LockFlags_Read = 0x1,
    MF2DBuffer_LockFlags_Write = 0x2,
    MF2DBuffer_LockFlags_ReadWrite = 0x3,
};

VANTOREL_COM_INTERFACE(IMFMediaBuffer, 0x045FA593, 0x8799, 0x42B8, 0xBC, 0x8D, 0x89, 0x68, 0xC6, 0x45, 0x35, 0x07);
struct IMFMediaBuffer : IUnknown {
    virtual HRESULT Lock(BYTE** ppbBuffer, DWORD* pcbMaxLength, DWORD* pcbCurrentLength) = 0;
    virtual HRESULT Unlock() = 0;
    virtual HRESULT GetCurrentLength(DWORD* pcbCurrentLength) = 0;
    virtual HRESULT SetCurrentLength(DWORD cbCurrentLength) = 0;
    virtual HRESULT GetMaxLength(DWORD* pcbMaxLength) = 0;

protected:
    ~IMFMediaBuffer() = default;
};

VANTOREL_COM_INTERFACE(IMF2DBuffer, 0x7DC9D5F9, 0x9ED9, 0x44EC, 0x9B, 0xBF, 0x06, 0x00, 0xBB, 0x58, 0x9F, 0xBB);
struct IMF2DBuffer : IUnknown {
    virtual HRESULT Lock2D(BYTE** ppbScanline0, LONG* plPitch) = 0;
    virtual HRESULT Unlock2D() = 0;
    virtual HRESULT GetScanline0AndPitch(BYTE** pbScanline0, LONG* plPitch) = 0;
    virtual HRESULT IsContiguousFormat(BOOL* pfIsContiguous) = 0;
    virtual HRESULT GetContiguousLength(DWORD* pcbLength) = 0;
    virtual HRESULT ContiguousCopyTo(BYTE* pbDestBuffer, DWORD cbDestBuffer) = 0;
    virtual HRESULT ContiguousCopyFrom(const BYTE* pbSrcBuffer, DWORD cbSrcBuffer) = 0;

protected:
    ~IMF2DBuffer() = default;
};

VANTOREL_COM_INTERFACE(IMF2DBuffer2, 0x33AE5EA6, 0x4316, 0x436F, 0x8D, 0xDD, 0xD7, 0x3D, 0x22, 0xF8, 0x29, 0xEC);
struct IMF2DBuffer2 : IMF2DBuffer {
    virtual HRESULT Lock2DSize(MF2DBuffer_LockFlags lockFlags, BYTE** ppbScanline0, LONG* plPitch,
                               BYTE** ppbBufferStart, DWORD* pcbBufferLength) = 0;
    virtual HRESULT Copy2DTo(IMF2DBuffer2* pDestBuffer) = 0;

protected:
    ~IMF2DBuffer2() = default;
};

VANTOREL_COM_INTERFACE(IMFSample, 0xC40A00F2, 0xB93A, 0x4D80, 0xAE, 0x8C, 0x5A, 0x1C, 0x63, 0x4F, 0x58, 0xE4);
struct IMFSample : IMFAttributes {
    virtual HRESULT GetSampleFlags(DWORD* pdwSampleFlags) = 0;
    virtual HRESULT SetSampleFlags(DWORD dwSampleFlags) = 0;
    virtual HRESULT GetSampleTime(LONGLONG* phnsSampleTime) = 0;
    virtual HRESULT SetSampleTime(LONGLONG hnsSampleTime) = 0;
    virtual HRESULT GetSampleDuration(LONGLONG* phnsSampleDuration) = 0;
    virtual HRESULT SetSampleDuration(LONGLONG hnsSampleDuration) = 0;
    virtual HRESULT GetBufferCount(DWORD* pdwBufferCount) = 0;
    virtual HRESULT GetBufferByIndex(DWORD dwIndex, IMFMediaBuffer** ppBuffer) = 0;
    virtual HRESULT ConvertToContiguousBuffer(IMFMediaBuffer** ppBuffer) = 0;
    virtual HRESULT AddBuffer(IMFMediaBuffer* pBuffer) = 0;
    virtual HRESULT RemoveBufferByIndex(DWORD dwIndex) = 0;
    virtual HRESULT RemoveAllBuffers() = 0;
    virtual HRESULT GetTotalLength(DWORD* pcbTotalLength) = 0;
    virtual HRESULT CopyToBuffer(IMFMediaBuffer* pBuffer) = 0;

protected:
    ~IMFSample() = default;
};

HRESULT MFCreateSample(IMFSample** ppIMFSample);
HRESULT MFCreateMemoryBuffer(DWORD cbMaxLength, IMFMediaBuffer** ppBuffer);
// An NV12 2D buffer (even width and height) whose pitch is the width;
// negative for a bottom-up buffer.
HRESULT MFCreate2DMediaBuffer(DWORD dwWidth, DWORD dwHeight, DWORD dwFourCC, BOOL fBottomUp,
                              IMFMediaBuffer** ppBuffer);

namespace vantorel::mf {

// An NV12 2D buffer with the pitch the caller chooses: at least the width
// in size, negative for bottom-up rows.
HRESULT create_2d_buffer(DWORD width, DWORD height, DWORD fourcc, LONG pitch, IMFMediaBuffer** out);

}  // namespace vantorel::mf
