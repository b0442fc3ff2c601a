#ifndef VROX_SMC_SUMMARY_H
#define VROX_SMC_SUMMARY_H

// Summaries of particle stores shared by the particle engines.

#include "common.h"

namespace SMC {

// Quantiles (definition 5, as every summary of the package) of element 0
// (psi) over the columns of each slice: one row per slice, one column per
// probability. Fails on NaN.
arma::mat psi_quantiles(const arma::cube &C, const arma::vec &probs);

// Mean of each column of a particles x time matrix of indicators, as a
// column vector (one value per time point).
arma::vec column_means(const arma::mat &Z);

} // namespace SMC

#endif
