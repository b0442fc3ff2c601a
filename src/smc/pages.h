#ifndef VROX_SMC_PAGES_H
#define VROX_SMC_PAGES_H

// Large particle stores (nP x N x n doubles, tens of megabytes) are written
// once, front to back, into memory that has never been touched. With the
// usual 4 KiB pages every 4 KiB of that first write is a page fault, and on
// virtual machines a fault costs microseconds: filling a 26 MB store took
// longer than a whole lean filter pass. Asking the kernel for transparent
// huge pages on such a block before it is first written turns 512 faults
// into one. The advice is only advice: where the system has no such pages
// (or is not Linux) nothing changes, and the contents never depend on it.

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace SMC {

// Advise huge pages for the whole 4 KiB pages inside [p, p + n doubles);
// blocks under 4 MiB are left alone (too small to gain).
inline void advise_huge_pages(double *p, std::size_t n) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (p == nullptr || n * sizeof(double) < (std::size_t(4) << 20)) return;
    const std::uintptr_t page = 4096;
    const std::uintptr_t a = (reinterpret_cast<std::uintptr_t>(p) + page - 1) & ~(page - 1);
    const std::uintptr_t e = reinterpret_cast<std::uintptr_t>(p + n) & ~(page - 1);
    if (e > a) (void)madvise(reinterpret_cast<void *>(a), e - a, MADV_HUGEPAGE);
#else
    (void)p;
    (void)n;
#endif
}

} // namespace SMC

#endif
