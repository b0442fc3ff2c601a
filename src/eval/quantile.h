#ifndef VROX_EVAL_QUANTILE_H
#define VROX_EVAL_QUANTILE_H

// Sample quantiles by Hyndman and Fan's definition 5 (piecewise linear, the
// k-th order statistic at probability (k - 0.5) / N), the definition of every
// quantile summary in the package. Never reads outside its data: positions
// below the first order statistic take the minimum and positions at or past
// the last take the maximum.

#include "common.h"

namespace stats {

// Quantiles of an already sorted vector.
double quantile_sorted(const double *sorted, arma::uword N, double p);

// Quantiles of x at each probability; fails on NaN like the summaries must.
arma::vec quantile(const arma::vec &x, const arma::vec &probs);

// Row quantiles of X: one row per row of X, one column per probability.
arma::mat row_quantiles(const arma::mat &X, const arma::vec &probs);

} // namespace stats

#endif
