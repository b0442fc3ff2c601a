#ifndef VROX_SMC_MCS_H
#define VROX_SMC_MCS_H

// "mcs": a bootstrap particle filter with fixed-lag smoothing.
//
// At each time t the particles of t - 1 are moved through the transition
// (the deterministic system equation plus Gaussian state noise), weighted by
// the observation likelihood g(y_t | x_t) alone and resampled. The
// resampling reorders not only the new particles but also the particles of
// the B - 1 previous times (B = "num_backward"), so that column j of slices
// t - B + 1 .. t stays one particle's path. The particles of time s are thus
// resampled by the observations y_s .. y_s+B-1: after the last step they
// approximate p(x_s | y_1:min(s+B-1, nT)), the fixed-lag smoother. B = 1 is
// the plain bootstrap filter. The reordering moves no particle while a time
// is in the window: each open time keeps a map from particle to stored
// column, a resampling composes the maps (N indices per time instead of
// nP x N values), and a time is put in order once, when it leaves the
// window.
//
// The evidence is the bootstrap estimate
//
//   log p(y_1:nT) = sum_t log( (1/N) sum_j g(y_t | x_t,j) ).
//
// Zero inflation is the forward loop's (forward.h). The engine has no
// separate smoothing pass: "do_smoothing" does not change what it does. Its
// stored draws are the particle cube after the last step, i.e. the
// lag-smoothed particles that "psi" summarises, one slice per time 0 .. nT.

#include "smc/smc.h"

namespace SMC {

class MCS : public SequentialMonteCarlo {
  public:
    arma::cube Wt_cube; // evolution variances of the linear Bayes filter (use_discount only)
    arma::vec eff;      // effective sample size of the weights of each step (forward.h)

    // Reads the common particle settings and "num_backward" (B, 1 when
    // absent); the number of smoothed paths is the number of particles.
    MCS(const Model &model, const Rcpp::List &settings);

    // Sizes and fills Theta (nP x N x (nT + 1), written straight into the R
    // array returned as the stored draws) and writes "psi_filter", "psi" and
    // "log_marginal_likelihood".
    void infer(Model &model, const arma::vec &y, bool verbose);
    Rcpp::List get_output() const { return output; }
};

} // namespace SMC

#endif
