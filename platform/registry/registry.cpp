/*
 * Implements the Win32 registry calls on top of the file tree. Each call checks its arguments, has
 * locate turn the hive and subkey into a folder, and then acts on that folder or on a value file
 * in it. Wide text becomes UTF-8 on the way in and is converted back when a value is read. Only
 * RegSetKeyValueW asks locate to create missing keys; the other calls report them as not found.
 */
#include "platform/registry/registry.hpp"

#include "platform/registry/impl/tree.hpp"
#include "platform/registry/root.hpp"
#include "platform/registry/utf.hpp"

#include <cstring>
#include <cwchar>
#include <vector>

namespace fs = std::filesystem;
using namespace vantorel::registry;

namespace {

// The folder of a hive; only the machine-wide one exists here.
bool hive_root(HKEY hKey, fs::path* out) {
    // The handle is only compared, never dereferenced; any other one ends as ERROR_INVALID_HANDLE
    // in locate.
    if (hKey != HKEY_LOCAL_MACHINE) return false;
    *out = store_root() / "HKEY_LOCAL_MACHINE";
    return true;
}

LSTATUS locate(HKEY hKey, LPCWSTR lpSubKey, bool create, fs::path* key) {
    fs::path root;
    if (!hive_root(hKey, &root)) return ERROR_INVALID_HANDLE;
    std::vector<std::string> names;
    // A null or empty subkey leaves the list empty, which selects the hive's own folder.
    if (lpSubKey && *lpSubKey) {
        auto split = impl::split_key_path(to_utf8(lpSubKey));
        if (!split) return ERROR_INVALID_PARAMETER;
        names = std::move(*split);
    }
    try {
        return impl::open_key(root, names, create, key);
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

// Null and empty names both become the empty string, which names the default value.
std::string value_name(LPCWSTR name) { return name ? to_utf8(name) : std::string(); }

}  // namespace

LSTATUS RegSetKeyValueW(HKEY hKey, LPCWSTR lpSubKey, LPCWSTR lpValueName, DWORD dwType, LPCVOID lpData,
                        DWORD cbData) {
    if (dwType != REG_SZ) return ERROR_UNSUPPORTED_TYPE;
    if (!lpData && cbData != 0) return ERROR_INVALID_PARAMETER;
    try {
        const auto* chars = static_cast<const wchar_t*>(lpData);
        // The division drops a trailing partial character: with a 4-byte wchar_t, 10 bytes count
        // as 2 characters. The scan below stops at that count, so the data needs no terminating
        // NUL.
        const size_t count = cbData / sizeof(wchar_t);
        size_t length = 0;
        while (length < count && chars[length] != L'\0') ++length;
        const std::string text = to_utf8(std::wstring_view(chars, length));

        fs::path key;
        if (LSTATUS status = locate(hKey, lpSubKey, true, &key); status != ERROR_SUCCESS) return status;
        return impl::write_value(key, value_name(lpValueName), text);
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

LSTATUS RegGetValueW(HKEY hkey, LPCWSTR lpSubKey, LPCWSTR lpValue, DWORD dwFlags, LPDWORD pdwType, PVOID pvData,
                     LPDWORD pcbData) {
    // pcbData gives the buffer's size on entry and the value's size on return, so a buffer cannot
    // be used without it.
    if (pvData && !pcbData) return ERROR_INVALID_PARAMETER;
    if ((dwFlags & RRF_RT_ANY) == 0) return ERROR_INVALID_PARAMETER;
    try {
        fs::path key;
        if (LSTATUS status = locate(hkey, lpSubKey, false, &key); status != ERROR_SUCCESS) return status;
        std::string text;
        if (LSTATUS status = impl::read_value(key, value_name(lpValue), &text); status != ERROR_SUCCESS) {
            return status;
        }
        // The type is tested after the read, so a missing value gives ERROR_FILE_NOT_FOUND
        // whatever type the flags ask for.
        if ((dwFlags & RRF_RT_REG_SZ) == 0) return ERROR_UNSUPPORTED_TYPE;
        if (pdwType) *pdwType = REG_SZ;
        const std::wstring wide = from_utf8(text);
        // The size is in bytes and counts the NUL: "abc" needs (3 + 1) * 4 = 16 with a 4-byte
        // wchar_t.
        const DWORD needed = static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t));
        if (!pvData) {
            if (pcbData) *pcbData = needed;
            return ERROR_SUCCESS;
        }
        // On this path the buffer is untouched, though *pdwType has already been set.
        if (*pcbData < needed) {
            *pcbData = needed;
            return ERROR_MORE_DATA;
        }
        std::memcpy(pvData, wide.c_str(), needed);
        *pcbData = needed;
        return ERROR_SUCCESS;
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
    // Emptying a whole hive is never what our callers mean.
    if (!lpSubKey || !*lpSubKey) return ERROR_INVALID_PARAMETER;
    fs::path key;
    // remove_all treats a missing path as success, so this lookup is what reports an absent key.
    if (LSTATUS status = locate(hKey, lpSubKey, false, &key); status != ERROR_SUCCESS) return status;
    std::error_code ec;
    // Deletion is not atomic: after an error, part of the tree may already be gone.
    fs::remove_all(key, ec);
    if (ec) return impl::error_from_errno(ec.value(), ERROR_CANTWRITE);
    return ERROR_SUCCESS;
}

// Unlike RegDeleteTreeW, this accepts a null or empty subkey and then deletes a value held
// directly by the hive.
LSTATUS RegDeleteKeyValueW(HKEY hKey, LPCWSTR lpSubKey, LPCWSTR lpValueName) {
    fs::path key;
    if (LSTATUS status = locate(hKey, lpSubKey, false, &key); status != ERROR_SUCCESS) return status;
    try {
        return impl::delete_value(key, value_name(lpValueName));
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}
