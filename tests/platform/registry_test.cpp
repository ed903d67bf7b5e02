// The class store behind the registry calls, in a temporary platform root.
#include "tests/support/platform_env.hpp"

#include "platform/registry/registry.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace vantorel {
namespace {

const wchar_t* const kKey = L"Software\\Classes\\CLSID\\{f87bc1a7-82ec-4dcf-b475-3f183a2f2f83}";

// The byte count takes in the terminating null: L"Both" is passed as 5 characters times
// sizeof(wchar_t). get() relies on this when it cuts one character off the result.
LSTATUS set(const wchar_t* key, const wchar_t* name, const std::wstring& text) {
    return RegSetKeyValueW(HKEY_LOCAL_MACHINE, key, name, REG_SZ, text.c_str(),
                           static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

// The value's text, or the error as text.
std::wstring get(const wchar_t* key, const wchar_t* name) {
    DWORD size = 0;
    // Without a buffer the call only reports how many bytes the value needs; the second call then
    // fills a string of that size.
    LSTATUS status = RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_SZ, nullptr, nullptr, &size);
    if (status != ERROR_SUCCESS) return L"error " + std::to_wstring(status);
    std::wstring text(size / sizeof(wchar_t), L'\0');
    DWORD type = REG_NONE;
    status = RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_SZ, &type, text.data(), &size);
    if (status != ERROR_SUCCESS) return L"error " + std::to_wstring(status);
    // EXPECT rather than ASSERT, because a fatal gtest assertion returns void and wouldn't compile
    // in a function that returns a string.
    EXPECT_EQ(type, REG_SZ);
    // size counts bytes with the terminator, so L"Both" arrives as 5 characters and is cut to 4.
    // Without the cut, comparing with a literal would fail on the extra null.
    text.resize(size / sizeof(wchar_t) - 1);
    return text;
}

TEST(PlatformRegistry, ValuesRoundTripAndNamesIgnoreCase) {
    testing::PlatformRoots roots;
    const std::wstring server = L"InprocServer32";
    const std::wstring key_server = std::wstring(kKey) + L"\\" + server;
    ASSERT_EQ(set(key_server.c_str(), nullptr, L"/opt/vantorel/libvantorel_camera.so"), ERROR_SUCCESS);
    ASSERT_EQ(set(key_server.c_str(), L"ThreadingModel", L"Both"), ERROR_SUCCESS);
    // A null name and an empty one both mean the key's default value: this one is written as L""
    // and read back below as nullptr, the server path the other way round.
    ASSERT_EQ(set(kKey, L"", L"Vantorel camera \u00e9\u4e2d"), ERROR_SUCCESS);

    EXPECT_EQ(get(key_server.c_str(), nullptr), L"/opt/vantorel/libvantorel_camera.so");
    EXPECT_EQ(get(key_server.c_str(), L""), L"/opt/vantorel/libvantorel_camera.so");
    EXPECT_EQ(get(key_server.c_str(), L"threadingmodel"), L"Both");
    EXPECT_EQ(get(L"SOFTWARE\\classes\\clsid\\{F87BC1A7-82EC-4DCF-B475-3F183A2F2F83}", nullptr),
              L"Vantorel camera \u00e9\u4e2d");

    // Writing again replaces the value, in the key as first spelled.
    ASSERT_EQ(set(L"software\\CLASSES\\Clsid\\{F87BC1A7-82EC-4DCF-B475-3F183A2F2F83}\\inprocserver32",
                  L"THREADINGMODEL", L"Apartment"),
              ERROR_SUCCESS);
    EXPECT_EQ(get(key_server.c_str(), L"ThreadingModel"), L"Apartment");
    // Each part of the key is a folder below the root, spelled as in the first write, although the
    // last write used another case.
    EXPECT_TRUE(std::filesystem::is_directory(roots.root.path() / "registry" / "HKEY_LOCAL_MACHINE" / "Software" /
                                              "Classes" / "CLSID" / "{f87bc1a7-82ec-4dcf-b475-3f183a2f2f83}" /
                                              "InprocServer32"));
}

TEST(PlatformRegistry, ErrorsAreWin32Codes) {
    testing::PlatformRoots roots;
    EXPECT_EQ(get(kKey, nullptr), L"error 2") << "no such key";
    ASSERT_EQ(set(kKey, nullptr, L"Vantorel camera"), ERROR_SUCCESS);
    EXPECT_EQ(get(kKey, L"Missing"), L"error 2") << "no such value";

    DWORD size = 4;
    wchar_t small[1];
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, kKey, nullptr, RRF_RT_REG_SZ, nullptr, small, &size), ERROR_MORE_DATA);
    // The text has 15 characters and its terminator makes 16. The call reports that need in bytes,
    // in place of the 4 passed in.
    EXPECT_EQ(size, 16 * sizeof(wchar_t));

    const DWORD dword = 1;
    EXPECT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kKey, L"n", 4 /* REG_DWORD */, &dword, sizeof dword),
              ERROR_UNSUPPORTED_TYPE);
    // The literal holds two backslashes in a row, which leaves an empty part between Software and
    // Classes.
    EXPECT_EQ(set(L"Software\\\\Classes", nullptr, L"x"), ERROR_INVALID_PARAMETER) << "empty key name";
    EXPECT_EQ(RegSetKeyValueW(reinterpret_cast<HKEY>(ULONG_PTR{0x80000001}), L"Software", nullptr, REG_SZ, L"x",
                              2 * sizeof(wchar_t)),
              ERROR_INVALID_HANDLE);
}

