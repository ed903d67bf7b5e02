// The registry calls our code makes, over the class registration store:
// HKEY_LOCAL_MACHINE only, REG_SZ values (the default value has a null or
// empty name), keys and value names compared without regard to case.
// Results are Win32 error codes (ERROR_SUCCESS, ERROR_FILE_NOT_FOUND,
// ERROR_ACCESS_DENIED, ...), as on Windows.
//
// On disk (<platform root>/registry/HKEY_LOCAL_MACHINE/...): a key is a
// folder, a value is a file named "=" plus its name ("=" alone for the
// default value) holding "REG_SZ" and the text in UTF-8 on the next line.
// Names are stored percent-encoded where a byte is not a plain one.
#pragma once

#include "platform/com/hresult.hpp"
#include "platform/com/types.hpp"

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using LPDWORD = DWORD*;

inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000002u));

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;

// RegGetValueW type restrictions.
inline constexpr DWORD RRF_RT_REG_SZ = 0x00000002;
inline constexpr DWORD RRF_RT_ANY = 0x0000FFFF;

// Sets a value, creating the key and any missing parents. REG_SZ only: the
// data is a wide string of cbData bytes, read up to its first NUL.
LSTATUS RegSetKeyValueW(HKEY hKey, LPCWSTR lpSubKey, LPCWSTR lpValueName, DWORD dwType, LPCVOID lpData,
                        DWORD cbData);

// Reads a value. With pvData null, *pcbData receives the size in bytes
// (terminating NUL included); with a buffer too small, ERROR_MORE_DATA and
// the size needed.
LSTATUS RegGetValueW(HKEY hkey, LPCWSTR lpSubKey, LPCWSTR lpValue, DWORD dwFlags, LPDWORD pdwType, PVOID pvData,
                     LPDWORD pcbData);

// Deletes a key with everything below it; ERROR_FILE_NOT_FOUND when it is not there.
LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey);

// Deletes one value of a key.
LSTATUS RegDeleteKeyValueW(HKEY hKey, LPCWSTR lpSubKey, LPCWSTR lpValueName);
