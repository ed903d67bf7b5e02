// Gives this process a shared-memory folder of its own, so a test can use
// the product's fixed section name without meeting any other process's
// section (or leaving one behind).
#pragma once

#include <string>

namespace vantorel::testing {

// Moves the calling thread (and the threads it starts from now on) into a
// new mount namespace whose /dev/shm is an empty tmpfs. Empty on success,
// else why it could not (not root and no user namespaces, say).
std::string use_private_shared_memory();

}  // namespace vantorel::testing
