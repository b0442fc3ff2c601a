#ifndef VROX_EVAL_SIMULATE_H
#define VROX_EVAL_SIMULATE_H

// Forward simulation of one count series from a model given by its settings.

#include "common.h"

namespace simulation {

// Draws a series of ntime steps after time 0 (value y0). z, when given, fixes
// the zero-inflation indicators (1 active, 0 structural zero); otherwise they
// are drawn from the model's indicator chain.
Rcpp::List simulate(const Rcpp::List &model_settings, unsigned int ntime, double y0,
                    const Rcpp::Nullable<Rcpp::NumericVector> &z);

} // namespace simulation

#endif
