#include "tests/support/ui/headless.hpp"
