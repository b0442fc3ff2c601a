#ifndef VROX_LBA_GRID_H
#define VROX_LBA_GRID_H

// The evidence of one model at many values of its two scales, W (the
// variance of psi's daily random-walk step, derr.par1) and rho (the
// observation's dispersion, dobs.par2: the negative-binomial size, the
// Gaussian variance; a Poisson model does not read it), in one call.
//
// The model is parsed once and the filter is run once per pair of scales,
// each from the same time-0 moments (those of the fit at the model's own
// scales), keeping only its running moments: the log evidence
//   log p(y | W, rho) = sum_t log p(y_t | y_0:t-1, W, rho)
// and the one-step predictive log densities that make it up, which say on
// which days one pair predicts better than another. Neither smoothing nor
// paths are run for the grid.

#include "common.h"
#include "lba/linear_bayes.h"
#include "model/model.h"

namespace LBA {

// The "scale_grid" setting: a numeric matrix with two columns (W, rho), one
// row per pair, every entry finite and positive. Absent: an empty 0 x 2
// matrix, and `given` false. Anything else is refused with a message that
// names the setting (and the first bad row).
arma::mat read_scale_grid(const Rcpp::List &settings, bool &given);

// ev[k]: the log evidence of row k of `grid`; row k of lp: its predictive log
// densities (n values, 0 where the filter makes no update). A row whose
// filter fails or breaks down (moments no longer finite) gets -Inf
// throughout. `fit` is a completed filter of `model` on `y`; the model's
// scales are set per row and restored afterwards.
void grid_evidence(const LinearBayes &fit, Model &model, const arma::vec &y, const arma::mat &grid, arma::vec &ev,
                   arma::mat &lp);

} // namespace LBA

#endif
