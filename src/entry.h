#ifndef VROX_ENTRY_H
#define VROX_ENTRY_H

// Argument checks shared by the entry points.

#include "common.h"

namespace entry {

// A count argument: one finite, non-negative number, truncated toward zero
// (2.9 becomes 2). Checked here because a negative or NA value would wrap
// around in an unsigned conversion and ask for absurd allocations.
inline unsigned int as_count(double x, const char *name) {
    if (!std::isfinite(x) || x < 0.0 || x >= 4294967296.0)
        throw std::invalid_argument(std::string("'") + name +
                                    "' must be a finite, non-negative whole number.");
    return static_cast<unsigned int>(x);
}

} // namespace entry

#endif
