// Media types (IMFMediaType) and their stream and presentation descriptors:
// IMFMediaTypeHandler, IMFStreamDescriptor, IMFPresentationDescriptor.
#pragma once

#include "platform/mf/attributes.hpp"

// The fixed UINT32 underlying type gives the enum the width of a UINT32 attribute value. Value 1
// has no name here, so a switch over the enum needs a default branch.
enum MFVideoInterlaceMode : UINT32 { MFVideoInterlace_Unknown = 0, MFVideoInterlace_Progressive = 2 };

// Separate bits, so one DWORD can report several matches: equal major and format types with
// different format data give 0x1 | 0x2 = 0x3. Test each bit on its own, since a non-zero value
// only says that something matched.
inline constexpr DWORD MF_MEDIATYPE_EQUAL_MAJOR_TYPES = 0x1;
inline constexpr DWORD MF_MEDIATYPE_EQUAL_FORMAT_TYPES = 0x2;
inline constexpr DWORD MF_MEDIATYPE_EQUAL_FORMAT_DATA = 0x4;
inline constexpr DWORD MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA = 0x8;

VANTOREL_COM_INTERFACE(IMFMediaType, 0x44AE0FA8, 0xEA31, 0x4109, 0x8D, 0x2E, 0x4C, 0xAE, 0x49, 0x97, 0xC5, 0x55);
// COM callers reach methods by their vtable position, after those of IMFAttributes. Adding,
// removing or reordering a method here breaks binaries built against the old order.
struct IMFMediaType : IMFAttributes {
    virtual HRESULT GetMajorType(GUID* pguidMajorType) = 0;
    virtual HRESULT IsCompressedFormat(BOOL* pfCompressed) = 0;
    // The MF_MEDIATYPE_EQUAL_ bits come back through pdwFlags, so a partial match can be told from
    // a complete one.
    virtual HRESULT IsEqual(IMFMediaType* pIMediaType, DWORD* pdwFlags) = 0;
    virtual HRESULT GetRepresentation(GUID guidRepresentation, LPVOID* ppvRepresentation) = 0;
    virtual HRESULT FreeRepresentation(GUID guidRepresentation, LPVOID pvRepresentation) = 0;

protected:
    // Protected and non-virtual: code holding an interface pointer cannot delete through it and
    // must use Release, and the destructor takes no vtable slot.
    ~IMFMediaType() = default;
};

VANTOREL_COM_INTERFACE(IMFMediaTypeHandler, 0xE93DCF6C, 0x4B07, 0x4E1E, 0x81, 0x23, 0xAA, 0x16, 0xED, 0x6E, 0xAD, 0xF5);
struct IMFMediaTypeHandler : IUnknown {
    virtual HRESULT IsMediaTypeSupported(IMFMediaType* pMediaType, IMFMediaType** ppMediaType) = 0;
    virtual HRESULT GetMediaTypeCount(DWORD* pdwTypeCount) = 0;
    virtual HRESULT GetMediaTypeByIndex(DWORD dwIndex, IMFMediaType** ppType) = 0;
    virtual HRESULT SetCurrentMediaType(IMFMediaType* pMediaType) = 0;
    virtual HRESULT GetCurrentMediaType(IMFMediaType** ppMediaType) = 0;
    virtual HRESULT GetMajorType(GUID* pguidMajorType) = 0;

protected:
    ~IMFMediaTypeHandler() = default;
};

VANTOREL_COM_INTERFACE(IMFStreamDescriptor, 0x56C03D9C, 0x9DBB, 0x45F5, 0xAB, 0x4B, 0xD8, 0x0F, 0x47, 0xC0, 0x59, 0x38);
struct IMFStreamDescriptor : IMFAttributes {
    virtual HRESULT GetStreamIdentifier(DWORD* pdwStreamIdentifier) = 0;
    virtual HRESULT GetMediaTypeHandler(IMFMediaTypeHandler** ppMediaTypeHandler) = 0;

protected:
    ~IMFStreamDescriptor() = default;
};

VANTOREL_COM_INTERFACE(IMFPresentationDescriptor, 0x03CB2711, 0x24D7, 0x4DB6, 0xA1, 0x7F, 0xF3, 0xA7, 0xA4, 0x79, 0xA5, 0x36);
struct IMFPresentationDescriptor : IMFAttributes {
    virtual HRESULT GetStreamDescriptorCount(DWORD* pdwDescriptorCount) = 0;
    // The selection is reported beside the descriptor because it belongs to the presentation. Two
    // clones can share one stream descriptor and still differ in pfSelected.
    virtual HRESULT GetStreamDescriptorByIndex(DWORD dwIndex, BOOL* pfSelected, IMFStreamDescriptor** ppDescriptor) = 0;
    // Takes the position used by GetStreamDescriptorByIndex, not the stream identifier: a lone
    // stream with identifier 7 is selected with 0.
    virtual HRESULT SelectStream(DWORD dwDescriptorIndex) = 0;
    virtual HRESULT DeselectStream(DWORD dwDescriptorIndex) = 0;
    virtual HRESULT Clone(IMFPresentationDescriptor** ppPresentationDescriptor) = 0;

protected:
    ~IMFPresentationDescriptor() = default;
};

HRESULT MFCreateMediaType(IMFMediaType** ppMFType);

// A descriptor of stream dwStreamIdentifier offering the given types (at
// least one, none null); its handler has no current type until one is set.
HRESULT MFCreateStreamDescriptor(DWORD dwStreamIdentifier, DWORD cMediaTypes, IMFMediaType** apMediaTypes,
                                 IMFStreamDescriptor** ppDescriptor);

// A presentation of the given streams, all deselected at first. Clone copies
// the attributes and the selection and shares the stream descriptors.
HRESULT MFCreatePresentationDescriptor(DWORD cStreamDescriptors, IMFStreamDescriptor** apStreamDescriptors,
                                       IMFPresentationDescriptor** ppPresentationDescriptor);
