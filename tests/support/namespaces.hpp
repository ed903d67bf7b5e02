// Entering new namespaces for a test process. Only system calls, no
// allocation: safe between fork and exec of a many-threaded process. Each
// gives nullptr on success, else the step that failed, with errno set.
#pragma once

#include <string>

namespace vantorel::testing {

// The namespaces of `flags` (CLONE_NEWNET, CLONE_NEWNS): directly when
// allowed (root), else inside a new user namespace whose id maps are these
// texts for /proc/self/uid_map and gid_map (see id_map).
const char* enter_namespaces(int flags, const char* uid_map, const char* gid_map);

// "<inside> <outside> 1": one id of the user namespace, made before fork.
std::string id_map(unsigned inside, unsigned outside);

// "<what>: <errno's text>", for reporting a failed step (not between fork
// and exec: it allocates).
std::string os_error(const char* what);

// Loopback up with multicast (a new network namespace has it down and
// without the flag).
const char* bring_up_loopback();

}  // namespace vantorel::testing
