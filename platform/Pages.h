#pragma once
// Advice to the kernel about the pages of a range of this process's memory.

#include <cstddef>

namespace platform {

// Faults in the whole pages inside the range, writable, without writing them (they read as
// before: zero when fresh), so that a later first write does not stop for each. A kernel
// without the advice leaves them to that write.
void PrepareWritablePages(void* data, size_t bytes);

}  // namespace platform
