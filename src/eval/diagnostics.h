#ifndef VROX_EVAL_DIAGNOSTICS_H
#define VROX_EVAL_DIAGNOSTICS_H

// Convergence diagnostics of sampled chains.

#include "common.h"

namespace diagnostics {
// Split potential scale reduction factor; draws has one row per iteration and
// one column per chain.
double split_rhat(const arma::mat &draws);
// Effective sample size of one chain, from FFT autocovariances summed over
// consecutive pairs of lags until a pair turns negative.
double effective_sample_size(const arma::vec &x);
} // namespace diagnostics

#endif
