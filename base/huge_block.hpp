// Whole 2 MiB blocks of memory, backed by a huge page where the system gives one on request
// (Linux with transparent huge pages on "madvise" or "always"). Filling such a block costs one
// page fault instead of 512, and under a virtual machine a fault costs tens of microseconds:
// for storage that fills fast (a scrollback during a flood) the faults are most of the cost.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace kelvra {

inline constexpr std::size_t kHugeBlockBytes = std::size_t{2} << 20;

// A kHugeBlockBytes block aligned to its size, or null where it cannot be had this way (the
// caller then allocates as usual). Free it with free_huge_block.
inline void* allocate_huge_block() noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Twice the size, so that an aligned block lies within; the ends go back at once.
    void* p = ::mmap(nullptr, 2 * kHugeBlockBytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t aligned = (start + kHugeBlockBytes - 1) & ~(kHugeBlockBytes - 1);
    if (aligned > start) ::munmap(p, aligned - start);
    const std::uintptr_t end = start + 2 * kHugeBlockBytes;
    if (end > aligned + kHugeBlockBytes)
        ::munmap(reinterpret_cast<void*>(aligned + kHugeBlockBytes),
                 end - aligned - kHugeBlockBytes);
    // Only a hint: without huge pages the block is ordinary memory.
    ::madvise(reinterpret_cast<void*>(aligned), kHugeBlockBytes, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
#else
    return nullptr;
#endif
}

inline void free_huge_block(void* p) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (p) ::munmap(p, kHugeBlockBytes);
#else
    (void)p;
#endif
}

}  // namespace kelvra
