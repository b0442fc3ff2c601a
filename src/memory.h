#ifndef VROX_MEMORY_H
#define VROX_MEMORY_H

// Sizes checked before allocation.
//
// Every size that a caller chooses (particles, samples, time points, forecast
// horizon, replicates, seasonal period, number of lags) multiplies into the
// number of doubles a call stores. A request beyond the machine must end in a
// clear R error before the first large block is allocated, for two reasons:
//  - Linux overcommits memory, so a huge allocation can succeed and the
//    process is killed later, when the pages are touched (the R session dies
//    with no message at all);
//  - a failed allocation inside R (when a result is copied into an R object)
//    is an R error that unwinds over C++ frames.
//
// How to use it: before the first allocation that scales with a size the
// caller chose, add up the doubles the call will hold at its peak (the work
// stores and the copies returned to R; an index of arma::uword or a bool
// counts as one double, a generous bound) and call
//
//     memory::require(doubles, "SMC::FFBS", "num_particle = 1000, 366 time points, state dimension 12");
//
// Compute the products in double: the factors are 32-bit counts whose product
// overflows an integer long before it overflows a double. The check is cheap
// (nothing at all below 64 MB, a few system calls above), but call it once
// per call of an engine, not inside loops. Every engine, evaluator and simulator of the library uses it; a new
// engine should call it in its constructor for stores sized by its settings
// alone, and at the start of infer for those that also scale with the series.

#include <string>

namespace memory {

// Bytes the process can hold at most: the physical memory of the machine,
// lowered by a cgroup memory limit (containers), by the data-segment limit
// (ulimit -d) and by what is left of the address-space limit (ulimit -v)
// after what the process maps already, where these limits are set.
double limit_bytes();

// Throws std::invalid_argument "<who>: the request needs about X GB of memory
// (<what>), more than the Y GB this machine can give R." when `doubles`
// eight-byte values exceed limit_bytes(). A NaN or infinite count is refused
// the same way.
void require(double doubles, const std::string &who, const std::string &what);

// "12.3 GB" style size of a byte count, for messages.
std::string format_bytes(double bytes);

} // namespace memory

#endif
