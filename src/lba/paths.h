#ifndef VROX_LBA_PATHS_H
#define VROX_LBA_PATHS_H

// Joint draws of the state paths under the linear Bayes approximation.
//
// The filter leaves, for every t, the Gaussian moments of the filtered state
// theta_t | y_0:t ~ N(m_t, C_t) and of the prediction
// theta_t+1 | y_0:t ~ N(a_t+1, R_t+1), with the linearised transition
// theta_t+1 = a_t+1 + G_t (theta_t - m_t) + w_t+1. Under that Gaussian model
// the smoothing distribution of the whole path factorises backwards:
//
//   theta_T ~ N(m_T, C_T),
//   theta_t | theta_t+1 ~ N(m_t + B_t (theta_t+1 - a_t+1), C_t - B_t R_t+1 B_t'),
//   B_t = C_t G_t' R_t+1^-1,
//
// so paths are drawn from the last day back to time 0 (backward sampling).
// The marginal of each theta_t is then the smoother's N(s_t, S_t), but a path
// also carries the correlation between days and, through the lags of the
// state, between the psi of neighbouring days. That matters for anything
// that combines several days: the instantaneous reproduction number of day t
// is a weighted mean of h(psi) over the cohorts that infect day t, and the
// data pin down that weighted mean far better than any one psi, most of all
// over the last serial interval, where each cohort has few offspring yet.
// Paths built from the marginals alone (every day at the same quantile) take
// the lags as perfectly correlated and overstate that band several-fold.
//
// With the plain "shift" state theta_t = (psi_t, psi_t-1, ..., psi_t-L+1)
// (no discounting, no seasonal block, L >= 2) the backward step is exact and
// cheap: theta_t+1 fixes all of theta_t but its oldest lag, and the
// transition density does not involve that lag, so
//
//   psi_t-L+1 | theta_t+1 ~ N(m_L + c' (x - m_-L), C_LL - c' C_-L,L),
//   c = C_-L,-L^-1 C_-L,L,
//
// the Gaussian conditional under N(m_t, C_t) of the oldest lag given the
// others (x) (lba/shift.h). One normal per path per day and O(L) work per
// path per day; the regression is computed once per day. Every other system takes the
// general step, with a symmetric square root of the conditional covariance
// (eigenvalues floored at 0: the covariance is singular wherever the
// transition is deterministic).

#include "common.h"
#include "lba/linear_bayes.h"
#include "model/model.h"

namespace LBA {

// S joint paths of psi (row t is psi_t = theta_t[0], t = 0 .. nT) from a
// filtered fit. `y` is the series the filter saw. The draws come from R's
// normal generator: nP per path for the last day, then, day by day backwards,
// one per path (shift state) or nP per path (any other system).
// The paths go into out (n x S, column-major: column j is path j), so that a
// caller can hand R a matrix of its own without a copy.
void sample_paths(const LinearBayes &fit, const Model &model, const arma::vec &y, unsigned int S, double *out);

// The instantaneous reproduction number of every path (n x S, the columns
// of `psi`): R_t = sum_l w_t,l h(psi_t-l+1) with the weights of
// TransFunc::inst_rt_weights (w_t,l = phi_l x_t-l / Lambda_t, x the
// infectors of `y` with the model's adjustments), and h(psi_t) where
// Lambda_t = 0. `y` is the series as the caller gave it (not the floored
// series the filter sees), so that a day without infectors has none. Needs
// the "shift" system with the sliding transfer.
// psi and out are n x S, column-major.
void path_rt(const double *psi, arma::uword n, arma::uword S, const Model &model, const arma::vec &y, double *out);

// The "store" setting of "lba", checked before any work: "full" (the
// default) and "minimal" return the paths alone (linear Bayes keeps no
// particle store to leave out), "rt" also their instantaneous Rt
// ("Rt_stored"), which needs the shift system and S > 0 paths. True for "rt".
bool read_store_rt(const Rcpp::List &settings, const Model &model, unsigned int S);

} // namespace LBA

#endif