TEST(PlatformRegistry, DeleteTreeRemovesTheKeyAndEverythingBelow) {
    testing::PlatformRoots roots;
    const std::wstring server = std::wstring(kKey) + L"\\InprocServer32";
    ASSERT_EQ(set(server.c_str(), nullptr, L"/lib.so"), ERROR_SUCCESS);
    ASSERT_EQ(set(kKey, nullptr, L"Vantorel camera"), ERROR_SUCCESS);
    // A neighbour under the same CLSID key, there to show that the deletion stops at kKey.
    ASSERT_EQ(set(L"Software\\Classes\\CLSID\\{00000000-0000-0000-0000-000000000001}", nullptr, L"other"),
              ERROR_SUCCESS);

    EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, kKey), ERROR_SUCCESS);
    EXPECT_EQ(get(server.c_str(), nullptr), L"error 2");
    EXPECT_EQ(get(kKey, nullptr), L"error 2");
    EXPECT_EQ(get(L"Software\\Classes\\CLSID\\{00000000-0000-0000-0000-000000000001}", nullptr), L"other");
    // The first deletion took away the key itself, not just its content, so a second one finds
    // nothing and says so.
    EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, kKey), ERROR_FILE_NOT_FOUND);
}

TEST(PlatformRegistry, WritingWithoutRightsIsAccessDenied) {
    testing::PlatformRoots roots;
    ASSERT_EQ(set(kKey, nullptr, L"Vantorel camera"), ERROR_SUCCESS);
    // Mode 0755 on the root folder lets another user pass through it, which the child needs for
    // its read to succeed.
    std::filesystem::permissions(roots.root.path(), std::filesystem::perms::owner_all |
                                                        std::filesystem::perms::group_read |
                                                        std::filesystem::perms::group_exec |
                                                        std::filesystem::perms::others_read |
                                                        std::filesystem::perms::others_exec);
    // An ordinary user writing the machine-wide store: a child that gives up
    // root when the test runs as root.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, since a process that has given up user id 0 may no longer change
        // it. Exit codes 10 and 11 keep a failed change of user apart from a wrong registry
        // result, which is 1.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(10);
        if (::geteuid() == 0) _exit(11);
        const LSTATUS write = set(L"Software\\Classes\\CLSID\\{00000000-0000-0000-0000-000000000002}", nullptr, L"x");
        const LSTATUS remove = RegDeleteTreeW(HKEY_LOCAL_MACHINE, kKey);
        DWORD size = 0;
        const LSTATUS read = RegGetValueW(HKEY_LOCAL_MACHINE, kKey, nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &size);
        // Assertions in the child would be recorded only in its own copy of memory, so the result
        // travels as the exit status. _exit also skips destructors and exit handlers, leaving the
        // temporary root to the parent.
        _exit(write == ERROR_ACCESS_DENIED && remove == ERROR_ACCESS_DENIED && read == ERROR_SUCCESS ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace vantorel
