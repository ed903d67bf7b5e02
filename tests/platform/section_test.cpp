// Named shared-memory sections: sharing, privacy and the checks after open.
#include "tests/support/section_reader.hpp"

#include "platform/section/section.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace vantorel {
namespace {

// Takes the section's name away at the end of the test, also when an ASSERT returns early. The
// result is dropped because the name may not exist.
struct RemoveName {
    std::string name;
    ~RemoveName() { (void)section::remove(name); }
};

TEST(PlatformSection, TwoViewsShareTheSameBytesAndTheObjectIsPrivate) {
    RemoveName guard{testing::unique_section_name()};
    auto made = section::create(guard.name, 8192);
    ASSERT_TRUE(made) << made.error().message();
    auto opened = section::open(guard.name, 8192);
    ASSERT_TRUE(opened) << opened.error().message();
    auto a = section::map(*made);
    auto b = section::map(*opened);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(static_cast<unsigned char*>(b->data())[4000], 0) << "a new section is zero-filled";
    // Written through one mapping and read through the other, which shows that create and open
    // reach the same memory.
    std::memcpy(static_cast<char*>(a->data()) + 4000, "frame", 5);
    EXPECT_EQ(std::memcmp(static_cast<char*>(b->data()) + 4000, "frame", 5), 0);

    struct stat st {};
    ASSERT_EQ(::stat(("/dev/shm" + section::object_name(guard.name)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
}

TEST(PlatformSection, OpenRefusesMissingAndTooSmallSections) {
    RemoveName guard{testing::unique_section_name()};
    auto missing = section::open(guard.name, 4096);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::not_found);

    // The returned section is gone at the end of this statement, yet the opens below find it: the
    // name lives until remove().
    ASSERT_TRUE(section::create(guard.name, 4096));
    auto small = section::open(guard.name, 8192);
    ASSERT_FALSE(small);
    EXPECT_EQ(small.error().kind(), ErrorKind::invalid_data);
    EXPECT_TRUE(section::open(guard.name, 4096));
}

TEST(PlatformSection, OpenRefusesASectionOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a section to another user";
    RemoveName guard{testing::unique_section_name()};
    ASSERT_TRUE(section::create(guard.name, 4096));
    // Root may open the file whoever owns it, so the refusal below has to come from a check of the
    // owner and not from the kernel's permission bits.
    ASSERT_EQ(::chown(("/dev/shm" + section::object_name(guard.name)).c_str(), 65534, 65534), 0);
    auto opened = section::open(guard.name, 4096);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind(), ErrorKind::permission_denied);
}

TEST(PlatformSection, TickCountIsMonotonicMilliseconds) {
    const auto a = section::tick_ms();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto b = section::tick_ms();
    EXPECT_GE(b - a, 20u);
    // The wide upper bound allows for a busy machine and still catches a finer unit: 20 ms counted
    // in microseconds would be at least 20000.
    EXPECT_LT(b - a, 10'000u);
}

}  // namespace
}  // namespace vantorel
