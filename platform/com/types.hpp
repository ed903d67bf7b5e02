// Windows base types under their Windows names and widths (ULONG and LONG are
// 32 bits there, unlike Linux's unsigned long). Text is wide: wchar_t is
// UTF-32 here and UTF-16 on Windows, and code that keeps to L"" literals and
// the wide string functions reads the same on both.
#pragma once

#include <cstddef>
#include <cstdint>

using BYTE = std::uint8_t;
using UCHAR = std::uint8_t;
using UINT8 = std::uint8_t;
using CHAR = char;
using WORD = std::uint16_t;
using USHORT = std::uint16_t;
using DWORD = std::uint32_t;
using ULONG = std::uint32_t;
using UINT = std::uint32_t;
using UINT32 = std::uint32_t;
using LONG = std::int32_t;
using INT32 = std::int32_t;
using BOOL = std::int32_t;
using UINT64 = std::uint64_t;
using ULONGLONG = std::uint64_t;
using QWORD = std::uint64_t;
using LONGLONG = std::int64_t;
using INT64 = std::int64_t;
using SIZE_T = std::size_t;
using ULONG_PTR = std::uintptr_t;

using WCHAR = wchar_t;
using LPWSTR = wchar_t*;
using LPCWSTR = const wchar_t*;
using OLECHAR = wchar_t;
using LPOLESTR = wchar_t*;
using LPCOLESTR = const wchar_t*;

using LPVOID = void*;
using LPCVOID = const void*;
using PVOID = void*;
using HANDLE = void*;

// GLib defines these too, with the same guards and values.
#ifndef FALSE
#define FALSE 0
#endif
#ifndef TRUE
#define TRUE 1
#endif

// 64-bit integers as Windows spells them in structures and unions.
struct LARGE_INTEGER {
    LONGLONG QuadPart;
};
struct ULARGE_INTEGER {
    ULONGLONG QuadPart;
};
