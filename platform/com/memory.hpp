// The task allocator: memory handed across interfaces (strings, blobs and
// arrays returned by Get... methods) that the receiver frees with CoTaskMemFree.
#pragma once

#include "platform/com/types.hpp"

LPVOID CoTaskMemAlloc(SIZE_T cb);
LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
void CoTaskMemFree(LPVOID pv);
