#ifndef VROX_SMC_FFBS_H
#define VROX_SMC_FFBS_H

// Forward filtering, backward sampling: the forward auxiliary particle
// filter, then (with "do_smoothing") M whole state paths drawn backwards
// through the stored particles.

#include "smc/smc.h"

namespace SMC {

class FFBS : public SequentialMonteCarlo {
  public:
    arma::cube Wt_cube;    // evolution variances of the linear Bayes filter (use_discount only)
    arma::mat lw_history;  // look-ahead log-weights of the forward pass, row t for step t

    FFBS(const Model &model, const Rcpp::List &settings);

    // Sizes Theta (and z_particles), runs the forward filter, writes
    // "psi_filter", "eff_forward", "log_marginal_likelihood" and, with
    // do_smoothing, runs the smoother.
    void infer(Model &model, const arma::vec &y, bool verbose);
    // Backward sampling of M paths into Theta_smooth; writes "psi".
    void smoother(Model &model, const arma::vec &y, bool verbose);
    Rcpp::List get_output() const { return output; }
};

} // namespace SMC

#endif
