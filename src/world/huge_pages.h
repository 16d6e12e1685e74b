// Memory for the large blocks of a map (grid entries, records) in huge pages where the system
// allows: a large map's scattered writes then need a few entries of the address translation
// caches instead of one every 4 KB.
#pragma once

#include <cstddef>
#include <new>

#include <sys/mman.h>

namespace map {

inline constexpr size_t huge_page = size_t(2) << 20;

// Bytes rounded up to whole huge pages.
constexpr size_t in_huge_pages(size_t bytes) { return (bytes + huge_page - 1) / huge_page * huge_page; }

// A block of in_huge_pages(bytes), aligned to a huge page. Throws std::bad_alloc.
inline void* allocate_huge(size_t bytes) {
    void* p = ::operator new(in_huge_pages(bytes), std::align_val_t(huge_page));
    madvise(p, in_huge_pages(bytes), MADV_HUGEPAGE);  // a hint: without it the block still works
    return p;
}

inline void free_huge(void* p) noexcept { ::operator delete(p, std::align_val_t(huge_page)); }

}  // namespace map
