#ifndef VROX_SMC_TWO_FILTER_H
#define VROX_SMC_TWO_FILTER_H

// The smoothing pass of the two-filter smoothers, written once.
//
// For t = 1 .. nT - 1, forward particle j at t - 1 (a draw of the filter,
// resampled by its look-ahead lambda_f) is paired with backward particle j
// at t + 1 (a draw of pi_t+1 ~ gamma_t+1 p(y_t+1:T | .), resampled by its
// look-ahead lambda_b). A candidate x_t is proposed for each pair and
// weighted by
//
//   f(x_t | x_t-1) g(y_t | x_t) f(x_t+1 | x_t) / (gamma_t+1(x_t+1) q(x_t) lambda_f lambda_b),
//
// an O(N) estimate of the smoothing marginal p(x_t | y_1:T); the candidates
// are then resampled by these weights into slice t of the smoothed store.
//
// What differs between engines is the proposal q and the parameters the
// densities use (the model's own, or each backward particle's), so each
// engine supplies the step that fills the candidates and their log weights;
// the loop, the selection by systematic resampling, the checks and the
// progress lines are shared here.

#include <algorithm>
#include <cmath>

#include "common.h"
#include "smc/weights.h"

namespace SMC {

// Resamples the candidates (columns of cand) by their log weights lw into
// dst; w receives the weights relative to the largest (all 1 when none is
// finite), a the resampling index. A NaN weight is an error naming `who`
// and the time t.
inline void select_smoothed(const double *lw, double *w, arma::uword *a, const arma::mat &cand, arma::mat &dst,
                            const char *who, unsigned int t) {
    const arma::uword N = cand.n_cols, nP = cand.n_rows;
    const double mx = max_log_weight(lw, N, who, "smoothing weights", t);
    for (arma::uword j = 0; j < N; j++) w[j] = std::isfinite(mx) ? std::exp(lw[j] - mx) : 1.0;
    systematic_resample(w, N, a);
    for (arma::uword m = 0; m < N; m++) std::copy(cand.colptr(a[m]), cand.colptr(a[m]) + nP, dst.colptr(m));
}

// The pass over t = 1 .. nT - 1. step(t) fills cand (nP x N) and lw (N)
// with the candidates of time t and their log weights; the selected
// candidates overwrite slice t of smooth; then after(t, a) sees the
// resampling index (to reorder what the engine carries beside the states).
// w (N values) receives the selection weights of the step.
template <class Step, class After>
void two_filter_pass(arma::cube &smooth, arma::mat &cand, arma::vec &lw, arma::vec &w, arma::uvec &a, unsigned int nT,
                     const char *who, bool verbose, Step step, After after) {
    for (unsigned int t = 1; t < nT; t++) {
        interrupts::poll();
        step(t);
        select_smoothed(lw.memptr(), w.memptr(), a.memptr(), cand, smooth.slice(t), who, t);
        after(t, a);
        if (verbose) Rprintf("\rSmoothing: %u/%u", t + 1, nT);
    }
}

} // namespace SMC

#endif
