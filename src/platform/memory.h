// Memory the program has freed, given back to the system: after a large map is replaced or a
// long text let go, the allocator would otherwise keep holding the pages for the rest of the
// session.
#pragma once

namespace platform {

// Gives the free pages of the heap back to the system (a no-op where the C library has no way).
void return_free_memory() noexcept;

}  // namespace platform
