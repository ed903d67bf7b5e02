#include "apps/window/theme/style.hpp"
