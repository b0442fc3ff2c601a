#ifndef VROX_SMC_SUMMARY_H
#define VROX_SMC_SUMMARY_H

// Summaries of particle stores shared by the particle engines.

#include "common.h"

#include <vector>

namespace SMC {

// Quantiles (definition 5, as every summary of the package) of element 0
// (psi) over the columns of each slice: one row per slice, one column per
// probability. Fails on NaN.
arma::mat psi_quantiles(const arma::cube &C, const arma::vec &probs);

// The same quantiles of element 0 over the columns of one particle matrix X,
// written into row t of out; buf (at least X.n_cols values) is work space.
// Fails on NaN.
void psi_row_quantiles(const arma::mat &X, const arma::vec &probs, arma::mat &out, arma::uword t,
                       std::vector<double> &buf);

// Quantile (definition 5) of the n values in buf, by selection instead of a
// full sort; the order of buf is changed. Equal to the quantile of the
// sorted values.
double select_quantile(double *buf, arma::uword n, double p);

// Mean of each column of a particles x time matrix of indicators, as a
// column vector (one value per time point).
arma::vec column_means(const arma::mat &Z);

} // namespace SMC

#endif
