#include "apps/window/theme/palette.hpp"

#include <gtest/gtest.h>

namespace vantorel {
namespace {

TEST(ThemePalette, AccentIsAmber) { EXPECT_EQ(theme::ACCENT, (theme::Rgb{255, 200, 0})); }

}  // namespace
}  // namespace vantorel
