#include "interrupts.h"
#include <csignal>

namespace {
int interrupt_released = 0;
struct HeldResource {
    ~HeldResource() { interrupt_released++; }
};
} // namespace

// [[Rcpp::export]]
int interrupt_probe_released() { return interrupt_released; }

// An interrupt that arrives while C++ holds a resource and then allocates
// R objects (enough to start garbage collections), followed by one poll.
// [[Rcpp::export]]
void interrupt_probe_alloc() {
    interrupts::Deferred deferred;
    HeldResource held;
    std::raise(SIGINT);
    for (int i = 0; i < 2000; i++) Rcpp::NumericVector v(100000);
    interrupts::poll();
}
