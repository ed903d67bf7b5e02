#include "apps/window/theme/fonts.hpp"
