// Writing a whole buffer through a descriptor: short writes are carried on,
// and a failing write is reported instead of looping.
#include "core/unique_fd.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace vantorel {
namespace {

TEST(WriteAll, CarriesOnAfterShortWritesUntilEveryByteIsOut) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    UniqueFd reader(ends[0]);
    UniqueFd writer(ends[1]);
    // Far more than a pipe holds, so the writes come back short while the
    // reader drains it in small pieces.
    std::vector<uint8_t> bytes(1 << 20);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    std::vector<uint8_t> got;
    std::thread drain([&] {
        uint8_t chunk[1000];
        for (ssize_t n; (n = ::read(reader.get(), chunk, sizeof chunk)) > 0;) got.insert(got.end(), chunk, chunk + n);
    });
    const Status written = write_all(writer, bytes);
    writer.reset();
    drain.join();
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_TRUE(got == bytes);
}

TEST(WriteAll, ReportsTheSystemsErrorInsteadOfTryingAgain) {
    UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    if (!full.valid()) GTEST_SKIP() << "no /dev/full";
    const Status written = write_all(full, std::string(10000, 'x'));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().os_code(), ENOSPC) << written.error().message();

    UniqueFd closed;
    EXPECT_FALSE(write_all(closed, std::string_view("x"))) << "no descriptor";
}

}  // namespace
}  // namespace vantorel
