#include "core/log.hpp"

#include <gtest/gtest.h>

namespace vantorel {
namespace {

TEST(LogStyleChoice, StyleAndNoColorTable) {
    using spdlog::color_mode;
    struct Case {
        const char* style;
        const char* no_color;
        color_mode expected;
    };
    const Case cases[] = {
        {nullptr, nullptr, color_mode::automatic},
        {"auto", nullptr, color_mode::automatic},
        {"always", nullptr, color_mode::always},
        {"never", nullptr, color_mode::never},
        // NO_COLOR counts only when it has a value; "always" still wins.
        {nullptr, "1", color_mode::never},
        {"auto", "1", color_mode::never},
        {nullptr, "", color_mode::automatic},
        {"always", "1", color_mode::always},
        {"never", "", color_mode::never},
        // Values are exact: anything unknown is the automatic choice.
        {"ALWAYS", nullptr, color_mode::automatic},
        {"", nullptr, color_mode::automatic},
        {"yes", nullptr, color_mode::automatic},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.style ? c.style : "(unset)") + " / " + (c.no_color ? c.no_color : "(unset)"));
        EXPECT_EQ(log::color_mode(c.style, c.no_color), c.expected);
    }
}

}  // namespace
}  // namespace vantorel
