#ifndef VROX_INTERRUPTS_H
#define VROX_INTERRUPTS_H

// User interrupts (Ctrl-C, SIGINT, R's time limits) reach the library only at
// its own polls.
//
// R delivers a pending interrupt not only where a program polls for it but
// also at the end of every garbage collection, and a collection can start in
// any allocation of an R object (every Rcpp::wrap, every entry written into a
// result list). Delivered there, the interrupt is a longjmp straight through
// the C++ frames above the allocation: their destructors never run, and an
// engine's particle stores (hundreds of megabytes) are lost to the process
// for good. A fit stopped just as it began writing its results leaked its
// forward store this way.
//
// So every entry point that runs an engine or an evaluator holds a Deferred
// guard: while it lives, R holds an interrupt pending instead of delivering it
// (the interrupt suspension R's own code uses around work that must not be
// cut short; its flag is public through R's graphics-device header). The
// loops poll with poll(), which lifts the suspension for the duration of one
// Rcpp::checkUserInterrupt(): a pending interrupt then ends the call as a C++
// exception, which unwinds every frame and runs every destructor before R
// sees it. A loop that called Rcpp::checkUserInterrupt() directly under the
// guard would never see an interrupt, so every poll in the library goes
// through poll().

#include <Rcpp.h>

extern "C" {
#include <R_ext/libextern.h>
LibExtern Rboolean R_interrupts_suspended;
}

namespace interrupts {

// Suspends interrupt delivery for its lifetime and restores the previous
// state afterwards, also when an exception leaves the scope.
class Deferred {
  public:
    Deferred() : old_(R_interrupts_suspended) { R_interrupts_suspended = TRUE; }
    ~Deferred() { R_interrupts_suspended = old_; }
    Deferred(const Deferred &) = delete;
    Deferred &operator=(const Deferred &) = delete;

  private:
    Rboolean old_;
};

// One poll for a user interrupt (and R's time limits): throws Rcpp's
// interrupt exception when one is pending, with the suspension of any
// enclosing Deferred restored as the exception leaves.
inline void poll() {
    struct Lift {
        Rboolean old = R_interrupts_suspended;
        Lift() { R_interrupts_suspended = FALSE; }
        ~Lift() { R_interrupts_suspended = old; }
    } lift;
    Rcpp::checkUserInterrupt();
}

} // namespace interrupts

#endif
